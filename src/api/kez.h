/*
 * kez.h - the host API of Kez.
 *
 * This header is the whole contract between the interpreter and native code
 * (the standard libraries, the console program, native modules and hosts
 * that embed Kez). It is plain C so that a module can be written in C or C++.
 *
 * Native code sees a window of the running thread's value stack. Index 1 is
 * the first argument of a native function, -1 is the top value, and the
 * pseudo-indices at and below KEZ_REGISTRY_INDEX name the registry and the
 * upvalues of the running native closure. The API checks nothing: callers
 * keep to the preconditions stated on each call (the auxiliary layer in
 * kezaux.h offers the checking wrappers).
 *
 * Unless its comment says otherwise, a call takes nothing from the stack,
 * leaves nothing on it and raises no error. "Raises" names the errors a call
 * may throw to the innermost protected call (kez_pcall, kez_resume); a call
 * that runs metamethods or other Kez code may raise any error that code
 * raises. A call that makes objects may raise a memory error, and the
 * collector step it may take may raise the error of a finalizer.
 *
 * Errors travel as C++ exceptions through native code. Native code written
 * in C must therefore keep unwind tables (the compiler default on Linux;
 * -funwind-tables or -fexceptions elsewhere), and must not hold resources
 * across a call that may raise. A C++ exception of the host's own that
 * leaves a native function or a continuation becomes a Kez error: a
 * std::exception is raised where Kez called the function, as "native
 * function raised an exception: " and its what(); any other is taken by the
 * nearest protected call as "native function raised an unknown exception".
 * Readers, writers, hooks, allocators and the panic function must not throw.
 */
#ifndef KEZ_H
#define KEZ_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

/* Marks what the library and the kez program export; the rest of Kez is
   hidden from the hosts and modules that link it. */
#if defined(__GNUC__) || defined(__clang__)
#define KEZ_API __attribute__((visibility("default")))
#else
#define KEZ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define KEZ_VERSION "Kez 5.2"
#define KEZ_RELEASE "Kez 5.2.2"
#define KEZ_VERSION_NUM 502
#define KEZ_COPYRIGHT "Copyright (C) 2026 The Kez developers"

/* The signature byte that opens every binary chunk ("\x1bKez"). */
#define KEZ_SIGNATURE "\x1bKez"

/* A call result count meaning "all results". */
#define KEZ_MULTIPLE_RESULTS (-1)

/* Minimum number of free slots a native function may use without asking. */
#define KEZ_MIN_STACK 20

/* Pseudo-indices. The bound keeps the registry and upvalues below any valid
   stack index: the largest stack has one million slots. */
#define KEZ_REGISTRY_INDEX (-1001000)
#define KEZ_UPVALUE_INDEX(n) (KEZ_REGISTRY_INDEX - (n))

/* Fixed integer keys of the registry. */
#define KEZ_REGISTRY_MAINTHREAD 1
#define KEZ_REGISTRY_GLOBALS 2

/* Status codes of protected calls, loads and resumes. */
#define KEZ_STATUS_OK 0
#define KEZ_STATUS_YIELD 1
#define KEZ_STATUS_RUNTIME_ERROR 2
#define KEZ_STATUS_SYNTAX_ERROR 3
#define KEZ_STATUS_MEMORY_ERROR 4
#define KEZ_STATUS_FINALIZER_ERROR 5
#define KEZ_STATUS_HANDLER_ERROR 6
#define KEZ_STATUS_FILE_ERROR 7 /* only from kezaux_loadfile */

/* Basic type codes. */
#define KEZ_TYPE_NONE (-1)
#define KEZ_TYPE_NIL 0
#define KEZ_TYPE_BOOLEAN 1
#define KEZ_TYPE_LIGHTUSERDATA 2
#define KEZ_TYPE_NUMBER 3
#define KEZ_TYPE_STRING 4
#define KEZ_TYPE_TABLE 5
#define KEZ_TYPE_FUNCTION 6
#define KEZ_TYPE_USERDATA 7
#define KEZ_TYPE_THREAD 8

