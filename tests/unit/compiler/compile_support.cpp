/*
 * Runs test sources through the compiler or the lexer alone and turns the outcome into plain text
 * and records that tests can compare. Source text reaches both through one reader callback. A load
 * leaves its closure or its error message on top of the state's stack, where the compile and error
 * helpers pick it up, so they must look before anything else is pushed. Token scanning bypasses
 * loading and runs the lexer inside a protected call, so lexical errors come back as a status.
 */
#include "compiler/compile_support.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "compiler/code.h"
#include "compiler/lex.h"
#include "core/str.h"
#include "core/tab.h"
#include "runtime/call.h"

CompilerState::CompilerState() {
  T = test_makestate(&alloc);
}

// The allocator's count is checked only after the state is closed, since until then live objects
// still count as in use.
CompilerState::~CompilerState() {
  if (T) kez_closestate(T);
  EXPECT_EQ(alloc.in_use, 0u) << "memory left allocated after closing the state";
}

namespace {
struct TextReader {
  const std::string *text;
  size_t position;
  size_t piece;
};

// Hands out at most `piece` bytes per call, or everything left when `piece` is 0. Ten bytes with
// piece 4 arrive as 4, 4 and 2; the next call returns null with size 0 to signal the end.
const char *read_text(KezThread *, void *data, size_t *size) {
  TextReader *r = static_cast<TextReader *>(data);
  size_t left = r->text->size() - r->position;
  if (left == 0) {
    *size = 0;
    return nullptr;
  }
  size_t n = (r->piece == 0 || r->piece > left) ? left : r->piece;
  const char *block = r->text->data() + r->position;
  r->position += n;
  *size = n;
  return block;
}
}  // namespace

int CompilerState::load(const std::string &source, const char *name, const char *mode,
                        size_t piece) {
  TextReader r{&source, 0, piece};
  return kez_load(T, read_text, &r, name, mode);
}

Proto *CompilerState::compile(const std::string &source) {
  int status = load(source);
  if (status != KEZ_STATUS_OK) {
    ADD_FAILURE() << "compilation failed: " << top_text();
    return nullptr;
  }
  // The closure is left on the stack, which keeps the returned prototype reachable while later
  // sources are compiled.
  return val_script_closure(T->top - 1)->proto;
}

std::string CompilerState::error(const std::string &source) {
  int status = load(source);
  if (status == KEZ_STATUS_OK) {
    ADD_FAILURE() << "compilation succeeded: " << source.substr(0, 60);
    return "";
  }
  EXPECT_EQ(status, KEZ_STATUS_SYNTAX_ERROR) << top_text();
  return top_text();
}

std::string CompilerState::top_text() const {
  const Value *v = T->top - 1;
  if (!val_is_string(v)) return "(not a string)";
  String *s = val_string(v);
  return std::string(str_bytes(s), s->length);
}

// Unused B and C operands are left out, so the second number of a line may be either one.
std::vector<std::string> disassemble(const Proto *p) {
  std::vector<std::string> lines;
  for (int pc = 0; pc < p->code_size; pc++) {
    Instruction i = p->code[pc];
    OpCode op = get_opcode(i);
    std::string line = op < OPCODE_COUNT ? OPCODE_NAMES[op] : "?";
    auto add = [&line](int v) { line += " " + std::to_string(v); };
    switch (format(op)) {
      case FORMAT_ABC:
        add(get_A(i));
        if (b_mode(op) != OPERAND_N) add(get_B(i));
        if (c_mode(op) != OPERAND_N) add(get_C(i));
        break;
      case FORMAT_ABX:
        add(get_A(i));
        if (b_mode(op) != OPERAND_N) add(get_Bx(i));
        break;
      case FORMAT_ASBX:
        add(get_A(i));
        add(get_sBx(i));
        break;
      case FORMAT_AX:
        add(get_Ax(i));
        break;
    }
    lines.push_back(line);
  }
  return lines;
}

std::string listing(const Proto *p) {
  std::string out;
  for (const std::string &line : disassemble(p)) out += line + "\n";
  return out;
}

namespace {
struct TokenJob {
  InputStream stream;
  ScratchBuffer buffer;
  std::vector<TokenRecord> *tokens;
};

void run_lexer(KezThread *T, void *ud) {
  TokenJob *job = static_cast<TokenJob *>(ud);
  FunctionBuilder fb{};
  Lexer lexer;
  fb.constant_lookup = tab_new(T);
  // Both pushed values stay on the stack while scanning, so a collection cannot free strings the
  // lexer still uses.
  set_table(T->top, fb.constant_lookup);  // anchors the strings
  T->top++;
  String *source = str_new_cstring(T, "=t");
  set_string(T->top, source);  // anchored as a prototype would anchor it
  T->top++;
  lexer.buffer = &job->buffer;
  lexer.lists = nullptr;
  lex_set_input(T, &lexer, &job->stream, source, stream_getc(&job->stream));
  lexer.function_builder = &fb;
  fb.lexer = &lexer;
  for (;;) {
    lex_next(&lexer);
    if (lexer.token.token == TOKEN_EOS) break;
    TokenRecord r{lexer.token.token, lexer.line_number, ""};
    if (r.token == TOKEN_NUMBER) {
      char text[64];
      std::snprintf(text, sizeof text, "%.14g", lexer.token.value.number);
      r.text = text;
    } else if (r.token == TOKEN_NAME || r.token == TOKEN_STRING) {
      String *s = lexer.token.value.string;
      r.text.assign(str_bytes(s), s->length);
    }
    job->tokens->push_back(r);
  }
  T->top -= 2;
}
}  // namespace

std::vector<TokenRecord> tokenize(CompilerState &state, const std::string &source,
                                  std::string *error) {
  std::vector<TokenRecord> tokens;
  TextReader r{&source, 0, 0};
  TokenJob job;
  stream_init(state.T, &job.stream, read_text, &r);
  buffer_init(&job.buffer);
  job.tokens = &tokens;
  KezThread *T = state.T;
  // Saved as an offset because the stack may be reallocated during the call, which would leave a
  // raw pointer dangling.
  ptrdiff_t top = stack_save(T, T->top);
  int status = call_protectedcall(T, run_lexer, &job, top, 0);
  buffer_free(T, &job.buffer);
  if (status != KEZ_STATUS_OK) {
    // The message sits on the stack top, so it is copied before the top is restored. Tokens read
    // before the error are still returned.
    if (error) *error = state.top_text();
    else ADD_FAILURE() << "lexical error: " << state.top_text();
    T->top = stack_restore(T, top);
  } else if (error) {
    *error = "";
  }
  return tokens;
}
