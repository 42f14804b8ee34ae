/*
 * Exercises upvalues from capture to closing, the initial contents of new closure records, and the
 * lookup of a local variable's name by instruction. The first test follows upvalues while they
 * alias stack slots and sit both in the thread's list and in the global ring, then checks that
 * closing unlinks them from both and gives them their own copy of the value. The tests share the
 * fixture's state, whose teardown requires all memory to be returned.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/func.h"
#include "core/mem.h"
#include "core_fixture.h"

using FuncTest = CoreTest;

// Collects the open upvalues in link order, which the test below expects to run from the highest
// stack slot down.
static std::vector<Upval *> open_list(KezThread *T) {
  std::vector<Upval *> out;
  for (GcHeader *o = T->open_upvalues; o != nullptr; o = o->next) out.push_back(gco_upval(o));
  return out;
}

// Counts from the sentinel in the global state round to it again, so an empty ring gives 0. Each
// step also checks that the following node points back, the last one being compared with the
// sentinel.
static int ring_length(GlobalState *g) {
  int n = 0;
  for (Upval *u = g->open_upvalue_ring.u.open.ring_next; u != &g->open_upvalue_ring; u = u->u.open.ring_next) {
    EXPECT_EQ(u->u.open.ring_next->u.open.ring_prev, u) << "ring links agree";
    n++;
  }
  return n;
}

TEST_F(FuncTest, OpenUpvaluesAreSharedOrderedAndClosed) {
  stack_ensure(T, 8);
  Value *base = T->top;
  for (int i = 0; i < 6; i++) *T->top++ = number(100 + i);
  // A script closure anchors the upvalues, as a running function's would.
  ScriptClosure *c = func_new_script_closure(T, 4);
  Value cv;
  set_script_closure(&cv, c);
  push(cv);
  // Later counts are relative to this one, so the ring need not start empty.
  int ring_before = ring_length(G(T));

  // Slots are requested out of order and slot 4 twice, which must give three upvalues sorted as 4,
  // 2, 1.
  c->upvals[0] = func_find_upval(T, base + 1);
  c->upvals[1] = func_find_upval(T, base + 4);
  c->upvals[2] = func_find_upval(T, base + 2);
  c->upvals[3] = func_find_upval(T, base + 4);
  EXPECT_EQ(c->upvals[1], c->upvals[3]) << "one upvalue per slot";
  std::vector<Upval *> list = open_list(T);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->value_ref, base + 4);
  EXPECT_EQ(list[1]->value_ref, base + 2);
  EXPECT_EQ(list[2]->value_ref, base + 1);
  EXPECT_EQ(ring_length(G(T)), ring_before + 3);

  func_close_upvals(T, base + 5);  // above every open upvalue
  EXPECT_EQ(open_list(T).size(), 3u);

  // Writing through the open upvalue writes the stack slot.
  set_number(c->upvals[1]->value_ref, 42);
  EXPECT_EQ(val_number(base + 4), 42);

  // The level is inclusive: the upvalues at base + 4 and base + 2 close, while the one at base + 1
  // stays open.
  func_close_upvals(T, base + 2);
  list = open_list(T);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], c->upvals[0]);
  EXPECT_EQ(ring_length(G(T)), ring_before + 1);
  for (Upval *u : {c->upvals[1], c->upvals[2]}) {
    EXPECT_FALSE(upval_is_open(u));
    EXPECT_EQ(u->value_ref, &u->u.closed_value);
  }
  EXPECT_EQ(val_number(c->upvals[1]->value_ref), 42);
  EXPECT_EQ(val_number(c->upvals[2]->value_ref), 102);
  set_number(base + 4, -1);  // the closed value no longer follows the slot
  EXPECT_EQ(val_number(c->upvals[1]->value_ref), 42);

  // A slot whose upvalue was closed gets a new one.
  Upval *again = func_find_upval(T, base + 4);
  EXPECT_NE(again, c->upvals[1]);
  EXPECT_TRUE(upval_is_open(again));
  func_close_upvals(T, base);
  EXPECT_TRUE(open_list(T).empty());
  EXPECT_EQ(ring_length(G(T)), ring_before);
}

// Nothing anchors these objects, so each is examined before the next one is allocated.
TEST_F(FuncTest, ClosureRecords) {
  NativeClosure *n = func_new_native_closure(T, 3);
  Value v;
  set_native_closure(&v, n);
  EXPECT_EQ(v.tag, 0x66);
  EXPECT_EQ(n->upvalue_count, 3);
  ScriptClosure *s = func_new_script_closure(T, 2);
  set_script_closure(&v, s);
  EXPECT_EQ(v.tag, 0x46);
  EXPECT_EQ(s->proto, nullptr);
  EXPECT_EQ(s->upvals[0], nullptr);
  EXPECT_EQ(s->upvals[1], nullptr);
  Upval *u = func_new_upval(T);
  EXPECT_FALSE(upval_is_open(u));
  EXPECT_TRUE(val_is_nil(u->value_ref));
}

TEST_F(FuncTest, LocalNamesByInstruction) {
  Proto *p = func_new_proto(T);
  Value pv;
  set_gc(&pv, gco(p));
  push(pv);
  EXPECT_EQ(proto_size(p), sizeof(Proto));
  struct {
    const char *name;
    int start, end;
  } vars[] = {{"a", 0, 10}, {"gone", 1, 3}, {"b", 2, 10}, {"later", 6, 10}};
  p->local_vars = mem_new_vector<LocalVarInfo>(T, 4);
  p->local_var_count = 4;
  for (int i = 0; i < 4; i++) {
    p->local_vars[i].name = str_new_cstring(T, vars[i].name);
    p->local_vars[i].start_pc = vars[i].start;
    p->local_vars[i].end_pc = vars[i].end;
  }
  EXPECT_EQ(proto_size(p), sizeof(Proto) + 4 * sizeof(LocalVarInfo));
  // n counts from 1 over the variables live at pc, where start is inclusive and end exclusive. At
  // pc 2 the third is "b"; at pc 5 "gone" has ended, so "b" is the second.
  const struct {
    int n, pc;
    const char *name;  // nullptr: none
  } cases[] = {
      {1, 0, "a"},  {2, 0, nullptr}, {2, 1, "gone"}, {3, 2, "b"},      {2, 5, "b"},
      {3, 5, nullptr}, {3, 6, "later"}, {1, 10, nullptr}, {4, 2, nullptr},
  };
  for (auto &c : cases) {
    const char *got = func_local_name(p, c.n, c.pc);
    if (c.name == nullptr)
      EXPECT_EQ(got, nullptr) << c.n << "@" << c.pc;
    else
      EXPECT_STREQ(got, c.name) << c.n << "@" << c.pc;
  }
}