/* Operators of kez_comparevalues. */
#define KEZ_COMPARE_EQ 0
#define KEZ_COMPARE_LT 1
#define KEZ_COMPARE_LE 2

/* Options of kez_collectgarbage. */
#define KEZ_GC_STOP 0
#define KEZ_GC_RESTART 1
#define KEZ_GC_COLLECT 2
#define KEZ_GC_COUNT 3
#define KEZ_GC_COUNTREMAINDER 4
#define KEZ_GC_STEP 5
#define KEZ_GC_SETPAUSE 6
#define KEZ_GC_SETSTEPMUL 7
#define KEZ_GC_SETMAJORINC 8
#define KEZ_GC_ISRUNNING 9
#define KEZ_GC_GENERATIONAL 10
#define KEZ_GC_INCREMENTAL 11

/* Events and masks of hooks. */
#define KEZ_HOOK_EVENT_CALL 0
#define KEZ_HOOK_EVENT_RETURN 1
#define KEZ_HOOK_EVENT_LINE 2
#define KEZ_HOOK_EVENT_COUNT 3
#define KEZ_HOOK_EVENT_TAILCALL 4
#define KEZ_HOOK_MASK_CALL (1 << KEZ_HOOK_EVENT_CALL)
#define KEZ_HOOK_MASK_RETURN (1 << KEZ_HOOK_EVENT_RETURN)
#define KEZ_HOOK_MASK_LINE (1 << KEZ_HOOK_EVENT_LINE)
#define KEZ_HOOK_MASK_COUNT (1 << KEZ_HOOK_EVENT_COUNT)

/* Size of KezDebugInfo.short_src, terminator included. */
#define KEZ_CHUNK_ID_SIZE 60

/* One interpreter thread (the main thread or a coroutine); every call takes
   the running one. */
typedef struct KezThread KezThread;
/* The private record of an active call, referenced from KezDebugInfo. */
typedef struct KezCallFrame KezCallFrame;

/* A native function or continuation: it works on its stack window and
   returns how many results it left on top of it. */
typedef int (*KezNativeFunction)(KezThread *T);

/* Supplies chunk text: returns the next block and stores its size, or
   returns NULL (or a size of 0) at the end. The block must stay unchanged
   until the next call. */
typedef const char *(*KezReader)(KezThread *T, void *data, size_t *size);

/* Receives dumped bytes; returns 0 to go on, anything else to stop. */
typedef int (*KezWriter)(KezThread *T, const void *bytes, size_t size, void *data);

/* The memory function of a state: new_size 0 frees block and returns NULL;
   otherwise returns the resized (or new, when block is NULL) block, or NULL
   on failure. When block is NULL, old_size carries the kind of object being
   made (a type code) or 0, never a size. */
typedef void *(*KezAllocator)(void *data, void *block, size_t old_size,
                              size_t new_size);

/* Introspection record filled by kez_getstack and kez_getinfo. */
typedef struct KezDebugInfo {
  int event;                 /* hook event being reported */
  const char *name;          /* 'n': a name for the function, or NULL */
  const char *namewhat;      /* 'n': "global", "local", "method", "field",
                                "upvalue", "constant", "for iterator",
                                "metamethod" or "" */
  const char *what;          /* 'S': "Kez", "main" or "C" */
  const char *source;        /* 'S': chunk name */
  int currentline;           /* 'l': current line, or -1 */
  int linedefined;           /* 'S' */
  int lastlinedefined;       /* 'S' */
  unsigned char nups;        /* 'u': number of upvalues */
  unsigned char nparams;     /* 'u': number of fixed parameters */
  char isvararg;             /* 'u' */
  char istailcall;           /* 't' */
  char short_src[KEZ_CHUNK_ID_SIZE]; /* 'S': printable chunk name */
  KezCallFrame *frame;       /* private to the core */
} KezDebugInfo;

