/*
 * kez.h - the host API of Kez.
 *
 * This header is the whole contract between the interpreter and native code
 * (the standard libraries, the console program, native modules and hosts
 * that embed Kez). It is plain C so that a module can be written in C or C++.
 *
 * Native code sees a window of the running thread's value stack. Index 1 is
 * the first argument of a native function, -1 is the top value, and the
 * pseudo-indices at and below REGISTRY_INDEX name the registry and the
 * upvalues of the running native closure. The API checks nothing: callers
 * keep to the preconditions stated on each call (the auxiliary layer in
 * kezaux.h offers the checking wrappers).
 */
#ifndef KEZ_H
#define KEZ_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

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
#define MULTIPLE_RESULTS (-1)

/* Minimum number of free slots a native function may use without asking. */
#define MIN_STACK 20

/* Pseudo-indices. The bound keeps the registry and upvalues below any valid
   stack index: the largest stack has MAX_STACK (one million) slots. */
#define REGISTRY_INDEX (-1001000)
#define KEZ_UPVALUE_INDEX(n) (REGISTRY_INDEX - (n))

/* Fixed integer keys of the registry. */
#define REGISTRY_MAINTHREAD 1
#define REGISTRY_GLOBALS 2

/* Status codes of protected calls, loads and resumes. */
#define STATUS_OK 0
#define STATUS_YIELD 1
#define STATUS_RUNTIME_ERROR 2
#define STATUS_SYNTAX_ERROR 3
#define STATUS_MEMORY_ERROR 4
#define STATUS_FINALIZER_ERROR 5
#define STATUS_HANDLER_ERROR 6
#define STATUS_FILE_ERROR 7 /* only from kezaux_loadfile */

/* Basic type codes. */
#define TYPE_NONE (-1)
#define TYPE_NIL 0
#define TYPE_BOOLEAN 1
#define TYPE_LIGHTUSERDATA 2
#define TYPE_NUMBER 3
#define TYPE_STRING 4
#define TYPE_TABLE 5
#define TYPE_FUNCTION 6
#define TYPE_USERDATA 7
#define TYPE_THREAD 8

/* Operators of kez_comparevalues. */
#define COMPARE_EQ 0
#define COMPARE_LT 1
#define COMPARE_LE 2

/* Options of kez_collectgarbage. */
#define GC_STOP 0
#define GC_RESTART 1
#define GC_COLLECT 2
#define GC_COUNT 3
#define GC_COUNTREMAINDER 4
#define GC_STEP 5
#define GC_SETPAUSE 6
#define GC_SETSTEPMUL 7
#define GC_SETMAJORINC 8
#define GC_ISRUNNING 9
#define GC_GENERATIONAL 10
#define GC_INCREMENTAL 11

/* Hook events and masks. */
#define HOOK_EVENT_CALL 0
#define HOOK_EVENT_RETURN 1
#define HOOK_EVENT_LINE 2
#define HOOK_EVENT_COUNT 3
#define HOOK_EVENT_TAILCALL 4
#define HOOK_MASK_CALL (1 << HOOK_EVENT_CALL)
#define HOOK_MASK_RETURN (1 << HOOK_EVENT_RETURN)
#define HOOK_MASK_LINE (1 << HOOK_EVENT_LINE)
#define HOOK_MASK_COUNT (1 << HOOK_EVENT_COUNT)

/* Size of DebugInfo.short_src, terminator included. */
#define CHUNK_ID_SIZE 60

/* One interpreter thread (the main thread or a coroutine); every call takes
   the running one. */
typedef struct Thread Thread;
/* The private record of an active call, referenced from DebugInfo. */
typedef struct CallFrame CallFrame;

/* A native function or continuation: it works on its stack window and
   returns how many results it left on top of it. */
typedef int (*NativeFunction)(Thread *T);

/* Supplies chunk text: returns the next block and stores its size, or
   returns NULL (or a size of 0) at the end. The block must stay unchanged
   until the next call. */
