// Prototypes, script and native closures, and upvalues.
#ifndef KEZ_CORE_FUNC_H
#define KEZ_CORE_FUNC_H

#include "core/object.h"

NativeClosure *func_new_native_closure(Thread *T, int n);
ScriptClosure *func_new_script_closure(Thread *T, int n);
Upval *func_new_upval(Thread *T);
Upval *func_find_upval(Thread *T, Value *slot);
void func_close_upvals(Thread *T, Value *level);
void func_free_upval(Thread *T, Upval *uv);
Proto *func_new_proto(Thread *T);
void func_free_proto(Thread *T, Proto *p);
const char *func_local_name(const Proto *p, int n, int pc);
// Builds (or reuses from the prototype's cache) the closure for a CLOSURE
// instruction and stores it in ra.
void func_make_closure(Thread *T, Proto *p, Upval **enclosing, Value *base, Value *ra);
size_t proto_size(const Proto *p);

#endif