/* A hook: called with the thread and a record whose event, currentline
   and frame are set. It may call kez_error; it must not throw otherwise. */
typedef void (*KezHook)(KezThread *T, KezDebugInfo *info);

/* ---- States and threads ---- */

/* Creates a new state with the given allocator (NULL: the core's own
   small-block pool, as kezaux_makestate uses); returns its main thread
   with an empty stack, or NULL when memory is short. */
KEZ_API KezThread *kez_makestate(KezAllocator allocator, void *data);
/* Destroys the state of any of its threads: runs pending finalizers
   (dropping their errors) and frees every object. */
KEZ_API void kez_closestate(KezThread *T);
/* Pushes a new coroutine thread of the same state and returns it. Raises:
   memory. */
KEZ_API KezThread *kez_makethread(KezThread *T);
/* Sets the function called (before the process aborts) when an error has
   no protected call to catch it; returns the previous one. */
KEZ_API KezNativeFunction kez_setpanic(KezThread *T, KezNativeFunction panic);
/* Address of the core's version number (502); the same for NULL and for any
   thread of a state made by this core. */
KEZ_API const double *kez_versionnumber(KezThread *T);

/* ---- Stack ---- */

/* Converts a relative index into the positive index of the same slot;
   positive and pseudo-indices come back unchanged. */
KEZ_API int kez_absoluteindex(KezThread *T, int index);
/* Number of values in the window. */
KEZ_API int kez_topindex(KezThread *T);
/* index >= 0: sets the number of values (new slots are nil); index < 0:
   drops -index - 1 values. */
KEZ_API void kez_settopindex(KezThread *T, int index);
/* Pushes a copy of the value at index (nil for an index without a value). */
KEZ_API void kez_pushcopy(KezThread *T, int index);
/* Removes the value at index, shifting the values above it down. */
KEZ_API void kez_remove(KezThread *T, int index);
/* Moves the top value into index, shifting the values from there up. */
KEZ_API void kez_insert(KezThread *T, int index);
/* Pops the top value into index. */
KEZ_API void kez_replace(KezThread *T, int index);
/* Copies the value at from into to; the top is unchanged. */
KEZ_API void kez_copyslot(KezThread *T, int from, int to);
/* Makes room for n more values; returns 0 when that is impossible (never
   raises). */
KEZ_API int kez_ensurestack(KezThread *T, int n);
/* Pops n values from one thread and pushes them on another of the same
   state, in the same order; the target must have room. */
KEZ_API void kez_movevalues(KezThread *from, KezThread *to, int n);

/* ---- Type queries ---- */

/* Basic type at index, KEZ_TYPE_NONE for an index that names no value. */
KEZ_API int kez_type(KezThread *T, int index);
/* Name of a type code ("no value" for KEZ_TYPE_NONE). */
KEZ_API const char *kez_nameoftype(KezThread *T, int type);
/* 1 for a native function or native closure. */
KEZ_API int kez_isnativefunction(KezThread *T, int index);
/* 1 for numbers and for strings that convert to numbers. */
KEZ_API int kez_isnumeric(KezThread *T, int index);
/* 1 for strings and numbers. */
KEZ_API int kez_isstringlike(KezThread *T, int index);
/* 1 when both indices hold values that are raw-equal. */
KEZ_API int kez_rawequal(KezThread *T, int index1, int index2);
/* Compares with metamethods by KEZ_COMPARE_EQ, KEZ_COMPARE_LT or
   KEZ_COMPARE_LE; 0 for a missing value or another operator. Raises:
   metamethods, "attempt to compare". */
KEZ_API int kez_comparevalues(KezThread *T, int index1, int index2, int op);

/* ---- Conversions ---- */

/* The number at index (strings convert); 0 and *ok = 0 on failure. ok may
   be NULL. */
