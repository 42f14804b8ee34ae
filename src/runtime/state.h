// Universes (GlobalState), threads and call frames.
//
// A state is one GlobalState shared by the main thread and every coroutine
// of the universe. Each thread owns a value stack that grows and shrinks and
// a doubly linked list of CallFrames, one per active call; returned frames
// are kept for reuse.
#ifndef KEZ_RUNTIME_STATE_H
#define KEZ_RUNTIME_STATE_H

#include "core/buffer.h"
#include "core/object.h"

// Stack limits. MAX_STACK bounds script recursion; the error size leaves
// 200 slots for the message handler while "stack overflow" is reported.
constexpr int BASIC_STACK_SIZE = 2 * KEZ_MIN_STACK;
constexpr int EXTRA_STACK = 5;
constexpr int MAX_STACK = 1000000;
constexpr int ERROR_STACK_SIZE = MAX_STACK + 200;

// Nested native calls (and parser levels): "C stack overflow" at 200; from
// 225 on the error handling itself is given up.
constexpr int MAX_NATIVE_CALLS = 200;
constexpr int MAX_NATIVE_CALLS_HARD = 225;

// KezCallFrame.call_status bits.
constexpr uint8_t FRAME_SCRIPT = 1;
constexpr uint8_t FRAME_HOOKED = 2;
constexpr uint8_t FRAME_REENTRY = 4;
constexpr uint8_t FRAME_YIELDED = 8;
constexpr uint8_t FRAME_YIELDABLE_PCALL = 16;
constexpr uint8_t FRAME_ERROR_STATUS = 32;
constexpr uint8_t FRAME_TAIL = 64;
constexpr uint8_t FRAME_HOOK_YIELDED = 128;

// Metamethod events, in fixed order. Events up to EVENT_EQ use the absence
// cache of tables; EVENT_ADD .. EVENT_UNM map onto ARITH_ codes (e - 6).
enum Event {
  EVENT_INDEX,
  EVENT_NEWINDEX,
  EVENT_GC,
  EVENT_MODE,
  EVENT_LEN,
  EVENT_EQ,
  EVENT_ADD,
  EVENT_SUB,
  EVENT_MUL,
  EVENT_DIV,
  EVENT_MOD,
  EVENT_POW,
  EVENT_UNM,
  EVENT_LT,
  EVENT_LE,
  EVENT_CONCAT,
  EVENT_CALL,
  EVENT_COUNT_ /* number of events */
};

// Garbage collector phases (GlobalState.gc_phase).
constexpr uint8_t GC_PROPAGATE = 0;
constexpr uint8_t GC_ATOMIC = 1;
constexpr uint8_t GC_SWEEP_STRINGS = 2;
constexpr uint8_t GC_SWEEP_FINALIZABLE = 3;
constexpr uint8_t GC_SWEEP = 4;
constexpr uint8_t GC_PAUSE = 5;

// GlobalState.gc_kind.
constexpr uint8_t GC_KIND_NORMAL = 0;
constexpr uint8_t GC_KIND_EMERGENCY = 1;
constexpr uint8_t GC_KIND_GENERATIONAL = 2;

// The buckets and, in the same block after them, a 16-bit filter per
// bucket (see str_filter_bit).
struct StringTable {
  GcHeader **buckets;
  uint16_t *filters;
  uint32_t count;
  int32_t size;
};

// The innermost protected run of a thread. The non-local exit is a C++
// exception (see runtime/call.h) caught where the run started; the status
// travels in this record.
struct RecoveryPoint {
  RecoveryPoint *previous;
  volatile int status;
};

struct KezCallFrame {
  Value *function;
  Value *top;
  KezCallFrame *previous;
  KezCallFrame *next;
  int16_t expected_results;
  uint8_t call_status;
  ptrdiff_t extra;
  union {
    struct {  // script functions
      Value *base;
      const Instruction *saved_pc;
      ScriptClosure *closure;  // the function's closure, for the loop
      const Value *constants;  // its prototype's, so a return reloads them at once
    } script;
    struct {  // native functions
      int context;
      KezNativeFunction continuation;
      ptrdiff_t saved_error_handler;
      uint8_t saved_hooks_allowed;
      uint8_t continuation_status;
    } native;
  } u;
};
inline bool frame_is_script(const KezCallFrame *f) { return (f->call_status & FRAME_SCRIPT) != 0; }

