/*
 * kezaux.h - the auxiliary layer of Kez: argument checks with their
 * messages, errors with positions, tracebacks, string buffers, chunk
 * loaders, the standard state maker and library registration. Everything
 * here is built only on the host API of kez.h.
 */
#ifndef KEZAUX_H
#define KEZAUX_H

#include <stdio.h>

#include "kez.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the inline area of an KezAuxBuffer and of the file loader's block. */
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

/* Pushes "chunk:line: " for the function at level, or "". */
void kezaux_position(KezThread *T, int level);
/* Raises a formatted error prefixed with the caller's position. */
int kezaux_error(KezThread *T, const char *format, ...);
/* Raises "bad argument #n to 'name' (extra)". */
int kezaux_argumenterror(KezThread *T, int arg, const char *extra);
/* Raises "bad argument" with "%s expected, got %s". */
int kezaux_typeerror(KezThread *T, int arg, const char *expected);
/* Pushes the traceback of source from level, headed by message if given. */
void kezaux_traceback(KezThread *T, KezThread *source, const char *message,
                      int level);

/* ---- Argument checks ---- */

void kezaux_checktype(KezThread *T, int arg, int type);
void kezaux_checkpresent(KezThread *T, int arg);
const char *kezaux_checkstring(KezThread *T, int arg, size_t *length);
const char *kezaux_optstring(KezThread *T, int arg, const char *def,
                             size_t *length);
double kezaux_checknumber(KezThread *T, int arg);
double kezaux_optnumber(KezThread *T, int arg, double def);
int64_t kezaux_checkinteger(KezThread *T, int arg);
int64_t kezaux_optinteger(KezThread *T, int arg, int64_t def);
uint32_t kezaux_checkuint32(KezThread *T, int arg);
/* Index of the argument in the NULL-ended list of names. */
int kezaux_checkoption(KezThread *T, int arg, const char *def,
                       const char *const names[]);
void *kezaux_testuserdata(KezThread *T, int arg, const char *tname);
void *kezaux_checkuserdata(KezThread *T, int arg, const char *tname);
/* Raises "stack overflow (message)" unless space more slots can be had. */
void kezaux_ensurestack(KezThread *T, int space, const char *message);

/* ---- Metatables and metafields ---- */

int kezaux_makemetatable(KezThread *T, const char *tname);
void kezaux_setnamedmetatable(KezThread *T, const char *tname);
int kezaux_getmetaentry(KezThread *T, int index, const char *field);
int kezaux_callmetamethod(KezThread *T, int index, const char *field);
int kezaux_lengthof(KezThread *T, int index);
/* Pushes a text for any value (honouring "__tostring") and returns it. */
const char *kezaux_tostring(KezThread *T, int index, size_t *length);

/* ---- Results of file and process operations ---- */

int kezaux_pushfilestatus(KezThread *T, int ok, const char *filename);
int kezaux_pushexitstatus(KezThread *T, int status);

/* ---- Buffers ---- */

void kezaux_startbuffer(KezThread *T, KezAuxBuffer *B);
char *kezaux_startbuffersized(KezThread *T, KezAuxBuffer *B, size_t size);
char *kezaux_reservebuffer(KezAuxBuffer *B, size_t size);
void kezaux_addchar(KezAuxBuffer *B, char c);
void kezaux_addbytes(KezAuxBuffer *B, const char *bytes, size_t length);
void kezaux_addstring(KezAuxBuffer *B, const char *text);
void kezaux_commit(KezAuxBuffer *B, size_t count);
void kezaux_addstackvalue(KezAuxBuffer *B);
void kezaux_finishbuffer(KezAuxBuffer *B);
void kezaux_finishbuffersized(KezAuxBuffer *B, size_t count);

/* ---- Loading ---- */

/* Loads a file (NULL: standard input); returns a status, KEZ_STATUS_FILE_ERROR
   when the file cannot be opened or read. */
int kezaux_loadfile(KezThread *T, const char *filename, const char *mode);
int kezaux_loadbytes(KezThread *T, const char *bytes, size_t size,
                     const char *name, const char *mode);

/* ---- State, core check and registration ---- */

/* A new state with the standard allocator and panic function. */
KezThread *kezaux_makestate(void);
void kezaux_checkcore(KezThread *T, double version);
void kezaux_registerfunctions(KezThread *T, const KezLibEntry *list, int nup);
int kezaux_ensuresubtable(KezThread *T, int index, const char *name);
void kezaux_requireopen(KezThread *T, const char *modname, KezNativeFunction open,
                        int setglobal);
const char *kezaux_gsub(KezThread *T, const char *text, const char *pattern,
                        const char *replacement);

/* ---- Standard libraries ---- */

int kezopen_base(KezThread *T);
int kezopen_package(KezThread *T);
int kezopen_coroutine(KezThread *T);
int kezopen_table(KezThread *T);
int kezopen_io(KezThread *T);
int kezopen_os(KezThread *T);
int kezopen_string(KezThread *T);
int kezopen_bit32(KezThread *T);
int kezopen_math(KezThread *T);
int kezopen_debug(KezThread *T);
/* Opens every standard library into the state. */
void kezaux_openlibs(KezThread *T);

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