KEZ_API double kez_tonumber(KezThread *T, int index, int *ok);
/* As kez_tonumber, truncated toward zero. */
KEZ_API int64_t kez_tointeger(KezThread *T, int index, int *ok);
/* As kez_tonumber, rounded to nearest, modulo 2^32. */
KEZ_API uint32_t kez_touint32(KezThread *T, int index, int *ok);
/* Truthiness: 0 for nil, false and no value. */
KEZ_API int kez_toboolean(KezThread *T, int index);
/* Text of a string, or of a number after converting the slot in place;
   NULL for other types. length may be NULL. Raises: memory (numbers). */
KEZ_API const char *kez_tostring(KezThread *T, int index, size_t *length);
/* Raw length: bytes of a string or userdata, border of a table, else 0. */
KEZ_API size_t kez_rawlen(KezThread *T, int index);
/* Block of a full userdata or pointer of a light userdata, else NULL. */
KEZ_API void *kez_touserdata(KezThread *T, int index);
/* The thread at index, else NULL. */
KEZ_API KezThread *kez_tothread(KezThread *T, int index);
/* Identity address of a reference value (for "%p"), or NULL. */
KEZ_API const void *kez_toaddress(KezThread *T, int index);

/* ---- Pushing ---- */

/* Each pushes one value. */
KEZ_API void kez_pushnil(KezThread *T);
KEZ_API void kez_pushnumber(KezThread *T, double n);
KEZ_API void kez_pushinteger(KezThread *T, int64_t n);
KEZ_API void kez_pushuint32(KezThread *T, uint32_t n);
/* Pushes a string of exactly those bytes; returns its internal copy.
   Raises: memory. */
KEZ_API const char *kez_pushbytes(KezThread *T, const char *bytes, size_t length);
/* Pushes a zero-terminated text (NULL pushes nil); returns its internal
   copy. Raises: memory. */
KEZ_API const char *kez_pushstring(KezThread *T, const char *text);
/* Pushes a formatted string (%s %c %d %f %p %% only) and returns it.
   Raises: memory. */
KEZ_API const char *kez_pushfstringv(KezThread *T, const char *format, va_list args);
KEZ_API const char *kez_pushfstring(KezThread *T, const char *format, ...);
/* Pushes a native function; with n > 0, pops n values as its upvalues.
   Raises: memory (n > 0). */
KEZ_API void kez_pushnativeclosure(KezThread *T, KezNativeFunction f, int n);
/* Pushes true for any b other than 0, else false. */
KEZ_API void kez_pushboolean(KezThread *T, int b);
KEZ_API void kez_pushlightuserdata(KezThread *T, void *p);
/* Pushes the running thread; returns 1 when it is the main thread. */
KEZ_API int kez_pushthread(KezThread *T);

/* ---- Tables, metatables and user values ---- */

/* Pushes globals[name]. Raises: memory, metamethods. */
KEZ_API void kez_readglobal(KezThread *T, const char *name);
/* Pops a value into globals[name]. Raises: memory, metamethods. */
KEZ_API void kez_writeglobal(KezThread *T, const char *name);
/* Replaces the key on top by t[key], t at index. Raises: metamethods,
   "attempt to index". */
KEZ_API void kez_getindexed(KezThread *T, int index);
/* t[key] = value with key below value on top; pops both. Raises: memory,
   metamethods, "attempt to index", "table index is nil" or "... is NaN". */
KEZ_API void kez_setindexed(KezThread *T, int index);
/* Pushes t[name]. Raises: memory, metamethods, "attempt to index". */
KEZ_API void kez_getnamedfield(KezThread *T, int index, const char *name);
/* Pops a value into t[name]. Raises: memory, metamethods, "attempt to
   index". */
KEZ_API void kez_setnamedfield(KezThread *T, int index, const char *name);
/* Replaces the key on top by the raw t[key]; t must be a table. */
KEZ_API void kez_rawget(KezThread *T, int index);
/* Pushes the raw t[n]; t must be a table. */
KEZ_API void kez_rawgetindex(KezThread *T, int index, int n);
/* Raw t[key] = value with key below value on top; pops both. Raises:
   memory, "table index is nil" or "table index is NaN". */
