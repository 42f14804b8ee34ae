// Binary chunks: dump and load round trips, the loader's messages, the
// verifier's rejections, truncation at every byte and two mutation loops
// (byte flips; inserted and deleted bytes and altered counts, sizes and
// operands) whose loaded survivors are run under a protected call.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "chunk/chunk.h"
#include "compiler/opcodes.h"
#include "kezaux.h"
#include "runtime/state.h"
#include "support/test_alloc.h"

namespace {

// ---- helpers over a state ----

int append_writer(KezThread *, const void *bytes, size_t size, void *data) {
  // Appends one piece of the dump to the std::string passed as data. Returning 0 tells the dumper
  // to go on, while a non-zero value stops it.
  static_cast<std::string *>(data)->append(static_cast<const char *>(bytes), size);
  return 0;
}

// The top value must be a script closure, as nothing here checks its type. The prototype belongs
// to the collector and stays valid only while something, such as the stack slot, keeps the closure
// reachable.
const Proto *top_proto(KezThread *T) { return val_script_closure(T->top - 1)->proto; }

// The string is built with its length, so zero bytes are kept. A value without text gives a
// placeholder instead of a null pointer.
std::string top_message(KezThread *T) {
  size_t l = 0;
  const char *s = kez_tostring(T, -1, &l);
  return s ? std::string(s, l) : std::string("(not a string)");
}

// Compiles source text into a closure on top of the stack.
void compile(KezThread *T, const std::string &source, const char *name = "=src") {
  // The mode "t" admits source text only. A fatal assertion in a helper leaves just the helper, so
  // the calling test would carry on after a failed compilation.
  int status = kezaux_loadbytes(T, source.data(), source.size(), name, "t");
  ASSERT_EQ(status, KEZ_STATUS_OK) << top_message(T);
}

// The closure stays on the stack after the dump, so a test can dump the same function again, for
// example with strip set.
std::string dump_top(KezThread *T, int strip = 0) {
  std::string out;
  EXPECT_EQ(dump_function(T, top_proto(T), append_writer, &out, strip), 0);
  return out;
}

// The mode "b" admits binary chunks only. Success pushes the closure and failure pushes the
// message, so the caller has one value to remove in both cases.
int load_binary(KezThread *T, const std::string &chunk, const char *name = "=bin") {
  return kezaux_loadbytes(T, chunk.data(), chunk.size(), name, "b");
}

// An absent string gets a text of its own, so that a missing name and an empty one do not compare
// as equal.
std::string text_of(const String *s) { return s ? std::string(str_bytes(s), s->length) : "<null>"; }

// Compares two prototype trees field by field. The counts use fatal assertions because the loops
// index both sides with the count of a, and a difference would read past the end of b. A fatal
// failure in a nested prototype ends the comparison of that one alone, and the outer loop goes on.
void expect_same_proto(const Proto *a, const Proto *b) {
  ASSERT_EQ(a->code_size, b->code_size);
  EXPECT_EQ(std::memcmp(a->code, b->code, sizeof(Instruction) * a->code_size), 0);
  EXPECT_EQ(a->line_defined, b->line_defined);
  EXPECT_EQ(a->last_line_defined, b->last_line_defined);
  EXPECT_EQ(a->param_count, b->param_count);
  EXPECT_EQ(a->is_vararg, b->is_vararg);
  EXPECT_EQ(a->max_stack_size, b->max_stack_size);
  ASSERT_EQ(a->constant_count, b->constant_count);
  for (int i = 0; i < a->constant_count; i++) {
    const Value *x = &a->constants[i], *y = &b->constants[i];
    ASSERT_EQ(val_type(x), val_type(y)) << "constant " << i;
    // Strings are compared by their bytes, since equal text may live in two different objects.
    // Other constants go through raw equality.
    if (val_is_string(x))
      EXPECT_EQ(text_of(val_string(x)), text_of(val_string(y)));
    else
      EXPECT_TRUE(obj_raw_equal(x, y)) << "constant " << i;
  }
  ASSERT_EQ(a->upvalue_desc_count, b->upvalue_desc_count);
  for (int i = 0; i < a->upvalue_desc_count; i++) {
    EXPECT_EQ(a->upvalue_descs[i].in_stack, b->upvalue_descs[i].in_stack);
    EXPECT_EQ(a->upvalue_descs[i].index, b->upvalue_descs[i].index);
    EXPECT_EQ(text_of(a->upvalue_descs[i].name), text_of(b->upvalue_descs[i].name));
  }
  EXPECT_EQ(text_of(a->source), text_of(b->source));
  ASSERT_EQ(a->line_info_size, b->line_info_size);
  EXPECT_EQ(std::memcmp(a->line_info, b->line_info, sizeof(int32_t) * a->line_info_size), 0);
  ASSERT_EQ(a->local_var_count, b->local_var_count);
  for (int i = 0; i < a->local_var_count; i++) {
    EXPECT_EQ(text_of(a->local_vars[i].name), text_of(b->local_vars[i].name));
    EXPECT_EQ(a->local_vars[i].start_pc, b->local_vars[i].start_pc);
    EXPECT_EQ(a->local_vars[i].end_pc, b->local_vars[i].end_pc);
  }
  ASSERT_EQ(a->proto_count, b->proto_count);
  for (int i = 0; i < a->proto_count; i++) expect_same_proto(a->protos[i], b->protos[i]);
}

// Every test gets a state of its own, so stack values and globals left by one test cannot reach
// another.
class ChunkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    T = kezaux_makestate();
    ASSERT_NE(T, nullptr);
  }
  void TearDown() override { kez_closestate(T); }
  KezThread *T = nullptr;
};

// ---- round trips ----

const char *const ROUND_TRIP_SOURCE =
    "local up1, up2 = 10, 'short'\n"
    "local long = 'a long string constant with a zero \\0 byte inside it, past forty bytes'\n"
    "local function f(a, b, ...)\n"
    "  local t = {a, b, ...}\n"
    "  if a == nil then return nil end\n"
    "  if b == true then return false, 2.5 end\n"
    "  return function(x) up1 = up1 + x; return up1, up2, #long, #t end\n"
    "end\n"
    "local function fail() local x = nil; x() end\n"
    "return f, fail\n";