typedef const char *(*Reader)(Thread *T, void *data, size_t *size);

/* Receives dumped bytes; returns 0 to go on, anything else to stop. */
typedef int (*Writer)(Thread *T, const void *bytes, size_t size, void *data);

/* The memory function of a state: new_size 0 frees block and returns NULL;
   otherwise returns the resized (or new, when block is NULL) block, or NULL
   on failure. When block is NULL, old_size carries the kind of object being
   made (a type code) or 0, never a size. */
typedef void *(*Allocator)(void *data, void *block, size_t old_size,
                           size_t new_size);

/* Introspection record filled by kez_getstack and kez_getinfo. */
typedef struct DebugInfo {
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
  char short_src[CHUNK_ID_SIZE]; /* 'S': printable chunk name */
  CallFrame *frame;          /* private to the core */
} DebugInfo;

/* A hook: called with the thread and a record whose event, currentline
   and frame are set. */
typedef void (*Hook)(Thread *T, DebugInfo *info);

/* ---- States and threads ---- */

/* Creates a new state with the given allocator; returns its main thread, or
   NULL when memory is short. */
Thread *kez_makestate(Allocator allocator, void *data);
/* Destroys the state of any of its threads: runs pending finalizers and
   frees every object. */
void kez_closestate(Thread *T);
/* Creates a coroutine thread of the same state and pushes it. */
Thread *kez_makethread(Thread *T);
/* Sets the function called when an error has no protected call to catch it;
   returns the previous one. */
NativeFunction kez_setpanic(Thread *T, NativeFunction panic);
/* Address of the core's version number (502); the same for NULL and for any
   thread of a state made by this core. */
const double *kez_versionnumber(Thread *T);

/* ---- Stack ---- */

/* Converts a relative index into the positive index of the same slot;
   positive and pseudo-indices come back unchanged. */
int kez_absoluteindex(Thread *T, int index);
/* Number of values in the window. */
int kez_topindex(Thread *T);
/* index >= 0: sets the number of values (new slots are nil); index < 0:
   drops -index - 1 values. */
void kez_settopindex(Thread *T, int index);
/* Pushes a copy of the value at index. */
void kez_pushcopy(Thread *T, int index);
/* Removes the value at index, shifting the values above it down. */
void kez_remove(Thread *T, int index);
/* Moves the top value into index, shifting the values from there up. */
void kez_insert(Thread *T, int index);
/* Pops the top value into index. */
void kez_replace(Thread *T, int index);
/* Copies the value at from into to; the top is unchanged. */
void kez_copyslot(Thread *T, int from, int to);
/* Makes room for n more values; returns 0 when that is impossible. */
int kez_ensurestack(Thread *T, int n);
/* Pops n values from one thread and pushes them on another of the same
   state, in the same order. */
void kez_movevalues(Thread *from, Thread *to, int n);

/* ---- Type queries ---- */

/* Basic type at index, TYPE_NONE for an index that names no value. */
int kez_type(Thread *T, int index);
/* Name of a type code ("no value" for TYPE_NONE). */
const char *kez_nameoftype(Thread *T, int type);
int kez_isnativefunction(Thread *T, int index);
/* 1 for numbers and for strings that convert to numbers. */
int kez_isnumeric(Thread *T, int index);
/* 1 for strings and numbers. */
int kez_isstringlike(Thread *T, int index);
/* 1 when both indices hold values that are raw-equal. */
int kez_rawequal(Thread *T, int index1, int index2);
/* Compares with metamethods by COMPARE_EQ, COMPARE_LT or COMPARE_LE. */
int kez_comparevalues(Thread *T, int index1, int index2, int op);

/* ---- Conversions ---- */

/* The number at index (strings convert); 0 and *ok = 0 on failure. */
double kez_tonumber(Thread *T, int index, int *ok);
/* The number truncated toward zero. */
int64_t kez_tointeger(Thread *T, int index, int *ok);
/* The number rounded to nearest, modulo 2^32. */
uint32_t kez_touint32(Thread *T, int index, int *ok);
/* Truthiness: 0 for nil, false and no value. */
int kez_toboolean(Thread *T, int index);
/* Text of a string, or of a number after converting the slot in place;
   NULL for other types. */