KEZ_API void kez_rawset(KezThread *T, int index);
/* Pops a value into raw t[n]. Raises: memory. */
KEZ_API void kez_rawsetindex(KezThread *T, int index, int n);
/* Pushes a new table pre-sized for narray and nhash entries. Raises:
   memory. */
KEZ_API void kez_maketable(KezThread *T, int narray, int nhash);
/* Pushes the metatable of the value and returns 1, or pushes nothing and
   returns 0. */
KEZ_API int kez_getmetatable(KezThread *T, int index);
/* Pops a table or nil and makes it the value's metatable (for other types
   than table and userdata, that of the whole type); returns 1. */
KEZ_API int kez_setmetatable(KezThread *T, int index);
/* Pushes the user value of the full userdata at index, or nil. */
KEZ_API void kez_getuservalue(KezThread *T, int index);
/* Pops a table or nil into the user value of the full userdata. */
KEZ_API void kez_setuservalue(KezThread *T, int index);

/* ---- Calls ---- */

/* Pops the function and the nargs arguments above it; pushes nresults
   results (all for KEZ_MULTIPLE_RESULTS). A continuation, when given and the
   thread can yield, is called in place of returning after a yield. Raises:
   whatever the call raises. */
KEZ_API void kez_call(KezThread *T, int nargs, int nresults, int context,
                      KezNativeFunction continuation);
/* Protected form of kez_call: returns a status; on error pops the function
   and arguments and pushes one error object (passed through the handler at
   index handler, 0 for none). Never raises; after a yield the continuation
   gets the status instead (kez_getcontext). */
KEZ_API int kez_pcall(KezThread *T, int nargs, int nresults, int handler, int context,
                      KezNativeFunction continuation);
/* The status recorded for the running continuation (KEZ_STATUS_OK outside
   one); stores its context when context is not NULL. */
KEZ_API int kez_getcontext(KezThread *T, int *context);

/* ---- Loading and dumping ---- */

/* Loads a chunk (text or binary) and pushes it as a function, or pushes an
   error message; mode is "b", "t", "bt" or NULL for both. Returns a status
   (never raises). */
KEZ_API int kez_load(KezThread *T, KezReader reader, void *data, const char *chunkname,
                     const char *mode);
/* Dumps the script function on top (left there); returns the writer's
   failure or 0; 1 when the value is not a script function. Raises: memory. */
KEZ_API int kez_dump(KezThread *T, KezWriter writer, void *data);

/* ---- Coroutines ---- */

/* Starts or continues co with the nargs values on top of its stack (the
   body below them on a first resume). Returns KEZ_STATUS_YIELD or
   KEZ_STATUS_OK with the yielded or returned values on co's stack, or an
   error status with the error object on top of co. Never raises. */
KEZ_API int kez_resume(KezThread *co, KezThread *from, int nargs);
/* Yields the top count values. A native function must return its result at
   once (return kez_yield(...)): when it was called straight from script code
   it may return to let the interpreter suspend the coroutine; otherwise it
   does not return. Raises: "attempt to yield from outside a coroutine",
   "attempt to yield across a C-call boundary". */
KEZ_API int kez_yield(KezThread *T, int count, int context, KezNativeFunction continuation);
/* The thread's status: KEZ_STATUS_OK, KEZ_STATUS_YIELD or the error that
   ended it. */
KEZ_API int kez_status(KezThread *T);

/* ---- Miscellaneous ---- */

/* Controls the collector by one of the KEZ_GC_ options; returns the
   option's result, -1 for an unknown option. Raises: finalizers (steps and
   collections). */
KEZ_API int kez_collectgarbage(KezThread *T, int option, int data);
/* Raises the value on top as an error (after the handler of the innermost
   protected call); never returns. */
KEZ_API int kez_error(KezThread *T);
/* Table traversal with the key on top: pops it, pushes the next key and
   value and returns 1, or returns 0 at the end. Raises: "invalid key to
   'next'". */
