// The debug interface of the host API: activation records, information
// about functions, local variables and hooks.
#include <cstring>

#include "core/func.h"
#include "core/text.h"
#include "core/tab.h"
#include "debug/dbg.h"
#include "runtime/call.h"

namespace {

// Answers the host's questions about active calls and functions. kez_getstack stores a frame in a
// KezDebugInfo, and kez_getinfo, kez_getlocal and kez_setlocal read it back, so it has to run
// first unless the function itself is passed on the stack. The record holds a pointer to the frame
// and is good only while that call is active. Values pass through the top of the thread's stack,
// while the hook settings live in the thread.
void fill_source(KezDebugInfo *info, const Value *f) {
  if (!val_is_script_closure(f)) {
    info->source = "=[C]";
    info->linedefined = -1;
    info->lastlinedefined = -1;
    info->what = "C";
  } else {
    const Proto *p = val_script_closure(f)->proto;
    info->source = p->source != nullptr ? str_bytes(p->source) : "=?";
    info->linedefined = p->line_defined;
    info->lastlinedefined = p->last_line_defined;
    info->what = info->linedefined == 0 ? "main" : "Kez";
  }
  text_chunkid(info->short_src, info->source, KEZ_CHUNK_ID_SIZE);
}

void fill_upvalues(KezDebugInfo *info, const Value *f) {
  if (val_is_script_closure(f)) {
    const ScriptClosure *cl = val_script_closure(f);
    info->nups = cl->upvalue_count;
    info->nparams = cl->proto->param_count;
    info->isvararg = static_cast<char>(cl->proto->is_vararg);
  } else {
    info->nups = val_is_native_closure(f) ? val_native_closure(f)->upvalue_count : 0;
    info->nparams = 0;
    info->isvararg = 1;
  }
}

void fill_name(KezThread *T, KezDebugInfo *info, KezCallFrame *frame) {
  const char *kind = nullptr;
  info->name = nullptr;
  // The name comes from the caller's current instruction, so the caller must be a script. After a
  // tail call the previous frame is not the one that made the call, and its instruction would give
  // a wrong name.
  if (frame != nullptr && !(frame->call_status & FRAME_TAIL) && frame->previous != nullptr &&
      frame_is_script(frame->previous))
    kind = dbg_function_name(T, frame->previous, &info->name);
  if (kind == nullptr) {
    info->namewhat = "";
    info->name = nullptr;
  } else {
    info->namewhat = kind;
  }
}

// Pushes a table whose keys are the lines that carry code, or nil.
void push_active_lines(KezThread *T, const Value *f) {
  if (!val_is_script_closure(f)) {
    set_nil(T->top);
    T->top++;
    return;
  }
  const Proto *p = val_script_closure(f)->proto;
  Table *t = tab_new(T);
  set_table(T->top, t);
  T->top++;  // anchored before it grows
  Value yes;
  set_boolean(&yes, 1);
  for (int i = 0; i < p->line_info_size; i++) tab_set_int(T, t, p->line_info[i], &yes);
}

// Slot and name of local n of a frame (n < 0: extra arguments).
const char *find_local(KezThread *T, KezCallFrame *f, int n, Value **slot) {
  const char *name = nullptr;
  Value *base;
  if (frame_is_script(f)) {
    const Proto *p = frame_script_closure(f)->proto;
    if (n < 0) {
      // The extra arguments stay between the function slot and base.
      int extra = static_cast<int>(f->u.script.base - f->function) - p->param_count - 1;
      // With 2 parameters and base at function + 6, extra is 3: n = -1 names function + 3, n = -3
      // names function + 5, and n = -4 is refused.
      if (n < -extra) return nullptr;  // not -n: n may be INT_MIN
      *slot = f->function + p->param_count + (-n);
      return "(*vararg)";
    }
    base = f->u.script.base;
    name = func_local_name(p, n, dbg_current_pc(f));
  } else {
    base = f->function + 1;
  }
  if (name == nullptr) {
    // The running frame's slots end at the thread's top, those of an outer frame at the function
    // slot of the next call. With 4 slots in between, an unnamed n from 1 to 4 is a temporary.
    Value *limit = f == T->frame ? T->top : f->next->function;
    if (limit - base >= n && n > 0)
      name = "(*temporary)";
    else
      return nullptr;
  }
  *slot = base + (n - 1);
  return name;
}

}  // namespace