const char *kez_tostring(Thread *T, int index, size_t *length);
/* Raw length: bytes of a string or userdata, border of a table, else 0. */
size_t kez_rawlen(Thread *T, int index);
/* Block of a full userdata or pointer of a light userdata, else NULL. */
void *kez_touserdata(Thread *T, int index);
Thread *kez_tothread(Thread *T, int index);
/* Identity address of a reference value (for "%p"), or NULL. */
const void *kez_toaddress(Thread *T, int index);

/* ---- Pushing ---- */

void kez_pushnil(Thread *T);
void kez_pushnumber(Thread *T, double n);
void kez_pushinteger(Thread *T, int64_t n);
void kez_pushuint32(Thread *T, uint32_t n);
/* Pushes a string of exactly those bytes; returns its internal copy. */
const char *kez_pushbytes(Thread *T, const char *bytes, size_t length);
/* Pushes a zero-terminated text (NULL pushes nil). */
const char *kez_pushstring(Thread *T, const char *text);
/* Pushes a formatted string: %s %c %d %f %p %% only. */
const char *kez_pushfstringv(Thread *T, const char *format, va_list args);
const char *kez_pushfstring(Thread *T, const char *format, ...);
/* Pushes a native function; with n > 0, pops n values as its upvalues. */
void kez_pushnativeclosure(Thread *T, NativeFunction f, int n);
void kez_pushboolean(Thread *T, int b);
void kez_pushlightuserdata(Thread *T, void *p);
/* Pushes the running thread; returns 1 when it is the main thread. */
int kez_pushthread(Thread *T);

/* ---- Tables, metatables and user values ---- */

/* Pushes globals[name] (with metamethods). */
void kez_readglobal(Thread *T, const char *name);
/* Pops a value into globals[name]. */
void kez_writeglobal(Thread *T, const char *name);
/* Replaces the key on top by t[key], t at index (with metamethods). */
void kez_getindexed(Thread *T, int index);
/* t[key] = value with key below value on top; pops both (with
   metamethods). */
void kez_setindexed(Thread *T, int index);
/* Pushes t[name] (with metamethods). */
void kez_getnamedfield(Thread *T, int index, const char *name);
/* Pops a value into t[name] (with metamethods). */
void kez_setnamedfield(Thread *T, int index, const char *name);
/* Replaces the key on top by the raw t[key]. */
void kez_rawget(Thread *T, int index);
/* Pushes the raw t[n]. */
void kez_rawgetindex(Thread *T, int index, int n);
/* Raw t[key] = value with key below value on top; pops both. */
void kez_rawset(Thread *T, int index);
/* Pops a value into raw t[n]. */
void kez_rawsetindex(Thread *T, int index, int n);
/* Pushes a new table pre-sized for narray and nhash entries. */
void kez_maketable(Thread *T, int narray, int nhash);
/* Pushes the metatable of the value and returns 1, or returns 0. */
int kez_getmetatable(Thread *T, int index);
/* Pops a table or nil and makes it the value's metatable. */
int kez_setmetatable(Thread *T, int index);
/* Pushes the user value of the full userdata at index, or nil. */
void kez_getuservalue(Thread *T, int index);
/* Pops a table or nil into the user value of the full userdata. */
void kez_setuservalue(Thread *T, int index);

/* ---- Calls ---- */

/* Calls the function below the nargs arguments on top; leaves nresults
   results (all for MULTIPLE_RESULTS). A continuation, when given and the
   thread can yield, is called in place of returning after a yield. */
void kez_call(Thread *T, int nargs, int nresults, int context,
              NativeFunction continuation);
/* Protected form of kez_call: returns a status; on error leaves one error
   object (passed through the handler at index handler, 0 for none). */