KEZ_API int kez_next(KezThread *T, int index);
/* Pops the top n values and pushes their concatenation ("" for n = 0).
   Raises: memory, metamethods, "attempt to concatenate". */
KEZ_API void kez_concat(KezThread *T, int n);
/* Pushes the length of the value at index (with "__len"). Raises:
   metamethods, "attempt to get length". */
KEZ_API void kez_len(KezThread *T, int index);
/* Pushes a new full userdata of size bytes and returns its block. Raises:
   memory. */
KEZ_API void *kez_makeuserdata(KezThread *T, size_t size);
/* Pushes upvalue n of the function at index and returns its name ("" for
   native closures), or pushes nothing and returns NULL. */
KEZ_API const char *kez_getupvalue(KezThread *T, int funcindex, int n);
/* Pops a value into upvalue n and returns its name, or pops nothing and
   returns NULL when there is no such upvalue. */
KEZ_API const char *kez_setupvalue(KezThread *T, int funcindex, int n);
/* Identity of upvalue n (which must exist) of the function at index. */
KEZ_API void *kez_upvalueid(KezThread *T, int funcindex, int n);
/* Makes upvalue n1 of script closure f1 refer to upvalue n2 of script
   closure f2. */
KEZ_API void kez_upvaluejoin(KezThread *T, int f1, int n1, int f2, int n2);

/* ---- Debug interface ---- */

/* Fills info->frame for the call at level (0: the running function);
   returns 0 when there is no such level. */
KEZ_API int kez_getstack(KezThread *T, int level, KezDebugInfo *info);
/* Fills the fields that what selects ("nSltu"; "f" pushes the function, "L"
   its active lines). A leading '>' pops the function to describe from the
   top instead. Returns 0 for an unknown option. Raises: memory ("L"). */
KEZ_API int kez_getinfo(KezThread *T, const char *what, KezDebugInfo *info);
/* Pushes local n of the call in info and returns its name, or pushes
   nothing and returns NULL; with info NULL names parameter n of the
   function on top, pushing nothing. */
KEZ_API const char *kez_getlocal(KezThread *T, const KezDebugInfo *info, int n);
/* Pops a value into local n of the call in info and returns its name, or
   NULL (the value is popped either way). */
KEZ_API const char *kez_setlocal(KezThread *T, const KezDebugInfo *info, int n);
/* Sets the thread's hook for the events in mask (KEZ_HOOK_MASK_ bits; with
   count the count event); a NULL hook or 0 mask turns it off. Returns 1. */
KEZ_API int kez_sethook(KezThread *T, KezHook hook, int mask, int count);
/* The thread's hook, its mask and its count. */
KEZ_API KezHook kez_gethook(KezThread *T);
KEZ_API int kez_gethookmask(KezThread *T);
KEZ_API int kez_gethookcount(KezThread *T);

/* ---- Conveniences ---- */

#define kez_pop(T, n) kez_settopindex(T, -(n)-1)
#define kez_pushnativefunction(T, f) kez_pushnativeclosure(T, (f), 0)
#define kez_isfunction(T, n) (kez_type(T, (n)) == KEZ_TYPE_FUNCTION)
#define kez_istable(T, n) (kez_type(T, (n)) == KEZ_TYPE_TABLE)
#define kez_isnil(T, n) (kez_type(T, (n)) == KEZ_TYPE_NIL)
#define kez_isnone(T, n) (kez_type(T, (n)) == KEZ_TYPE_NONE)
#define kez_isnoneornil(T, n) (kez_type(T, (n)) <= 0)
#define kez_pushliteral(T, s) kez_pushbytes(T, "" s, sizeof(s) - 1)
#define kez_pushglobaltable(T) kez_rawgetindex(T, KEZ_REGISTRY_INDEX, KEZ_REGISTRY_GLOBALS)

#ifdef __cplusplus
}
#endif

#endif
