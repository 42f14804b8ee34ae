// Thread stacks: the first stack and its base frame, growing, moving,
// shrinking and freeing.
#include <cstdint>

#include "core/mem.h"
#include "runtime/call.h"
#include "runtime/error.h"

namespace {

inline Value *moved(Value *p, Value *old_stack, Value *new_stack) {
  return new_stack + (p - old_stack);
}

// Every pointer into the stack follows it to its new place.
void correct_stack(KezThread *T, Value *old_stack) {
  Value *s = T->stack;
  T->top = moved(T->top, old_stack, s);
  for (GcHeader *o = T->open_upvalues; o != nullptr; o = o->next) {
    Upval *uv = gco_upval(o);
    uv->value_ref = moved(uv->value_ref, old_stack, s);
  }
  for (KezCallFrame *f = T->frame; f != nullptr; f = f->previous) {
    f->top = moved(f->top, old_stack, s);
    f->function = moved(f->function, old_stack, s);
    if (frame_is_script(f)) f->u.script.base = moved(f->u.script.base, old_stack, s);
  }
}

// Slots the live frames may touch, counting the topmost one.
int stack_in_use(KezThread *T) {
  Value *limit = T->top;
  for (KezCallFrame *f = T->frame; f != nullptr; f = f->previous)
    if (limit < f->top) limit = f->top;
  return static_cast<int>(limit - T->stack) + 1;
}

}  // namespace

void stack_resize(KezThread *T, int new_size) {
  Value *old_stack = T->stack;
  int old_size = T->stack_size;
  kez_assert(new_size <= MAX_STACK || new_size == ERROR_STACK_SIZE);
  // On failure this throws and the old array stays in place.
  T->stack = mem_resize<Value>(T, old_stack, static_cast<size_t>(old_size),
                               static_cast<size_t>(new_size));
  for (int i = old_size; i < new_size; i++) set_nil(T->stack + i);
  T->stack_size = new_size;
  T->stack_last = T->stack + new_size - EXTRA_STACK;
  correct_stack(T, old_stack);
}

void stack_grow(KezThread *T, int n) {
  int size = T->stack_size;
  // Already at the error size: the overflow report itself overflowed.
  if (size > MAX_STACK) call_throw(T, KEZ_STATUS_HANDLER_ERROR);
  int64_t needed = static_cast<int64_t>(T->top - T->stack) + n + EXTRA_STACK;
  int64_t new_size = 2 * static_cast<int64_t>(size);
  if (new_size > MAX_STACK) new_size = MAX_STACK;
  if (new_size < needed) new_size = needed;
  if (new_size > MAX_STACK) {
    stack_resize(T, ERROR_STACK_SIZE);
    error_runtime(T, "stack overflow");
  }
  stack_resize(T, static_cast<int>(new_size));
}

void stack_shrink(KezThread *T) {
  int in_use = stack_in_use(T);
  if (in_use > MAX_STACK) return;  // an overflow is still being handled
  int good_size = in_use + in_use / 8 + 2 * EXTRA_STACK;
  if (good_size > MAX_STACK) good_size = MAX_STACK;
  if (good_size < T->stack_size) stack_resize(T, good_size);
}

void stack_init(KezThread *T, KezThread *allocating) {
  T->stack = mem_new_vector<Value>(allocating, BASIC_STACK_SIZE);
  T->stack_size = BASIC_STACK_SIZE;
  for (int i = 0; i < BASIC_STACK_SIZE; i++) set_nil(T->stack + i);
  T->top = T->stack;
  T->stack_last = T->stack + BASIC_STACK_SIZE - EXTRA_STACK;
  KezCallFrame *f = &T->base_frame;
  f->previous = f->next = nullptr;
  f->call_status = 0;
  f->expected_results = 0;
  f->extra = 0;
  f->function = T->top;
  set_nil(T->top);
  T->top++;
  f->top = T->top + KEZ_MIN_STACK;
  T->frame = f;
}

void stack_free(KezThread *T) {
  if (T->stack == nullptr) return;
  T->frame = &T->base_frame;
  state_freeframes(T);
  mem_free_vector(T, T->stack, static_cast<size_t>(T->stack_size));
  T->stack = nullptr;
  T->stack_size = 0;
}