TEST_F(ChunkTest, RoundTripKeepsThePrototypeTreeAndBehaviour) {
  compile(T, ROUND_TRIP_SOURCE, "=rt");
  // This pointer is used again after the load. It stays valid because the compiled closure remains
  // on the stack below the loaded one.
  const Proto *original = top_proto(T);
  std::string chunk = dump_top(T);
  ASSERT_EQ(load_binary(T, chunk), KEZ_STATUS_OK) << top_message(T);
  expect_same_proto(original, top_proto(T));

  // Run the loaded copy: f(1, 2, 3) returns a closure over up1.
  ASSERT_EQ(kez_pcall(T, 0, 2, 0, 0, nullptr), KEZ_STATUS_OK) << top_message(T);
  // The chunk left f and fail on the stack. Calling a copy of f keeps both in place, and fail is
  // needed at the end.
  kez_pushcopy(T, -2);
  kez_pushinteger(T, 1);
  kez_pushinteger(T, 2);
  kez_pushinteger(T, 3);
  ASSERT_EQ(kez_pcall(T, 3, 1, 0, 0, nullptr), KEZ_STATUS_OK) << top_message(T);
  kez_pushinteger(T, 5);
  // The closure adds 5 to up1, which was 10, and returns 15, 'short', 69 and 3. The results are
  // read from -4 to -1 in that order.
  ASSERT_EQ(kez_pcall(T, 1, 4, 0, 0, nullptr), KEZ_STATUS_OK) << top_message(T);
  int ok;
  EXPECT_EQ(kez_tointeger(T, -4, &ok), 15);
  EXPECT_EQ(kez_tointeger(T, -1, &ok), 3);   // #t of {1, 2, 3}
  EXPECT_EQ(kez_tointeger(T, -2, &ok), 69);  // the long constant, zero byte included
  size_t l;
  EXPECT_STREQ(kez_tostring(T, -3, &l), "short");
  // Removing the four results brings fail back to the top, where the next protected call takes it.
  kez_pop(T, 4);

  // Debug information survives: the error names the chunk and the line.
  ASSERT_EQ(kez_pcall(T, 0, 0, 0, 0, nullptr), KEZ_STATUS_RUNTIME_ERROR);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The faulty call stands on the ninth line of the source.
  EXPECT_EQ(top_message(T).rfind("rt:9: ", 0), 0u) << top_message(T);
}

TEST_F(ChunkTest, LargeVectorsAndLongStringsRoundTrip) {
  // More constants and instructions than one loader step, and a string
  // longer than one read piece.
  std::string source = "local t = {}\n";
  // Each generated line has a key and a value of its own. The assertion below makes sure that the
  // constant count did pass 3000.
  for (int i = 0; i < 3000; i++) source += "t[" + std::to_string(i) + "] = 'k" + std::to_string(i) + "'\n";
  source += "return '" + std::string(10000, 'z') + "', t[2999]\n";
  compile(T, source);
  const Proto *original = top_proto(T);
  ASSERT_GT(original->constant_count, 3000);
  std::string chunk = dump_top(T);
  ASSERT_EQ(load_binary(T, chunk), KEZ_STATUS_OK) << top_message(T);
  expect_same_proto(original, top_proto(T));
  ASSERT_EQ(kez_pcall(T, 0, 2, 0, 0, nullptr), KEZ_STATUS_OK) << top_message(T);
  EXPECT_EQ(top_message(T), "k2999");
  // The long string was returned first and so lies at -2, under t[2999].
  EXPECT_EQ(kez_rawlen(T, -2), 10000u);
}

TEST_F(ChunkTest, StrippedDumpLoadsWithoutDebugInformation) {
  compile(T, ROUND_TRIP_SOURCE, "=rt");
  std::string full = dump_top(T);
  // This is the same closure dumped a second time, so the two sizes differ by the debug
  // information alone.
  std::string stripped = dump_top(T, 1);
  EXPECT_LT(stripped.size(), full.size());
  ASSERT_EQ(load_binary(T, stripped), KEZ_STATUS_OK) << top_message(T);
  // The check has to call itself for nested prototypes, which a plain lambda held in auto cannot
  // do by name. The upvalue descriptions remain in a stripped chunk, and it is their names that
  // are null.
  std::function<void(const Proto *)> check = [&](const Proto *p) {
    EXPECT_EQ(p->source, nullptr);
    EXPECT_EQ(p->line_info_size, 0);
    EXPECT_EQ(p->local_var_count, 0);
    for (int i = 0; i < p->upvalue_desc_count; i++) EXPECT_EQ(p->upvalue_descs[i].name, nullptr);
    for (int i = 0; i < p->proto_count; i++) check(p->protos[i]);
  };
  check(top_proto(T));
  ASSERT_EQ(kez_pcall(T, 0, 2, 0, 0, nullptr), KEZ_STATUS_OK) << top_message(T);
}

TEST_F(ChunkTest, MainFunctionsWithZeroOrTwoUpvaluesGetEmptySlots) {
  compile(T, "local a, b = 1, 2\nreturn function() return 7 end, function() return a, b end\n");
  ASSERT_EQ(kez_pcall(T, 0, 2, 0, 0, nullptr), KEZ_STATUS_OK) << top_message(T);
  struct Case { int index; int upvalues; };
  // A pass leaves the two functions on top again, so -2 and -1 keep their meaning. The first
  // function uses no outer variable, and the second uses a and b.
  for (Case c : {Case{-2, 0}, Case{-1, 2}}) {
    kez_pushcopy(T, c.index);
    std::string chunk = dump_top(T);
    kez_pop(T, 1);
    ASSERT_EQ(load_binary(T, chunk), KEZ_STATUS_OK) << top_message(T);
    EXPECT_EQ(val_script_closure(T->top - 1)->upvalue_count, c.upvalues);
    for (int i = 1; i <= c.upvalues; i++) {
      // A chunk describes upvalues but carries none of their values, so a and b come back as nil
      // and not as 1 and 2.
      ASSERT_NE(kez_getupvalue(T, -1, i), nullptr);
      EXPECT_TRUE(kez_isnil(T, -1));  // not the globals table
      kez_pop(T, 1);
    }
    kez_pop(T, 1);
  }
}