// The pattern matcher's character classes (corelib/pattern.cpp): a bit
// mask per byte, taken from the C library's tests for the locale named.
struct CharClassCache {
  uint16_t mask[256];
  char locale[64];
  bool valid;
};

struct GlobalState {
  KezAllocator allocator;
  void *allocator_data;
  size_t total_bytes;
  ptrdiff_t gc_debt;
  size_t traversed_bytes;
  size_t estimate;
  StringTable string_table;
  Value registry;
  uint32_t hash_seed;
  uint8_t current_white;
  uint8_t gc_phase;
  uint8_t gc_kind;
  uint8_t gc_running;
  int32_t string_sweep_position;
  GcHeader *all_objects;
  GcHeader *finalizable_objects;
  GcHeader **sweep_position;
  GcHeader **finalizable_sweep_position;
  GcHeader *gray;
  GcHeader *gray_again;
  GcHeader *weak_values;
  GcHeader *ephemerons;
  GcHeader *all_weak;
  GcHeader *to_be_finalized;
  Upval open_upvalue_ring;
  ScratchBuffer concat_buffer;
  int32_t pause;
  int32_t major_increment;
  int32_t step_multiplier;
  KezNativeFunction panic;
  KezThread *main_thread;
  const double *version;
  String *memory_error_message;
  // "__tostring", fixed: asked for by every conversion of a value to text.
  String *tostring_name;
  String *event_names[EVENT_COUNT_];
  Table *basic_metatables[9];
  CharClassCache char_classes;
  // The one-byte strings met so far, fixed: scanners make one per
  // character (s:sub(i, i)), and these need no hashing or chain walk.
  String *single_bytes[256];
};

struct KezThread {
  KEZ_GC_HEADER;
  uint8_t status;
  Value *top;
  GlobalState *global;
  KezCallFrame *frame;
  const Instruction *old_pc;
  Value *stack_last;
  Value *stack;
  int32_t stack_size;
  uint16_t nonyieldable_count;
  uint16_t native_call_count;
  // native_call_count of the interpreter loop that the current resume
  // runs directly: a yield made at this count by a native function that
  // this loop called can return to the loop instead of unwinding.
  uint16_t resume_native_calls;
  uint8_t hook_mask;
  uint8_t hooks_allowed;
  int32_t base_hook_count;
  int32_t hook_count;
  KezHook hook;
  GcHeader *open_upvalues;
  GcHeader *gray_link;
  RecoveryPoint *recovery;
  ptrdiff_t error_handler;
  KezCallFrame base_frame;
};

inline GlobalState *G(KezThread *T) { return T->global; }

// ---- thread stacks (runtime/stack.cpp) ----
// Stack positions survive reallocation; addresses do not.
inline ptrdiff_t stack_save(KezThread *T, const Value *p) { return p - T->stack; }
inline Value *stack_restore(KezThread *T, ptrdiff_t n) { return T->stack + n; }
// Stack room: grows when fewer than n + 1 usable slots are free.
void stack_grow(KezThread *T, int n);
void stack_resize(KezThread *T, int new_size);
void stack_shrink(KezThread *T);
inline void stack_ensure(KezThread *T, int n) {
  if (T->stack_last - T->top <= n) stack_grow(T, n);
}
// Gives a fresh thread its first stack of BASIC_STACK_SIZE slots and its
// base frame, allocating through another thread of the same state.
void stack_init(KezThread *T, KezThread *allocating);
void stack_free(KezThread *T);

// The current function of a frame as a script closure (FRAME_SCRIPT set).
inline ScriptClosure *frame_script_closure(const KezCallFrame *f) { return val_script_closure(f->function); }

// Pushing helpers for core code; callers have checked room on the stack.
inline void state_push(KezThread *T, const Value *v) { *T->top++ = *v; }

// The core's version number; every state stores its address.
extern const double STATE_VERSION_NUMBER;

// ---- operations (runtime/state.cpp) ----
void state_setdebt(GlobalState *g, ptrdiff_t debt);
KezCallFrame *state_extendframes(KezThread *T);
void state_freeframes(KezThread *T);
void state_freethread(KezThread *owner, KezThread *victim);

#endif
