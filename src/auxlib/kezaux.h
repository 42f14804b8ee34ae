/*
 * kezaux.h - the auxiliary layer of Kez: argument checks with their
 * messages, errors with positions, tracebacks, string buffers, chunk
 * loaders, the standard state maker and library registration. Everything
 * here is built only on the host API of kez.h, whose conventions hold:
 * unless a comment says otherwise, a call leaves the stack as it was and
 * raises nothing; calls that make objects may raise memory errors.
 *
 * An argument error is "bad argument #arg to 'name' (...)" about the running
 * native function, prefixed with the position of the line that called it.
 */
#ifndef KEZ_KEZAUX_H
#define KEZ_KEZAUX_H

#include <stdio.h>

#include "kez.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the inline area of a KezAuxBuffer and of the file loader's block. */
#define KEZ_AUX_BUFFER_SIZE 512

/* One library function for kezaux_registerfunctions; a list ends with an
   entry whose name is NULL. */
typedef struct KezLibEntry {
  const char *name;
  KezNativeFunction function;
} KezLibEntry;

/* A string builder whose storage moves into a userdata on the stack once it
   outgrows the inline area. Between two operations the stack must be back at
   the height the previous one left. */
typedef struct KezAuxBuffer {
  char *data;
  size_t capacity;
  size_t length;
  KezThread *thread;
  char inline_area[KEZ_AUX_BUFFER_SIZE];
} KezAuxBuffer;

/* ---- Errors and positions ---- */

/* Pushes "chunk:line: " for the function at level, or "" when it has no
   line. */
KEZ_API void kezaux_position(KezThread *T, int level);
/* Raises a formatted error (kez_pushfstring's directives) prefixed with the
   caller's position; never returns. */
KEZ_API int kezaux_error(KezThread *T, const char *format, ...);
/* Raises "bad argument #arg to 'name' (extra)"; never returns. */
KEZ_API int kezaux_argumenterror(KezThread *T, int arg, const char *extra);
/* Raises the argument error "<expected> expected, got <type>"; never
   returns. */
KEZ_API int kezaux_typeerror(KezThread *T, int arg, const char *expected);
/* Pushes the traceback of source from level, headed by message if given. */
KEZ_API void kezaux_traceback(KezThread *T, KezThread *source, const char *message,
                              int level);

/* ---- Argument checks: each raises an argument error unless argument arg
   is what its comment names ---- */

/* A value of that basic type. */
KEZ_API void kezaux_checktype(KezThread *T, int arg, int type);
/* Any value, nil included ("value expected"). */
KEZ_API void kezaux_checkpresent(KezThread *T, int arg);
/* A string, or a number converted in place; stores its length if asked. */
KEZ_API const char *kezaux_checkstring(KezThread *T, int arg, size_t *length);
/* As kezaux_checkstring; def (and its length) for nil or no value. */
KEZ_API const char *kezaux_optstring(KezThread *T, int arg, const char *def,
                                     size_t *length);
/* A number, or a string that converts. */
KEZ_API double kezaux_checknumber(KezThread *T, int arg);
/* As kezaux_checknumber; def for nil or no value. */
KEZ_API double kezaux_optnumber(KezThread *T, int arg, double def);
/* A number truncated toward zero. */
KEZ_API int64_t kezaux_checkinteger(KezThread *T, int arg);
/* As kezaux_checkinteger; def for nil or no value. */
KEZ_API int64_t kezaux_optinteger(KezThread *T, int arg, int64_t def);
/* A number rounded to nearest, modulo 2^32. */
KEZ_API uint32_t kezaux_checkuint32(KezThread *T, int arg);
/* Index of the argument (or of def for nil) in the NULL-ended list of
   names; "invalid option '%s'" otherwise. */
KEZ_API int kezaux_checkoption(KezThread *T, int arg, const char *def,
                               const char *const names[]);
/* The block of a full userdata whose metatable is the registry's
   metatable tname, else NULL (raises nothing). */
KEZ_API void *kezaux_testuserdata(KezThread *T, int arg, const char *tname);
/* As kezaux_testuserdata; "tname expected" otherwise. */
KEZ_API void *kezaux_checkuserdata(KezThread *T, int arg, const char *tname);
/* Raises "stack overflow (message)" unless space more slots can be had. */
KEZ_API void kezaux_ensurestack(KezThread *T, int space, const char *message);

/* ---- Metatables and metafields ---- */

/* Pushes registry[tname]; when it was absent, first makes it a new table
   and returns 1, else returns 0. */
KEZ_API int kezaux_makemetatable(KezThread *T, const char *tname);
/* Gives the value on top the metatable registry[tname]. */
KEZ_API void kezaux_setnamedmetatable(KezThread *T, const char *tname);
/* Pushes field of the value's metatable and returns 1, or pushes nothing
   and returns 0. */
KEZ_API int kezaux_getmetaentry(KezThread *T, int index, const char *field);
/* Calls metamethod field with the value and pushes its one result,
   returning 1; returns 0 when there is none. Raises: the metamethod. */
KEZ_API int kezaux_callmetamethod(KezThread *T, int index, const char *field);
/* The length of the value (with "__len"). Raises: metamethods, "object
   length is not a number". */
KEZ_API int kezaux_lengthof(KezThread *T, int index);
/* Pushes a text for any value (honouring "__tostring") and returns it.
   Raises: the metamethod. */
KEZ_API const char *kezaux_tostring(KezThread *T, int index, size_t *length);

/* ---- Results of file and process operations ---- */