TEST_F(ChunkTest, FailingWriterStopsTheDump) {
  compile(T, ROUND_TRIP_SOURCE);
  struct Count { int calls = 0; } count;
  // Counts its calls and refuses the first piece. The dump must return this very 42 and must not
  // call the writer again.
  KezWriter failing = [](KezThread *, const void *, size_t, void *data) -> int {
    static_cast<Count *>(data)->calls++;
    return 42;
  };
  EXPECT_EQ(dump_function(T, top_proto(T), failing, &count, 0), 42);
  EXPECT_EQ(count.calls, 1);
  // Through the host API too; a native function cannot be dumped at all.
  std::string out;
  // Here out is still empty, so the bytes that the host API writes can be compared with those of
  // the internal dump.
  EXPECT_EQ(kez_dump(T, append_writer, &out), 0);
  EXPECT_EQ(out, dump_top(T));
  kez_pushnativefunction(T, [](KezThread *) { return 0; });
  EXPECT_NE(kez_dump(T, append_writer, &out), 0);
}

// ---- header and truncation ----

TEST_F(ChunkTest, HeaderMismatchesAreNamed) {
  compile(T, "return 1");
  std::string good = dump_top(T);
  struct Case { size_t offset; char value; const char *word; };
  const Case cases[] = {
      {1, 'L', "not a"},
      {4, 0x51, "version mismatch in"},
      {5, 1, "version mismatch in"},
      {10, 4, "incompatible"},
      {11, 1, "incompatible"},
      {13, 0x13, "corrupted"},
      {17, 0x0B, "corrupted"},
  };
  for (const Case &c : cases) {
    // Starts from the good chunk again, so a case differs from it in one header byte and the
    // message can be traced to that byte.
    std::string bad = good;
    bad[c.offset] = c.value;
    ASSERT_EQ(load_binary(T, bad, "@file.kzc"), KEZ_STATUS_SYNTAX_ERROR) << c.word;
    // The "@" at the front of the chunk name marks a file name and does not appear in the message.
    EXPECT_EQ(top_message(T), std::string("file.kzc: ") + c.word + " precompiled chunk");
    kez_pop(T, 1);
  }
}

TEST_F(ChunkTest, EveryTruncationIsReported) {
  compile(T, ROUND_TRIP_SOURCE);
  std::string good = dump_top(T);
  // The cuts run from one byte to one byte short of the whole. The full chunk loads after the
  // loop, which shows that the cuts caused the refusals.
  for (size_t n = 1; n < good.size(); n++) {
    std::string cut = good.substr(0, n);
    // The chunk's own bytes serve as its name, as when a host passes none. The message then shows
    // "binary string" instead of the unreadable bytes.
    ASSERT_EQ(load_binary(T, cut, cut.c_str()), KEZ_STATUS_SYNTAX_ERROR) << n;
    EXPECT_EQ(top_message(T), "binary string: truncated precompiled chunk") << n;
    kez_pop(T, 1);
  }
  EXPECT_EQ(load_binary(T, good), KEZ_STATUS_OK);
}

// ---- chunks built by hand, to reach what the dumper never writes ----

struct Local {
  std::string name;
  int32_t start, end;
};

// Describes one function for put_function. The defaults give four registers and variable
// arguments. Counts are taken from the vectors, so a description agrees with itself unless a test
// breaks it through the override or through upvalue_names.
struct FunctionSpec {
  int32_t line = 0, last_line = 0;
  uint8_t params = 0, vararg = 1, max_stack = 4;
  std::vector<Instruction> code;
  std::vector<std::string> constants;  // encoded items, see k_* below
  std::vector<FunctionSpec> protos;
  // A pair holds the in-stack flag and then the index, in the order in which they are written.
  std::vector<std::pair<uint8_t, uint8_t>> upvalues;
  std::vector<int32_t> lines;
  std::vector<Local> locals;
  int upvalue_names = 0;  // how many names to write ("u0", "u1", ...)
  int32_t code_count_override = 0;  // non-zero: written instead of code.size()
};

// Integers are written as raw bytes in the order of the host, as the loader of the same build
// reads them.
void put_int(std::string &out, int32_t x) { out.append(reinterpret_cast<const char *>(&x), 4); }
void put_size(std::string &out, uint64_t x) { out.append(reinterpret_cast<const char *>(&x), 8); }
// The stored size counts the terminating zero: "abc" is written with size 4 and an empty string
// with size 1. That leaves size 0 free to mean an absent string.
void put_string(std::string &out, const std::string &s) {
  put_size(out, s.size() + 1);
  out += s;
  out += '\0';
}

std::string k_nil() { return std::string(1, KEZ_TYPE_NIL); }
// An encoded constant is a type byte followed by its content, here the eight raw bytes of the
// double. Nil has a type byte and nothing more.
std::string k_number(double d) {
  std::string k(1, KEZ_TYPE_NUMBER);
  k.append(reinterpret_cast<const char *>(&d), 8);
  return k;
}
std::string k_string(const std::string &s) {
  std::string k(1, KEZ_TYPE_STRING);
  put_string(k, s);
  return k;
}
// Size 0 is accepted where a name may be missing but not for a constant. The verifier test uses
// this item to show that.
std::string k_absent_string() {
  std::string k(1, KEZ_TYPE_STRING);
  put_size(k, 0);
  return k;
}

