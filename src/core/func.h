// Prototypes, script and native closures, and upvalues.
#ifndef KEZ_CORE_FUNC_H
#define KEZ_CORE_FUNC_H

#include "core/object.h"

NativeClosure *func_new_native_closure(KezThread *T, int n);
ScriptClosure *func_new_script_closure(KezThread *T, int n);
Upval *func_new_upval(KezThread *T);
Upval *func_find_upval(KezThread *T, Value *slot);
void func_close_upvals(KezThread *T, Value *level);
void func_free_upval(KezThread *T, Upval *uv);
Proto *func_new_proto(KezThread *T);
void func_free_proto(KezThread *T, Proto *p);
const char *func_local_name(const Proto *p, int n, int pc);
// Builds (or reuses from the prototype's cache) the closure for a CLOSURE
// instruction and stores it in ra.
void func_make_closure(KezThread *T, Proto *p, Upval **enclosing, Value *base, Value *ra);
size_t proto_size(const Proto *p);

#endif