int kez_getstack(KezThread *T, int level, KezDebugInfo *info) {
  if (level < 0) return 0;
  KezCallFrame *f = T->frame;
  for (; level > 0 && f != &T->base_frame; f = f->previous) level--;
  // base_frame is never reported. With two calls active, levels 0 and 1 succeed, and level 2
  // reaches base_frame and fails even though the count is down to 0.
  if (level == 0 && f != &T->base_frame) {
    info->frame = f;
    return 1;
  }
  return 0;
}

int kez_getinfo(KezThread *T, const char *what, KezDebugInfo *info) {
  KezCallFrame *frame = nullptr;
  Value func;
  if (*what == '>') {
    // With '>' the function is popped and frame stays null, so 'l' gives -1, 't' gives 0 and 'n'
    // finds no name.
    func = T->top[-1];
    T->top--;
    what++;
  } else {
    frame = info->frame;
    func = *frame->function;
  }
  Value described = func;  // what 'f' pushes
  if (!val_is_function(&func)) set_nil(&func);  // described as a native function
  int status = 1;
  for (const char *w = what; *w != '\0'; w++) {
    switch (*w) {
      case 'S':
        fill_source(info, &func);
        break;
      case 'l':
        info->currentline = frame != nullptr && frame_is_script(frame) ? dbg_current_line(frame) : -1;
        break;
      case 'u':
        fill_upvalues(info, &func);
        break;
      case 't':
        info->istailcall = frame != nullptr ? (frame->call_status & FRAME_TAIL) != 0 : 0;
        break;
      case 'n':
        fill_name(T, info, frame);
        break;
      case 'L':
      case 'f':
        break;
      default:
        // An unknown letter only changes the result; the remaining letters are still handled.
        status = 0;
        break;
    }
  }
  // These pushes wait until the loop is over, so their order does not depend on the order of the
  // letters: the function goes first and the table of lines ends on top.
  if (strchr(what, 'f') != nullptr) {
    *T->top = described;
    T->top++;
  }
  if (strchr(what, 'L') != nullptr) push_active_lines(T, &func);
  return status;
}

const char *kez_getlocal(KezThread *T, const KezDebugInfo *info, int n) {
  if (info == nullptr) {
    // A function value: only its parameters are active at instruction 0.
    const Value *f = T->top - 1;
    if (!val_is_script_closure(f)) return nullptr;
    // The function stays on the stack, and no value is pushed, since without a call there is none.
    return func_local_name(val_script_closure(f)->proto, n, 0);
  }
  Value *slot = nullptr;
  const char *name = find_local(T, info->frame, n, &slot);
  if (name != nullptr) {
    *T->top = *slot;
    T->top++;
  }
  return name;
}

const char *kez_setlocal(KezThread *T, const KezDebugInfo *info, int n) {
  Value *slot = nullptr;
  const char *name = find_local(T, info->frame, n, &slot);
  if (name != nullptr) *slot = T->top[-1];
  // The new value is popped even when no such local exists, so the stack effect is the same either
  // way.
  T->top--;
  return name;
}

int kez_sethook(KezThread *T, KezHook hook, int mask, int count) {
  // A missing hook or an empty mask turns off both, so a nonzero mask implies a hook.
  if (hook == nullptr || mask == 0) {
    hook = nullptr;
    mask = 0;
  }
  // The line hook compares against the position the script is at now.
  if (frame_is_script(T->frame)) T->old_pc = T->frame->u.script.saved_pc;
  T->hook = hook;
  T->base_hook_count = count;
  T->hook_count = count;
  T->hook_mask = static_cast<uint8_t>(mask);
  return 1;
}

KezHook kez_gethook(KezThread *T) { return T->hook; }

int kez_gethookmask(KezThread *T) { return T->hook_mask; }

int kez_gethookcount(KezThread *T) { return T->base_hook_count; }