// Writes the fields in the order in which the loader reads them, with a count before each list:
// limits, code, constants, nested functions and upvalues, then the debug part. Moving one field
// would shift everything after it. ChunkWalker::function follows the same order.
void put_function(std::string &out, const FunctionSpec &f) {
  put_int(out, f.line);
  put_int(out, f.last_line);
  out += static_cast<char>(f.params);
  out += static_cast<char>(f.vararg);
  out += static_cast<char>(f.max_stack);
  // The override changes the written count alone. The instructions still follow, so the count and
  // the content disagree.
  put_int(out, f.code_count_override ? f.code_count_override : static_cast<int32_t>(f.code.size()));
  for (Instruction i : f.code) out.append(reinterpret_cast<const char *>(&i), 4);
  put_int(out, static_cast<int32_t>(f.constants.size()));
  for (const std::string &k : f.constants) out += k;
  put_int(out, static_cast<int32_t>(f.protos.size()));
  for (const FunctionSpec &p : f.protos) put_function(out, p);
  put_int(out, static_cast<int32_t>(f.upvalues.size()));
  for (auto u : f.upvalues) {
    out += static_cast<char>(u.first);
    out += static_cast<char>(u.second);
  }
  put_string(out, "=built");
  put_int(out, static_cast<int32_t>(f.lines.size()));
  for (int32_t l : f.lines) put_int(out, l);
  put_int(out, static_cast<int32_t>(f.locals.size()));
  for (const Local &l : f.locals) {
    put_string(out, l.name);
    put_int(out, l.start);
    put_int(out, l.end);
  }
  put_int(out, f.upvalue_names);
  for (int i = 0; i < f.upvalue_names; i++) put_string(out, "u" + std::to_string(i));
}

// The header comes from the dumper itself, so a refusal of a built chunk must come from its body
// and not from a header mismatch.
std::string build(const FunctionSpec &f) {
  uint8_t header[CHUNK_HEADER_SIZE];
  dump_make_header(header);
  std::string out(reinterpret_cast<const char *>(header), CHUNK_HEADER_SIZE);
  put_function(out, f);
  return out;
}

// A small valid function: returns 1 + K(0) and the global named K(1).
FunctionSpec valid_function() {
  // Register 0 gets 1 and then 1 + 1 = 2, register 1 gets the global "x", and RETURN with B = 3
  // returns these two. The function has registers 0 to 3, constants 0 to 2 and a single upvalue,
  // so the first invalid numbers are 4, 3 and 1. The verifier cases build on these limits.
  FunctionSpec f;
  f.constants = {k_number(1), k_string("x"), k_nil()};
  f.upvalues = {{1, 0}};
  f.upvalue_names = 1;
  f.code = {
      make_ABx(OP_LOADK, 0, 0),
      make_ABC(OP_ADD, 0, 0, as_constant(0)),
      make_ABC(OP_GETTABUP, 1, 0, as_constant(1)),
      make_ABC(OP_RETURN, 0, 3, 0),
  };
  f.lines = {1, 1, 1, 1};
  f.locals = {{"a", 1, 4}};
  return f;
}

// return {K(0)}: a table constructor.
FunctionSpec constructor_function() {
  // The table goes to register 0 and its one item to register 1, from where SETLIST stores it.
  // There are no line entries at all, which is accepted, whereas a list shorter than the code is
  // not.
  FunctionSpec f;
  f.constants = {k_number(1)};
  f.code = {
      make_ABC(OP_NEWTABLE, 0, 1, 0),
      make_ABx(OP_LOADK, 1, 0),
      make_ABC(OP_SETLIST, 0, 1, 1),
      make_ABC(OP_RETURN, 0, 2, 0),
  };
  return f;
}

// A nested chain of functions depth levels deep.
FunctionSpec nested(int depth) {
  // The result holds depth + 1 functions, since nested(0) is already one: nested(2) contains
  // nested(1), which contains nested(0).
  FunctionSpec f;
  f.code = {make_ABC(OP_RETURN, 0, 1, 0)};
  if (depth > 0) f.protos.push_back(nested(depth - 1));
  return f;
}

TEST_F(ChunkTest, ValidHandBuiltChunkLoadsAndRuns) {
  // The built function reads "x" through its single upvalue. A main function with exactly one
  // upvalue gets the globals table there, so the global has to be set before the call.
  kez_pushinteger(T, 40);
  kez_writeglobal(T, "x");
  ASSERT_EQ(load_binary(T, build(valid_function())), KEZ_STATUS_OK) << top_message(T);
  ASSERT_EQ(kez_pcall(T, 0, 2, 0, 0, nullptr), KEZ_STATUS_OK) << top_message(T);
  int ok;
  EXPECT_EQ(kez_tointeger(T, -2, &ok), 2);
  EXPECT_EQ(kez_tointeger(T, -1, &ok), 40);
  ASSERT_EQ(load_binary(T, build(constructor_function())), KEZ_STATUS_OK) << top_message(T);
  ASSERT_EQ(kez_pcall(T, 0, 1, 0, 0, nullptr), KEZ_STATUS_OK) << top_message(T);
  EXPECT_EQ(kez_rawlen(T, -1), 1u);
  // The deepest nesting the compiler can produce is accepted.
  EXPECT_EQ(load_binary(T, build(nested(150))), KEZ_STATUS_OK) << top_message(T);
}

