// The binary chunk loader. It rebuilds the prototype tree written by the
// dump writer and accepts it only after every prototype has passed the
// verifier: a chunk is untrusted input, and no sequence of bytes may make
// the interpreter read or write outside its objects.
#include <cstring>

#include "chunk/chunk.h"
#include "chunk/verify.h"
#include "compiler/opcodes.h"
#include "core/func.h"
#include "core/mem.h"
#include "core/text.h"
#include "core/str.h"
#include "gc/gc.h"
#include "runtime/call.h"

namespace {

// Nested functions deeper than this cannot come from the compiler, whose
// nesting is bounded by the native call limit; refusing them keeps the
// recursive loader's native stack bounded.
constexpr int MAX_PROTO_DEPTH = MAX_NATIVE_CALLS;

// Vectors grow towards their stated count in steps of at least this many
// elements, so a corrupted count costs memory only as far as the input
// really goes.
constexpr int32_t LOAD_STEP = 1024;

struct LoadState {
  KezThread *thread;
  InputStream *stream;
  ScratchBuffer *buffer;
  const char *name;
};

KEZ_NORETURN void load_error(LoadState *S, const char *why) {
  text_pushformat(S->thread, "%s: %s precompiled chunk", S->name, why);
  call_throw(S->thread, KEZ_STATUS_SYNTAX_ERROR);
}

KEZ_NORETURN void corrupted(LoadState *S) { load_error(S, "corrupted"); }

void load_block(LoadState *S, void *destination, size_t size) {
  if (size > 0 && stream_read(S->stream, destination, size) != 0) load_error(S, "truncated");
}

int load_byte(LoadState *S) {
  int c = stream_getc(S->stream);
  if (c == END_OF_STREAM) load_error(S, "truncated");
  return c;
}

int32_t load_int(LoadState *S) {
  int32_t x;
  load_block(S, &x, sizeof(x));
  return x;
}

// An int that counts or positions something: negative is impossible.
int32_t load_count(LoadState *S) {
  int32_t x = load_int(S);
  if (x < 0) corrupted(S);
  return x;
}

// The next capacity on the way from have to wanted.
int32_t next_step(int32_t have, int32_t wanted) {
  int64_t next = have < LOAD_STEP ? LOAD_STEP : int64_t{have} * 2;
  return next < wanted ? static_cast<int32_t>(next) : wanted;
}

String *load_string(LoadState *S) {
  uint64_t n;
  load_block(S, &n, sizeof(n));
  if (n == 0) return nullptr;
  // Read in growing pieces: a huge size in a short input ends as
  // "truncated" without first reserving the whole size.
  ScratchBuffer *b = S->buffer;
  uint64_t have = 0;
  while (have < n) {
    uint64_t next = have < 4096 ? 4096 : have * 2;
    if (next > n || next < have) next = n;
    if (next > MAX_BLOCK_SIZE) mem_too_big(S->thread);
    if (b->capacity < next) buffer_resize(S->thread, b, static_cast<size_t>(next));
    load_block(S, b->data + have, static_cast<size_t>(next - have));
    have = next;
  }
  return str_new(S->thread, b->data, static_cast<size_t>(n - 1));
}

// Reads a vector of 4-byte items (instructions or lines) whose count is
// already stored in *count_out's owner as it grows.
template <typename E>
void load_words(LoadState *S, E *&vector, int32_t &size, int32_t n) {
  KezThread *T = S->thread;
  while (size < n) {
    int32_t have = size;
    int32_t next = next_step(have, n);
    vector = mem_resize<E>(T, vector, static_cast<size_t>(have), static_cast<size_t>(next));
    size = next;
    load_block(S, vector + have, sizeof(E) * static_cast<size_t>(next - have));
  }
}

void load_function(LoadState *S, Proto *p, int depth);

void load_constants(LoadState *S, Proto *p, int depth) {
  KezThread *T = S->thread;
  int32_t n = load_count(S);
  for (int32_t i = 0; i < n; i++) {
    if (i == p->constant_count) {
      int32_t next = next_step(i, n);
      p->constants = mem_resize<Value>(T, p->constants, static_cast<size_t>(i),
                                       static_cast<size_t>(next));
      for (int32_t k = i; k < next; k++) set_nil(&p->constants[k]);
      p->constant_count = next;
    }
    Value *k = &p->constants[i];
    int type = static_cast<int8_t>(load_byte(S));
    switch (type) {
      case KEZ_TYPE_NIL:
        break;
      case KEZ_TYPE_BOOLEAN:
        set_boolean(k, static_cast<int8_t>(load_byte(S)));
        break;
      case KEZ_TYPE_NUMBER: {
        double x;
        load_block(S, &x, sizeof(x));
        set_number(k, x);
        break;
      }
      case KEZ_TYPE_STRING: {
        String *s = load_string(S);
        if (s == nullptr) corrupted(S);  // a string constant is never absent
        k = &p->constants[i];
        set_string(k, s);
        gc_barrier(T, gco(p), k);
        break;
      }
      default:
        break;  // unknown kinds stay nil
    }
  }
  n = load_count(S);
  for (int32_t i = 0; i < n; i++) {
    if (i == p->proto_count) {
      int32_t next = next_step(i, n);
      p->protos = mem_resize<Proto *>(T, p->protos, static_cast<size_t>(i),
                                      static_cast<size_t>(next));
      for (int32_t k = i; k < next; k++) p->protos[k] = nullptr;
      p->proto_count = next;
    }
    Proto *child = func_new_proto(T);
    p->protos[i] = child;
    gc_barrier_object(T, gco(p), gco(child));
    load_function(S, child, depth + 1);
  }
}

void load_upvalues(LoadState *S, Proto *p) {
  int32_t n = load_count(S);
  // A closure holds at most this many upvalues (its count is one byte).
  if (n > MAX_A) corrupted(S);
  p->upvalue_descs = mem_new_vector<UpvalueDesc>(S->thread, static_cast<size_t>(n));
  for (int32_t i = 0; i < n; i++) p->upvalue_descs[i].name = nullptr;
  p->upvalue_desc_count = n;
  for (int32_t i = 0; i < n; i++) {
    p->upvalue_descs[i].in_stack = static_cast<uint8_t>(load_byte(S));
    p->upvalue_descs[i].index = static_cast<uint8_t>(load_byte(S));
  }
}

void load_debug(LoadState *S, Proto *p) {
  KezThread *T = S->thread;
  p->source = load_string(S);
  if (p->source != nullptr) gc_barrier_object(T, gco(p), gco(p->source));
  int32_t n = load_count(S);
  if (n != 0 && n != p->code_size) corrupted(S);  // one line per instruction
  load_words(S, p->line_info, p->line_info_size, n);
  n = load_count(S);
  for (int32_t i = 0; i < n; i++) {
    if (i == p->local_var_count) {
      int32_t next = next_step(i, n);
      p->local_vars = mem_resize<LocalVarInfo>(T, p->local_vars, static_cast<size_t>(i),
                                               static_cast<size_t>(next));
      for (int32_t k = i; k < next; k++) {
        p->local_vars[k].name = nullptr;
        p->local_vars[k].start_pc = 0;
        p->local_vars[k].end_pc = 0;
      }
      p->local_var_count = next;
    }
    String *name = load_string(S);
    p->local_vars[i].name = name;
    if (name != nullptr) gc_barrier_object(T, gco(p), gco(name));
    p->local_vars[i].start_pc = load_count(S);
    p->local_vars[i].end_pc = load_count(S);
  }
  n = load_count(S);
  if (n > p->upvalue_desc_count) corrupted(S);  // names only for descriptors read
  for (int32_t i = 0; i < n; i++) {
    String *name = load_string(S);
    p->upvalue_descs[i].name = name;
    if (name != nullptr) gc_barrier_object(T, gco(p), gco(name));
  }
}

void load_function(LoadState *S, Proto *p, int depth) {
  if (depth > MAX_PROTO_DEPTH) corrupted(S);
  p->line_defined = load_count(S);
  p->last_line_defined = load_count(S);
  p->param_count = static_cast<uint8_t>(load_byte(S));
  p->is_vararg = static_cast<uint8_t>(load_byte(S));
  p->max_stack_size = static_cast<uint8_t>(load_byte(S));
  load_words(S, p->code, p->code_size, load_count(S));
  load_constants(S, p, depth);
  load_upvalues(S, p);
  load_debug(S, p);
  if (!verify_proto(S->thread, p, S->buffer)) corrupted(S);
}

void load_header(LoadState *S) {
  uint8_t expected[CHUNK_HEADER_SIZE];
  uint8_t header[CHUNK_HEADER_SIZE];
  dump_make_header(expected);
  header[0] = expected[0];  // the caller has consumed the escape byte
  load_block(S, header + 1, CHUNK_HEADER_SIZE - 1);
  if (std::memcmp(header, expected, CHUNK_HEADER_SIZE) == 0) return;
  if (std::memcmp(header, expected, 4) != 0) load_error(S, "not a");
  if (std::memcmp(header, expected, 6) != 0) load_error(S, "version mismatch in");
  if (std::memcmp(header, expected, 12) != 0) load_error(S, "incompatible");
  corrupted(S);
}

}  // namespace

ScriptClosure *undump_chunk(KezThread *T, InputStream *z, ScratchBuffer *buffer,
                            const char *chunk_name) {
  LoadState S{T, z, buffer, chunk_name};
  if (*chunk_name == '@' || *chunk_name == '=')
    S.name = chunk_name + 1;
  else if (*chunk_name == KEZ_SIGNATURE[0])
    S.name = "binary string";
  // Room for the closure and for an error message built above it.
  stack_ensure(T, 4);
  load_header(&S);
  ScriptClosure *cl = func_new_script_closure(T, 1);
  set_script_closure(T->top, cl);
  T->top++;
  Proto *p = func_new_proto(T);
  cl->proto = p;
  gc_barrier_object(T, gco(cl), gco(p));
  load_function(&S, p, 0);
  if (p->upvalue_desc_count != 1) {
    ScriptClosure *other = func_new_script_closure(T, p->upvalue_desc_count);
    other->proto = p;
    set_script_closure(T->top - 1, other);
    gc_barrier_object(T, gco(other), gco(p));
    cl = other;
  }
  return cl;
}
