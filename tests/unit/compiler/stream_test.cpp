// Input streams, the scratch buffer and chunk loading.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler/compile_support.h"
#include "compiler/stream.h"
#include "core/tab.h"
#include "runtime/state.h"

namespace {

// Reader state for a text handed out in blocks of at most piece bytes. text and length describe
// what is still to come and change with each call; calls lets a test see when the reader ran.
struct Pieces {
  const char *text;
  size_t length;
  size_t piece;
  int calls;
};

// Returns the next block and its size, or null with size 0 at the end. Seven bytes in pieces of 3
// come as 3, 3 and 1. Blocks point into the caller's text and aren't copied, so the text must
// outlive the stream. piece must be above 0, or the input would seem empty at once.
const char *read_pieces(KezThread *, void *data, size_t *size) {
  Pieces *p = static_cast<Pieces *>(data);
  p->calls++;
  size_t n = p->length < p->piece ? p->length : p->piece;
  *size = n;
  if (n == 0) return nullptr;
  const char *block = p->text;
  p->text += n;
  p->length -= n;
  return block;
}

TEST(Stream, GetcAndRead) {
  CompilerState s;
  Pieces p{"abcdefg", 7, 3, 0};
  InputStream z;
  stream_init(s.T, &z, read_pieces, &p);
  EXPECT_EQ(p.calls, 0);  // the reader is called lazily
  EXPECT_EQ(stream_getc(&z), 'a');
  // Zeroed and larger than the request, so the bytes read are followed by a terminator for the
  // string comparison.
  char out[8] = {};
  // stream_read returns the number of bytes it could not deliver, so 0 is success. With 'a'
  // already taken, these four bytes span the blocks "abc" and "def".
  EXPECT_EQ(stream_read(&z, out, 4), 0u);
  EXPECT_STREQ(out, "bcde");
  char rest[8] = {};
  // Five bytes are wanted and two remain, so three are missing; the two are still copied.
  EXPECT_EQ(stream_read(&z, rest, 5), 3u);  // only "fg" was left
  EXPECT_STREQ(rest, "fg");
  EXPECT_EQ(stream_getc(&z), END_OF_STREAM);
}

// Bytes must come back as 0 to 255. Read through a signed char, \xff would be -1 and could be
// mistaken for a marker instead of data. With pieces of one byte, the conversion is checked for
// the first byte of a block.
TEST(Stream, BytesAreNeverNegative) {
  CompilerState s;
  Pieces p{"\xff\x80", 2, 1, 0};
  InputStream z;
  stream_init(s.T, &z, read_pieces, &p);
  EXPECT_EQ(stream_getc(&z), 255);
  EXPECT_EQ(stream_getc(&z), 128);
  EXPECT_EQ(stream_getc(&z), END_OF_STREAM);
}

TEST(Stream, BufferReserve) {
  CompilerState s;
  ScratchBuffer b;
  buffer_init(&b);
  // A request below the minimum is raised to MIN_BUFFER_SIZE. One above the current capacity, such
  // as the 100 below, gives exactly the size asked for.
  ASSERT_NE(buffer_reserve(s.T, &b, 10), nullptr);
  EXPECT_EQ(b.capacity, MIN_BUFFER_SIZE);
  buffer_reserve(s.T, &b, 20);
  EXPECT_EQ(b.capacity, MIN_BUFFER_SIZE);  // already large enough
  buffer_reserve(s.T, &b, 100);
  EXPECT_EQ(b.capacity, 100u);
  // Freeing resets both the pointer and the capacity, so the buffer doesn't refer to released
  // memory.
  buffer_free(s.T, &b);
  EXPECT_EQ(b.capacity, 0u);
  EXPECT_EQ(b.data, nullptr);
}

TEST(Load, EmptyInputAndDefaultName) {
  CompilerState s;
  // A null chunk name is replaced by "?", as the source check below shows.
  ASSERT_EQ(s.load("", nullptr), KEZ_STATUS_OK) << s.top_text();
  ScriptClosure *cl = val_script_closure(s.T->top - 1);
  Proto *p = cl->proto;
  // Even an empty chunk ends in a RETURN of no values.
  EXPECT_EQ(listing(p), "RETURN 0 1\n");
  EXPECT_STREQ(str_bytes(p->source), "?");
  EXPECT_EQ(p->is_vararg, 1);
  EXPECT_EQ(p->param_count, 0);
  EXPECT_EQ(p->line_defined, 0);
  EXPECT_EQ(p->max_stack_size, 2);
}

TEST(Load, PiecesGiveTheSameCode) {
  const char *source =
      "local t = {1, 2, x = 'long string value here'}\n"
      "for i = 1, #t do t[i] = t[i] .. [==[\nlong]==] end\n"
      "return function(a, ...) return a and t or ... end -- done";
  CompilerState whole, bytes;
  ASSERT_EQ(whole.load(source), KEZ_STATUS_OK);
  // Pieces of one byte put a block border inside every longer token, including the long bracket
  // and its line break. Separate states keep the two compilations independent.
  ASSERT_EQ(bytes.load(source, "=t", nullptr, 1), KEZ_STATUS_OK);
  Proto *p = val_script_closure(whole.T->top - 1)->proto;
  Proto *q = val_script_closure(bytes.T->top - 1)->proto;
  EXPECT_EQ(listing(p), listing(q));
  ASSERT_EQ(p->proto_count, 1);
  EXPECT_EQ(listing(p->protos[0]), listing(q->protos[0]));
  // Line numbers aren't part of the listing, so one is compared here, taken from the instruction
  // before the last.
  EXPECT_EQ(p->line_info[p->code_size - 2], q->line_info[q->code_size - 2]);
}

// The leading \x1b makes a chunk binary, and the mode must contain 'b' for binary or 't' for text.
// The mode is checked before the contents, so the junk after the mark doesn't matter. "xyz" has
// neither letter and refuses text, while a null mode accepts it.
TEST(Load, Modes) {
  CompilerState s;
  EXPECT_EQ(s.load("\x1bKez junk", "=t", "t"), KEZ_STATUS_SYNTAX_ERROR);
  EXPECT_EQ(s.top_text(), "attempt to load a binary chunk (mode is 't')");
  EXPECT_EQ(s.load("x = 1", "=t", "b"), KEZ_STATUS_SYNTAX_ERROR);
  EXPECT_EQ(s.top_text(), "attempt to load a text chunk (mode is 'b')");
  EXPECT_EQ(s.load("x = 1", "=t", "xyz"), KEZ_STATUS_SYNTAX_ERROR);
  EXPECT_EQ(s.top_text(), "attempt to load a text chunk (mode is 'xyz')");
  EXPECT_EQ(s.load("x = 1", "=t", "bt"), KEZ_STATUS_OK);
  EXPECT_EQ(s.load("x = 1", "=t", "t"), KEZ_STATUS_OK);
  EXPECT_EQ(s.load("x = 1", "=t", nullptr), KEZ_STATUS_OK);
}

TEST(Load, FailureLeavesOnlyTheMessage) {
  CompilerState s;
  ptrdiff_t top = stack_save(s.T, s.T->top);  // the stack may move meanwhile
  // Both counters must return to their earlier values after a syntax error, or failed loads would
  // add up in the thread.
  uint16_t nonyieldable = s.T->nonyieldable_count;
  uint16_t native_calls = s.T->native_call_count;
  EXPECT_EQ(s.load("local function f() x = 'a' .. end"), KEZ_STATUS_SYNTAX_ERROR);
  // One slot above the old top: the message, with nothing left over from the half-compiled
  // function.
  EXPECT_EQ(stack_save(s.T, s.T->top), top + 1);
  EXPECT_EQ(s.top_text(), "t:1: unexpected symbol near 'end'");
  EXPECT_EQ(s.T->nonyieldable_count, nonyieldable);
  EXPECT_EQ(s.T->native_call_count, native_calls);
}

TEST(Load, EnvironmentIsTheGlobalsTable) {
  CompilerState s;
  ASSERT_EQ(s.load("return x"), KEZ_STATUS_OK);
  ScriptClosure *cl = val_script_closure(s.T->top - 1);
  ASSERT_EQ(cl->upvalue_count, 1);
  ASSERT_NE(cl->upvals[0], nullptr);
  // The globals are fetched from the registry independently of the closure. The comparison below
  // is of table identity, so a copy with equal contents would fail.
  const Value *globals = tab_get_int(val_table(&G(s.T)->registry), KEZ_REGISTRY_GLOBALS);
  ASSERT_TRUE(val_is_table(globals));
  EXPECT_TRUE(val_is_table(cl->upvals[0]->value_ref));
  EXPECT_EQ(val_table(cl->upvals[0]->value_ref), val_table(globals));
  Proto *p = cl->proto;
  ASSERT_EQ(p->upvalue_desc_count, 1);
  EXPECT_STREQ(str_bytes(p->upvalue_descs[0].name), "_ENV");
}

// Writer for kez_dump that appends each block to the string passed as data. It returns 0 to report
// success.
int collect_bytes(KezThread *, const void *bytes, size_t size, void *data) {
  static_cast<std::string *>(data)->append(static_cast<const char *>(bytes), size);
  return 0;
}

TEST(Load, OnlyASingleUpvalueGetsTheGlobals) {
  // A function with two upvalues, dumped and loaded again as a chunk.
  CompilerState s;
  // The inner function uses x directly and the global y through _ENV, which makes two upvalues.
  ASSERT_EQ(s.load("local x = 1 return function() return x, y end"), KEZ_STATUS_OK);
  // Running the chunk leaves the inner function on top of the stack, where kez_dump takes it from.
  ASSERT_EQ(kez_pcall(s.T, 0, 1, 0, 0, nullptr), KEZ_STATUS_OK);
  std::string binary;
  ASSERT_EQ(kez_dump(s.T, collect_bytes, &binary), 0);
  ASSERT_EQ(s.load(binary, "=bin", "b"), KEZ_STATUS_OK) << s.top_text();
  ScriptClosure *cl = val_script_closure(s.T->top - 1);
  ASSERT_EQ(cl->upvalue_count, 2);
  for (int i = 0; i < 2; i++) {
    ASSERT_NE(cl->upvals[i], nullptr);
    // With two upvalues neither is set to the globals table; both start as nil.
    EXPECT_TRUE(val_is_nil(cl->upvals[i]->value_ref)) << i;
  }
  EXPECT_EQ(s.load(binary, "=bin", "t"), KEZ_STATUS_SYNTAX_ERROR);
  EXPECT_EQ(s.top_text(), "attempt to load a binary chunk (mode is 't')");
}

TEST(Load, MemoryFailuresAreReportedCleanly) {
  // Fail each allocation of a compilation in turn: every run ends with
  // KEZ_STATUS_OK or a memory error, and the state stays usable.
  const char *source =
      "local a, b = 1, 'two' function f(x, ...) return x .. b, ... end\n"
      "for i = 1, 10 do a = a + i end t = {1, 2, 3, k = f}";
  // No end condition: n grows until the compilation gets through without reaching the failing
  // allocation.
  for (long n = 0;; n++) {
    // A fresh state for each round, so that one failure can't affect the next. Its destructor also
    // checks that the failed compilation leaked nothing.
    CompilerState s;
    s.alloc.fail_all_after = true;
    // Counted from the allocations already made, because creating the state has used some itself.
    s.alloc.fail_at = s.alloc.allocations + n;
    int status = s.load(source);
    // Switches the failures off again, so that the loads and checks that follow can allocate.
    s.alloc.fail_at = -1;
    if (status == KEZ_STATUS_OK) {
      EXPECT_GT(n, 20);  // the compilation allocates many times
      break;
    }
    ASSERT_EQ(status, KEZ_STATUS_MEMORY_ERROR) << s.top_text();
    EXPECT_EQ(s.top_text(), "not enough memory");
    EXPECT_EQ(s.load("return 1"), KEZ_STATUS_OK);
    // Stops the test if the compilation never succeeds, since the loop has no other bound.
    ASSERT_LT(n, 10000);
  }
}

}  // namespace