TEST_F(ChunkTest, VerifierRejectsUnsafeChunks) {
  using Edit = std::function<void(FunctionSpec &)>;
  struct Case { const char *what; Edit edit; };
  // Returns an edit that replaces one instruction and leaves the rest valid. It captures by value
  // because the edit runs after set has returned.
  auto set = [](int pc, Instruction i) { return [=](FunctionSpec &f) { f.code[pc] = i; }; };
  // Adds a nested function with the given upvalue pair and makes instruction 0 create it, so the
  // pair is the one thing wrong. The enclosing function has four registers and one upvalue, which
  // makes {1, 4} and {0, 1} the first pairs out of range.
  auto child = [](std::pair<uint8_t, uint8_t> up) {
    return [=](FunctionSpec &f) {
      FunctionSpec c;
      c.code = {make_ABC(OP_RETURN, 0, 1, 0)};
      c.upvalues = {up};
      f.protos.push_back(c);
      f.code[0] = make_ABx(OP_CLOSURE, 0, 0);
    };
  };
  // The cases lie near the limits of valid_function. A jump of -2 at instruction 0 leads to 0 + 1
  // - 2 = -1, and RETURN with A = 2 and B = 5 would need registers 2 to 5 where 3 is the last.
  const Case cases[] = {
      {"unknown opcode", set(0, make_ABC(static_cast<OpCode>(45), 0, 0, 0))},
      {"register past the frame", set(0, make_ABC(OP_MOVE, 4, 0, 0))},
      {"source register past the frame", set(0, make_ABC(OP_MOVE, 0, 200, 0))},
      {"constant index", set(0, make_ABx(OP_LOADK, 0, 3))},
      {"RK constant index", set(1, make_ABC(OP_ADD, 0, as_constant(9), 0))},
      {"RK register", set(1, make_ABC(OP_ADD, 0, 0, 100))},
      {"upvalue index", set(2, make_ABC(OP_GETTABUP, 1, 1, as_constant(1)))},
      {"SETUPVAL index", set(2, make_ABC(OP_SETUPVAL, 1, 3, 0))},
      {"jump past the end", set(0, make_AsBx(OP_JMP, 0, 10))},
      {"jump before the start", set(0, make_AsBx(OP_JMP, 0, -2))},
      {"FORLOOP registers", set(0, make_AsBx(OP_FORLOOP, 1, 0))},
      {"nested prototype index", set(0, make_ABx(OP_CLOSURE, 0, 0))},
      {"last instruction not a return", set(3, make_ABC(OP_MOVE, 0, 0, 0))},
      {"test without its jump", set(0, make_ABC(OP_EQ, 0, 0, 0))},
      {"LOADKX without EXTRAARG", set(0, make_ABx(OP_LOADKX, 0, 0))},
      {"SETLIST batch without EXTRAARG", set(0, make_ABC(OP_SETLIST, 0, 1, 0))},
      {"TFORCALL without TFORLOOP", [](FunctionSpec &f) {
         // The larger frame gives the call enough registers, so the refusal comes from the missing
         // TFORLOOP and not from the register check.
         f.max_stack = 8;
         f.code[0] = make_ABC(OP_TFORCALL, 0, 0, 1);
       }},
      {"open argument list without opener", set(1, make_ABC(OP_CALL, 0, 0, 1))},
      {"opener without user", set(0, make_ABC(OP_CALL, 0, 1, 0))},
      {"user below the opened values", [](FunctionSpec &f) {
         // The first call leaves an open number of results from register 0 on. With no results the
         // top would lie at 0, below register 1, where the second call expects its function.
         f.code[0] = make_ABC(OP_CALL, 0, 1, 0);
         f.code[1] = make_ABC(OP_CALL, 1, 0, 1);
       }},
      {"jump onto an open-top user", [](FunctionSpec &f) {
         // The jump leads to 0 + 1 + 1 = 2, the RETURN that relies on an open top. It skips the
         // call at 1 that would have set this top.
         f.code[0] = make_AsBx(OP_JMP, 0, 1);
         f.code[1] = make_ABC(OP_CALL, 1, 1, 0);
         f.code[2] = make_ABC(OP_RETURN, 1, 0, 0);
       }},
      {"tail call without return", set(1, make_ABC(OP_TAILCALL, 0, 1, 0))},
      {"VARARG in a fixed-argument function", [](FunctionSpec &f) {
         // The default is a function with variable arguments, in which this VARARG would be valid.
         f.vararg = 0;
         f.code[0] = make_ABC(OP_VARARG, 0, 2, 0);
       }},
      {"more parameters than registers", [](FunctionSpec &f) { f.params = 5; }},
      {"CONCAT of an empty range", set(1, make_ABC(OP_CONCAT, 0, 2, 1))},
      {"RETURN range past the frame", set(3, make_ABC(OP_RETURN, 2, 5, 0))},
      {"LOADNIL range", set(0, make_ABC(OP_LOADNIL, 2, 2, 0))},
      {"NEWTABLE hint", set(0, make_ABC(OP_NEWTABLE, 0, 255, 0))},
      {"in-stack upvalue past the frame", child({1, 4})},
      {"enclosing upvalue index", child({0, 1})},
      {"in_stack neither 0 nor 1", child({2, 0})},
      {"empty code", [](FunctionSpec &f) {
         // Lines and locals are emptied too, so that the missing code is the only thing wrong.
         f.code.clear();
         f.lines.clear();
         f.locals.clear();
       }},
      {"line count differs", [](FunctionSpec &f) { f.lines.pop_back(); }},
      {"local ends past the code", [](FunctionSpec &f) { f.locals[0].end = 5; }},
      {"local ends before it starts", [](FunctionSpec &f) { f.locals[0] = {"a", 3, 2}; }},
      {"more active locals than registers", [](FunctionSpec &f) {
         // Together with "a", five locals are active from instruction 1 on, one more than the four
         // registers.
         for (int i = 0; i < 4; i++) f.locals.push_back({"l" + std::to_string(i), 0, 4});
       }},
      {"absent string constant", [](FunctionSpec &f) { f.constants[1] = k_absent_string(); }},
      {"more upvalue names than upvalues", [](FunctionSpec &f) { f.upvalue_names = 2; }},
      {"negative count", [](FunctionSpec &f) { f.code_count_override = -1; }},
      {"nesting deeper than the compiler's", [](FunctionSpec &f) { f = nested(201); }},
  };
  for (const Case &c : cases) {
    // A new valid function is made for each case, so edits do not add up. All the refusals give
    // the same message, and the description of the case tells which one failed.
    FunctionSpec f = valid_function();
    c.edit(f);
    ASSERT_EQ(load_binary(T, build(f), "=built"), KEZ_STATUS_SYNTAX_ERROR) << c.what;
    EXPECT_EQ(top_message(T), "built: corrupted precompiled chunk") << c.what;
    kez_pop(T, 1);
  }
  // SETLIST writes into the table's array part without looking: the
  // register must hold the NEWTABLE's table on every path to it.
  const Case tables[] = {
      {"SETLIST on a register without a table", set(0, make_ABx(OP_LOADK, 0, 0))},
      {"table register overwritten", set(1, make_ABx(OP_LOADK, 0, 0))},
      {"table register clobbered by a call", [](FunctionSpec &f) {
         // This call has no arguments and one result. The result goes to register 0 and overwrites
         // the table.
         f.code[1] = make_ABC(OP_CALL, 0, 1, 2);
       }},
      {"jump into the constructor from after it", [](FunctionSpec &f) {
         // The inserted jump stands at 3 and leads to 3 + 1 - 3 = 1. SETLIST can then be reached
         // on a second path that does not pass NEWTABLE again.
         f.code.insert(f.code.begin() + 3, make_AsBx(OP_JMP, 0, -3));
       }},
      {"jump into the constructor from before it", [](FunctionSpec &f) {
         // The jump at 0 leads to 0 + 1 + 1 = 2. NEWTABLE has moved to 1 and is skipped, so
         // register 0 holds no table.
         f.code.insert(f.code.begin(), make_AsBx(OP_JMP, 0, 1));
       }},
  };
  for (const Case &c : tables) {
    FunctionSpec f = constructor_function();
    c.edit(f);
    ASSERT_EQ(load_binary(T, build(f), "=built"), KEZ_STATUS_SYNTAX_ERROR) << c.what;
    EXPECT_EQ(top_message(T), "built: corrupted precompiled chunk") << c.what;
    kez_pop(T, 1);
  }
}