/* Pushes true (returning 1), or nil, "filename: " and the text of errno,
   and errno (returning 3). */
KEZ_API int kezaux_pushfilestatus(KezThread *T, int ok, const char *filename);
/* Pushes true or nil, "exit" and the status of system() (returning 3); -1
   reports errno as kezaux_pushfilestatus does. */
KEZ_API int kezaux_pushexitstatus(KezThread *T, int status);

/* ---- Buffers ---- */

/* Starts an empty buffer on the inline area. */
KEZ_API void kezaux_startbuffer(KezThread *T, KezAuxBuffer *B);
/* Starts a buffer and reserves size bytes; returns where to write them. */
KEZ_API char *kezaux_startbuffersized(KezThread *T, KezAuxBuffer *B, size_t size);
/* Returns room for size more bytes (kezaux_commit counts them). Outgrowing
   the inline area pushes the storage userdata. Raises: "buffer too large". */
KEZ_API char *kezaux_reservebuffer(KezAuxBuffer *B, size_t size);
/* Append; they may push the storage as kezaux_reservebuffer does. */
KEZ_API void kezaux_addchar(KezAuxBuffer *B, char c);
KEZ_API void kezaux_addbytes(KezAuxBuffer *B, const char *bytes, size_t length);
KEZ_API void kezaux_addstring(KezAuxBuffer *B, const char *text);
/* Counts count bytes written into reserved room. */
KEZ_API void kezaux_commit(KezAuxBuffer *B, size_t count);
/* Pops the string or number on top and appends its text. */
KEZ_API void kezaux_addstackvalue(KezAuxBuffer *B);
/* Pushes the contents as one string, replacing the storage userdata. */
KEZ_API void kezaux_finishbuffer(KezAuxBuffer *B);
/* Commits count bytes, then finishes. */
KEZ_API void kezaux_finishbuffersized(KezAuxBuffer *B, size_t count);

/* ---- Loading ---- */

/* Loads a file (NULL: standard input) and pushes the function or a message;
   returns a status, KEZ_STATUS_FILE_ERROR when the file cannot be opened or
   read. Never raises. */
KEZ_API int kezaux_loadfile(KezThread *T, const char *filename, const char *mode);
/* Loads a chunk from memory as kez_load does. */
KEZ_API int kezaux_loadbytes(KezThread *T, const char *bytes, size_t size,
                             const char *name, const char *mode);

/* ---- State, core check and registration ---- */

/* A new state with the standard allocator and panic function; NULL when
   memory is short. */
KEZ_API KezThread *kezaux_makestate(void);
/* Raises an error unless the state's core is this one, of that version. */
KEZ_API void kezaux_checkcore(KezThread *T, double version);
/* Stores every entry of list into the table below the top nup values, each
   a closure over copies of them; pops the nup values. */
KEZ_API void kezaux_registerfunctions(KezThread *T, const KezLibEntry *list, int nup);
/* Pushes t[name] and returns 1 when it is a table; otherwise stores a new
   table there, pushes it and returns 0. Raises: metamethods. */
KEZ_API int kezaux_ensuresubtable(KezThread *T, int index, const char *name);
/* Calls open with modname and pushes its result, stored in
   registry._LOADED[modname] (and the global modname when setglobal).
   Raises: the opener. */
KEZ_API void kezaux_requireopen(KezThread *T, const char *modname, KezNativeFunction open,
                                int setglobal);
/* Pushes text with every pattern (plain bytes, not empty) replaced, and
   returns it. */
KEZ_API const char *kezaux_gsub(KezThread *T, const char *text, const char *pattern,
                                const char *replacement);

/* ---- Standard libraries ---- */

/* Each opens one library and pushes its table (kezopen_base the globals). */
KEZ_API int kezopen_base(KezThread *T);
KEZ_API int kezopen_package(KezThread *T);
KEZ_API int kezopen_coroutine(KezThread *T);
KEZ_API int kezopen_table(KezThread *T);
KEZ_API int kezopen_io(KezThread *T);
KEZ_API int kezopen_os(KezThread *T);
KEZ_API int kezopen_string(KezThread *T);
KEZ_API int kezopen_bit32(KezThread *T);
KEZ_API int kezopen_math(KezThread *T);
KEZ_API int kezopen_debug(KezThread *T);
KEZ_API int kezopen_fs(KezThread *T);
KEZ_API int kezopen_utf8(KezThread *T);
/* Opens every standard library into the state. */
KEZ_API void kezaux_openlibs(KezThread *T);

/* ---- Conveniences ---- */

#define kezaux_argcheck(T, cond, arg, extra) \
  ((void)((cond) || kezaux_argumenterror(T, (arg), (extra))))
#define kezaux_checkstr(T, n) (kezaux_checkstring(T, (n), NULL))
#define kezaux_optstr(T, n, d) (kezaux_optstring(T, (n), (d), NULL))
#define kezaux_checkint(T, n) ((int)kezaux_checkinteger(T, (n)))
#define kezaux_optint(T, n, d) ((int)kezaux_optinteger(T, (n), (d)))
#define kezaux_typename(T, i) kez_nameoftype(T, kez_type(T, (i)))
#define kezaux_getnamedmetatable(T, n) kez_getnamedfield(T, KEZ_REGISTRY_INDEX, (n))
#define kezaux_newlib(T, l) \
  (kez_maketable(T, 0, (int)(sizeof(l) / sizeof((l)[0]) - 1)), \
   kezaux_registerfunctions(T, (l), 0))
#define kezaux_addsize kezaux_commit

#ifdef __cplusplus
}
#endif

#endif