int kez_pcall(Thread *T, int nargs, int nresults, int handler, int context,
              NativeFunction continuation);
/* The status recorded for the running continuation (and its context). */
int kez_getcontext(Thread *T, int *context);

/* ---- Loading and dumping ---- */

/* Loads a chunk (text or binary) as a function on top of the stack; mode is
   "b", "t", "bt" or NULL for both. Returns a status. */
int kez_load(Thread *T, Reader reader, void *data, const char *chunkname,
             const char *mode);
/* Dumps the script function on top; returns the writer's failure or 0;
   1 when the value is not a script function. */
int kez_dump(Thread *T, Writer writer, void *data);

/* ---- Coroutines ---- */

/* Starts or continues co with nargs values from its stack. Returns
   STATUS_YIELD, STATUS_OK or an error status. */
int kez_resume(Thread *co, Thread *from, int nargs);
/* Yields the top count values. A native function must return its result at
   once (return kez_yield(...)): when it was called straight from script code
   it may return to let the interpreter suspend the coroutine; otherwise it
   does not return. */
int kez_yield(Thread *T, int count, int context, NativeFunction continuation);
/* The thread's status. */
int kez_status(Thread *T);

/* ---- Miscellaneous ---- */

/* Controls the collector by one of the GC_ options. */
int kez_collectgarbage(Thread *T, int option, int data);
/* Raises the value on top as an error; never returns. */
int kez_error(Thread *T);
/* Table traversal with the key on top: pushes the next key and value and
   returns 1, or pops the key and returns 0. */
int kez_next(Thread *T, int index);
/* Concatenates the top n values (with metamethods). */
void kez_concat(Thread *T, int n);
/* Pushes the length of the value at index (with "__len"). */
void kez_len(Thread *T, int index);
/* Pushes a new full userdata of size bytes and returns its block. */
void *kez_makeuserdata(Thread *T, size_t size);
/* Pushes upvalue n of the function at index and returns its name. */
const char *kez_getupvalue(Thread *T, int funcindex, int n);
/* Pops a value into upvalue n and returns its name. */
const char *kez_setupvalue(Thread *T, int funcindex, int n);
/* Identity of upvalue n of the function at index. */
void *kez_upvalueid(Thread *T, int funcindex, int n);
/* Makes upvalue n1 of closure f1 refer to upvalue n2 of closure f2. */
void kez_upvaluejoin(Thread *T, int f1, int n1, int f2, int n2);

/* ---- Debug interface ---- */

int kez_getstack(Thread *T, int level, DebugInfo *info);
int kez_getinfo(Thread *T, const char *what, DebugInfo *info);
const char *kez_getlocal(Thread *T, const DebugInfo *info, int n);
const char *kez_setlocal(Thread *T, const DebugInfo *info, int n);
int kez_sethook(Thread *T, Hook hook, int mask, int count);
Hook kez_gethook(Thread *T);
int kez_gethookmask(Thread *T);
int kez_gethookcount(Thread *T);

/* ---- Conveniences ---- */

#define kez_pop(T, n) kez_settopindex(T, -(n)-1)
#define kez_pushnativefunction(T, f) kez_pushnativeclosure(T, (f), 0)
#define kez_isfunction(T, n) (kez_type(T, (n)) == TYPE_FUNCTION)
#define kez_istable(T, n) (kez_type(T, (n)) == TYPE_TABLE)
#define kez_isnil(T, n) (kez_type(T, (n)) == TYPE_NIL)
#define kez_isnone(T, n) (kez_type(T, (n)) == TYPE_NONE)
#define kez_isnoneornil(T, n) (kez_type(T, (n)) <= 0)
#define kez_pushliteral(T, s) kez_pushbytes(T, "" s, sizeof(s) - 1)
#define kez_pushglobaltable(T) kez_rawgetindex(T, REGISTRY_INDEX, REGISTRY_GLOBALS)

#ifdef __cplusplus
}
#endif

#endif