// ---- mutation fuzzing ----

// Instructions a fuzzed chunk may run before it is stopped.
constexpr int FUZZ_INSTRUCTION_BUDGET = 50000;
// A global, because the hook receives no pointer to data of its own. It must be refilled before
// each run.
int fuzz_budget = 0;

// Runs once per 1000 instructions, the interval given to kez_sethook. A budget of 50000 lasts for
// 50 calls, and the last of them raises an error that ends the protected call, so an endless loop
// in a mutant stops too.
void budget_hook(KezThread *T, KezDebugInfo *) {
  fuzz_budget -= 1000;
  if (fuzz_budget <= 0) {
    kez_pushliteral(T, "budget exhausted");
    kez_error(T);
  }
}

// The arguments are already on the stack, so returning their number returns all of them unchanged.
int return_arguments(KezThread *T) { return kez_topindex(T); }

// Gives a fixed, larger number of results for places that take an open list. The constructor of
// big adds them to its 60 written items, which makes 72.
int return_many(KezThread *T) {
  for (int i = 0; i < 12; i++) kez_pushinteger(T, i);
  return 12;
}

// The globals the mutated chunks call.
void register_fuzz_globals(KezThread *T) {
  kez_pushnativefunction(T, return_arguments);
  kez_writeglobal(T, "id");
  kez_pushnativefunction(T, return_many);
  kez_writeglobal(T, "many");
}

// Between them the programs use numeric, generic, while and repeat loops, recursion, variable
// arguments, methods, closures and goto. A mutation can therefore hit many kinds of instruction.
const char *const FUZZ_SOURCES[] = {
    "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
    "local t = {}\n"
    "for i = 1, 12 do t[i] = fib(i) .. 'x' end\n"
    "local s = 0\n"
    "while s < 100 do s = s + 1 end\n"
    "repeat s = s - 3 until s < 50\n"
    "return t, s, #t, t[1] .. t[2], s % 7, s ^ 2, s / 3, -s, not s\n",

    "local function iter(limit, i) if i < limit then return i + 1, i * 2 end end\n"
    "local acc = {}\n"
    "for i, d in iter, 5, 0 do acc[#acc + 1] = i + d end\n"
    "local function va(...) local a, b = ...; return b, ..., select end\n"
    "local obj = {n = 3}\n"
    "function obj:get(k) return self.n + (k or 0) end\n"
    "local big = {1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,\n"
    "  26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,\n"
    "  54,55,56,57,58,59,60, many()}\n"
    "local x = obj:get(4) > 5 and 'big' or 'small'\n"
    "return acc, va(1, 2, 3), id(va(4, 5)), #big, x, obj.n <= 3, {id(...)}\n",

    "local count = 0\n"
    "local function counter() count = count + 1; return count end\n"
    "local fs = {}\n"
    "for i = 1, 5 do local j = i; fs[i] = function() return j + counter() end end\n"
    "local r = 0\n"
    "local function inext(t, i) i = i + 1; local v = t[i]; if v then return i, v end end\n"
    "for _, f in inext, fs, 0 do r = r + (f and 1 or 0) end\n"
    "do local a, b, c = 1, nil, 'c'; goto skip; r = -1; ::skip:: r = r + a end\n"
    "local s = 'abc' .. r .. count\n"
    "return fs[1](), fs[5](), s, r == 1, r ~= 2, id(id(id(count)))\n",
};

TEST(ChunkFuzz, MutatedChunksNeverCrash) {
  TestAllocator allocator;
  allocator.limit = size_t{256} << 20;  // huge counts end as memory errors
  KezThread *T = test_makestate(&allocator);
  ASSERT_NE(T, nullptr);
  register_fuzz_globals(T);
  kez_pushnil(T);
  kez_writeglobal(T, "select");

  // The fixed seed gives the same mutants in every run, so a failure can be repeated.
  std::mt19937 rng(20260);
  int loaded = 0, ran = 0;
  for (const char *source : FUZZ_SOURCES) {
    compile(T, source);
    std::string base = dump_top(T);
    // The unmutated chunk must load and run, so the loop starts from
    // something the verifier accepts.
    ASSERT_EQ(load_binary(T, base), KEZ_STATUS_OK) << top_message(T);
    kez_settopindex(T, 0);
    for (int iteration = 0; iteration < 2500; iteration++) {
      std::string chunk = base;
      // A mutant gets one to three edits. A later edit may hit the same byte again, and some leave
      // the byte as it was.
      int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits; e++) {
        // Positions run from 1 to the last byte, so byte 0 keeps its value.
        size_t at = 1 + rng() % (chunk.size() - 1);
        switch (rng() % 4) {
          case 0: chunk[at] = static_cast<char>(chunk[at] ^ (1 << (rng() % 8))); break;
          case 1: chunk[at] = static_cast<char>(rng()); break;
          case 2: chunk[at] = 0; break;
          default: chunk[at] = static_cast<char>(0xFF); break;
        }
      }
      // A refusal is a normal outcome here and its message is not looked at. What is tested is
      // that neither loading nor running crashes.
      if (load_binary(T, chunk) == KEZ_STATUS_OK) {
        loaded++;
        fuzz_budget = FUZZ_INSTRUCTION_BUDGET;
        // The hook is active for the protected call alone, so loading and collecting do not use up
        // the budget.
        kez_sethook(T, budget_hook, KEZ_HOOK_MASK_COUNT, 1000);
        if (kez_pcall(T, 0, KEZ_MULTIPLE_RESULTS, 0, 0, nullptr) == KEZ_STATUS_OK) ran++;
        kez_sethook(T, nullptr, 0, 0);
      }
      kez_settopindex(T, 0);
      // A full collection now and then walks the objects that mutated functions left behind, which
      // would bring damage to the heap to light.
      if (iteration % 100 == 0) kez_collectgarbage(T, KEZ_GC_COLLECT, 0);
    }
  }
  // Single-byte changes in constants and line numbers keep a chunk valid,
  // so some mutants load and run to the end.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(ran, 0);
  kez_closestate(T);
}

// ---- structured mutations ----

// Where the fields of a dump lie, found by walking it as the loader does.
struct ChunkMap {
  // All positions are counted from the start of the chunk and hold for the unmodified dump.
  // Inserting or deleting bytes makes those behind the edit invalid.
  std::vector<size_t> ints;          // counts, lines and pc positions (4 bytes)
  std::vector<size_t> sizes;         // string sizes (8 bytes)
  std::vector<size_t> bytes;         // byte fields: sizes, flags, types, upvalue pairs
  std::vector<size_t> instructions;  // 4-byte instructions
};

struct ChunkWalker {
  // Both references must outlive the walker. It does no bounds checks and relies on being given a
  // complete dump that the dumper has just written.
  const std::string &chunk;
  ChunkMap &map;
  size_t pos;

  int32_t take_int(bool record = true) {
    if (record) map.ints.push_back(pos);
    int32_t x;
    std::memcpy(&x, chunk.data() + pos, 4);
    pos += 4;
    return x;
  }
  // The stored size includes the terminating zero, so 8 + n leads to the next field. An absent
  // string has size 0 and takes just the eight bytes of the size.
  void take_string() {
    map.sizes.push_back(pos);
    uint64_t n;
    std::memcpy(&n, chunk.data() + pos, 8);
    pos += 8 + static_cast<size_t>(n);
  }
  uint8_t take_byte() {
    map.bytes.push_back(pos);
    return static_cast<uint8_t>(chunk[pos++]);
  }
  // Follows the field order of the dump and calls itself for nested functions. A change of the
  // chunk format has to be made here and in put_function as well.
  void function() {
    take_int();
    take_int();
    for (int i = 0; i < 3; i++) take_byte();
    // The count is read once, in the initialiser of the loop, before the first item. The lists
    // below are walked in the same way.
    for (int32_t n = take_int(), i = 0; i < n; i++) {
      map.instructions.push_back(pos);
      pos += 4;
    }
    for (int32_t n = take_int(), i = 0; i < n; i++) {
      switch (take_byte()) {
        case KEZ_TYPE_BOOLEAN: take_byte(); break;
        // The content of a number is skipped without being recorded, because changing it cannot
        // break the structure of the chunk.
        case KEZ_TYPE_NUMBER: pos += 8; break;
        case KEZ_TYPE_STRING: take_string(); break;
        default: break;
      }
    }
    for (int32_t n = take_int(), i = 0; i < n; i++) function();
    for (int32_t n = take_int(), i = 0; i < n; i++) {
      take_byte();
      take_byte();
    }
    take_string();
    for (int32_t n = take_int(), i = 0; i < n; i++) take_int();
    for (int32_t n = take_int(), i = 0; i < n; i++) {
      take_string();
      take_int();
      take_int();
    }
    for (int32_t n = take_int(), i = 0; i < n; i++) take_string();
  }
};

ChunkMap map_chunk(const std::string &chunk) {
  ChunkMap map;
  ChunkWalker w{chunk, map, CHUNK_HEADER_SIZE};
  w.function();
  // A walk that ends elsewhere has read some field wrongly, and then the recorded positions would
  // point at the wrong bytes.
  EXPECT_EQ(w.pos, chunk.size()) << "the walk did not end at the end of the chunk";
  return map;
}

template <typename T>
T read_at(const std::string &s, size_t at) {
  // Fields follow each other without padding, so a position may not be aligned for its type.
  // Copying the bytes avoids an unaligned access.
  T x;
  std::memcpy(&x, s.data() + at, sizeof(T));
  return x;
}

template <typename T>
void write_at(std::string &s, size_t at, T x) {
  std::memcpy(&s[at], &x, sizeof(T));
}

// Values near the limits that the loader and the verifier must guard.
int32_t edge_int(std::mt19937 &rng, int32_t v) {
  // The sums are formed in 64 bits because v + 1 or v * 2 could overflow an int32_t. The cast then
  // cuts them back: twice INT32_MAX becomes -2.
  int64_t w = v;
  const int64_t edges[] = {0, 1, w - 1, w + 1, w * 2, INT32_MAX, INT32_MIN, -1, 0x10000, 255, 256};
  return static_cast<int32_t>(edges[rng() % (sizeof(edges) / sizeof(edges[0]))]);
}

Instruction edge_operand(std::mt19937 &rng, Instruction i) {
  OpCode op = get_opcode(i);
  // Picks 0 and 1 choose zero, 2 and 3 a random value, and the other four the maximum. A random
  // value that is negative as an int counts as the maximum too.
  int pick = static_cast<int>(rng() % 8);
  int v = pick < 2 ? 0 : pick < 4 ? static_cast<int>(rng()) : -1;  // -1: the field's maximum
  switch (rng() % 6) {
    // Six bits of opcode include numbers that stand for no instruction, such as the 45 in the
    // verifier test.
    case 0: return make_ABC(static_cast<OpCode>(rng() % 64), get_A(i), get_B(i), get_C(i));
    case 1: return make_ABC(op, v < 0 ? MAX_A : v & MAX_A, get_B(i), get_C(i));
    case 2: return make_ABC(op, get_A(i), v < 0 ? MAX_BC : v & MAX_BC, get_C(i));
    case 3: return make_ABC(op, get_A(i), get_B(i), v < 0 ? MAX_BC : v & MAX_BC);
    case 4: return make_ABx(op, get_A(i), v < 0 ? MAX_BX : v & MAX_BX);
    // The field holds a signed jump with an offset, so MAX_SBX is subtracted: zero gives the
    // farthest jump backwards and MAX_BX the farthest forwards.
    default: return make_AsBx(op, get_A(i), (v < 0 ? MAX_BX : v & MAX_BX) - MAX_SBX);
  }
}

// Makes a single edit on a copy of base, because the positions in map would no longer fit after an
// insertion or a deletion. The lists must not be empty, as the pick divides by their size.
std::string mutate_structure(std::mt19937 &rng, const std::string &base, const ChunkMap &map) {
  std::string chunk = base;
  auto any = [&](const std::vector<size_t> &v) { return v[rng() % v.size()]; };
  switch (rng() % 6) {
    case 0: {  // inserted bytes
      // The extra 1 allows insertion at the very end. Positions start behind the header, so it
      // stays intact in all six kinds of edit.
      size_t at = CHUNK_HEADER_SIZE + rng() % (chunk.size() - CHUNK_HEADER_SIZE + 1);
      chunk.insert(at, 1 + rng() % 4, static_cast<char>(rng()));
      break;
    }
    case 1: {  // deleted bytes
      size_t at = CHUNK_HEADER_SIZE + rng() % (chunk.size() - CHUNK_HEADER_SIZE);
      // Near the end fewer bytes than asked for may be left, and erase then removes just those.
      chunk.erase(at, 1 + rng() % 8);
      break;
    }
    case 2: {  // an altered count, line or pc
      size_t at = any(map.ints);
      write_at<int32_t>(chunk, at, edge_int(rng, read_at<int32_t>(chunk, at)));
      break;
    }
    case 3: {  // an altered string size
      const uint64_t edges[] = {0, 1, UINT64_MAX, uint64_t{1} << 32, uint64_t{1} << 63};
      size_t at = any(map.sizes);
      uint64_t v = read_at<uint64_t>(chunk, at);
      // The values are unsigned, so a size of 0 less one becomes the largest size there is.
      uint64_t choice[] = {v - 1, v + 1, edges[rng() % 5]};
      write_at<uint64_t>(chunk, at, choice[rng() % 3]);
      break;
    }
    case 4: {  // an altered byte field
      size_t at = any(map.bytes);
      const int edges[] = {0, 1, 2, 255, chunk[at] + 1, chunk[at] - 1, static_cast<int>(rng())};
      // The cast keeps the low eight bits, so adding one to 255 gives 0.
      chunk[at] = static_cast<char>(edges[rng() % 7]);
      break;
    }
    default: {  // an altered opcode or operand
      size_t at = any(map.instructions);
      write_at<Instruction>(chunk, at, edge_operand(rng, read_at<Instruction>(chunk, at)));
      break;
    }
  }
  return chunk;
}

TEST(ChunkFuzz, StructuredMutationsNeverCrash) {
  TestAllocator allocator;
  allocator.limit = size_t{256} << 20;
  KezThread *T = test_makestate(&allocator);
  ASSERT_NE(T, nullptr);
  register_fuzz_globals(T);

  std::mt19937 rng(52022);
  int loaded = 0, rejected = 0;
  for (const char *source : FUZZ_SOURCES) {
    compile(T, source);
    std::string base = dump_top(T);
    kez_settopindex(T, 0);
    // The map is made once per program from the unmodified dump, and every mutant starts from that
    // same dump.
    ChunkMap map = map_chunk(base);
    ASSERT_FALSE(map.ints.empty() || map.sizes.empty() || map.instructions.empty());
    for (int iteration = 0; iteration < 3000; iteration++) {
      std::string chunk = mutate_structure(rng, base, map);
      int status = load_binary(T, chunk);
      if (status == KEZ_STATUS_OK) {
        loaded++;
        // What the verifier accepted dumps into a chunk it accepts again.
        std::string again = dump_top(T);
        ASSERT_EQ(load_binary(T, again), KEZ_STATUS_OK) << top_message(T);
        // The second dump must match byte for byte, so loading neither loses nor changes anything
        // that a dump contains.
        EXPECT_EQ(dump_top(T), again);
        // Removes the reloaded copy, so that the function loaded from the mutant itself is the one
        // that runs next.
        kez_pop(T, 1);
        fuzz_budget = FUZZ_INSTRUCTION_BUDGET;
        kez_sethook(T, budget_hook, KEZ_HOOK_MASK_COUNT, 1000);
        // The status is ignored, since a mutant may well fail while running. It has to end within
        // its budget and without a crash.
        kez_pcall(T, 0, KEZ_MULTIPLE_RESULTS, 0, 0, nullptr);
        kez_sethook(T, nullptr, 0, 0);
      } else {
        rejected++;
        // Refusals are the loader's messages (or a memory error for a huge count).
        if (status == KEZ_STATUS_SYNTAX_ERROR) {
          // The edits leave the header alone, so just the two messages about the body can occur.
          std::string msg = top_message(T);
          EXPECT_TRUE(msg == "bin: truncated precompiled chunk" ||
                      msg == "bin: corrupted precompiled chunk")
              << msg;
        } else {
          EXPECT_TRUE(status == KEZ_STATUS_MEMORY_ERROR || status == KEZ_STATUS_RUNTIME_ERROR)
              << status << " " << top_message(T);
        }
      }
      kez_settopindex(T, 0);
      if (iteration % 100 == 0) kez_collectgarbage(T, KEZ_GC_COLLECT, 0);
    }
  }
  // Edits of constants, lines and unused operand bits keep some chunks
  // loadable; most structural edits must be refused.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(rejected, loaded);
  kez_closestate(T);
}

}  // namespace
