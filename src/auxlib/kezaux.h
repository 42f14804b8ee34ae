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

/* Size of the inline area of an AuxBuffer and of the file loader's block. */
#define AUX_BUFFER_SIZE 512

/* One library function for kezaux_registerfunctions; a list ends with an
   entry whose name is NULL. */
typedef struct LibEntry {
  const char *name;
  NativeFunction function;
} LibEntry;

/* A string builder whose storage moves into a userdata on the stack once it
   outgrows the inline area. Between two operations the stack must be back at
   the height the previous one left. */
typedef struct AuxBuffer {
  char *data;
  size_t capacity;
  size_t length;
  Thread *thread;
  char inline_area[AUX_BUFFER_SIZE];
} AuxBuffer;

/* ---- Errors and positions ---- */

/* Pushes "chunk:line: " for the function at level, or "". */
void kezaux_position(Thread *T, int level);
/* Raises a formatted error prefixed with the caller's position. */
int kezaux_error(Thread *T, const char *format, ...);
/* Raises "bad argument #n to 'name' (extra)". */
int kezaux_argumenterror(Thread *T, int arg, const char *extra);
/* Raises "bad argument" with "%s expected, got %s". */
int kezaux_typeerror(Thread *T, int arg, const char *expected);
/* Pushes the traceback of source from level, headed by message if given. */
void kezaux_traceback(Thread *T, Thread *source, const char *message,
                      int level);

/* ---- Argument checks ---- */

void kezaux_checktype(Thread *T, int arg, int type);
void kezaux_checkpresent(Thread *T, int arg);
const char *kezaux_checkstring(Thread *T, int arg, size_t *length);
const char *kezaux_optstring(Thread *T, int arg, const char *def,
                             size_t *length);
double kezaux_checknumber(Thread *T, int arg);
double kezaux_optnumber(Thread *T, int arg, double def);
int64_t kezaux_checkinteger(Thread *T, int arg);
int64_t kezaux_optinteger(Thread *T, int arg, int64_t def);
uint32_t kezaux_checkuint32(Thread *T, int arg);
/* Index of the argument in the NULL-ended list of names. */
int kezaux_checkoption(Thread *T, int arg, const char *def,
                       const char *const names[]);
void *kezaux_testuserdata(Thread *T, int arg, const char *tname);
void *kezaux_checkuserdata(Thread *T, int arg, const char *tname);
/* Raises "stack overflow (message)" unless space more slots can be had. */
void kezaux_ensurestack(Thread *T, int space, const char *message);

/* ---- Metatables and metafields ---- */

int kezaux_makemetatable(Thread *T, const char *tname);
void kezaux_setnamedmetatable(Thread *T, const char *tname);
int kezaux_getmetaentry(Thread *T, int index, const char *field);
int kezaux_callmetamethod(Thread *T, int index, const char *field);
int kezaux_lengthof(Thread *T, int index);
/* Pushes a text for any value (honouring "__tostring") and returns it. */
const char *kezaux_tostring(Thread *T, int index, size_t *length);

/* ---- Results of file and process operations ---- */

int kezaux_pushfilestatus(Thread *T, int ok, const char *filename);
int kezaux_pushexitstatus(Thread *T, int status);

/* ---- Buffers ---- */

void kezaux_startbuffer(Thread *T, AuxBuffer *B);
char *kezaux_startbuffersized(Thread *T, AuxBuffer *B, size_t size);
char *kezaux_reservebuffer(AuxBuffer *B, size_t size);
void kezaux_addchar(AuxBuffer *B, char c);
void kezaux_addbytes(AuxBuffer *B, const char *bytes, size_t length);
void kezaux_addstring(AuxBuffer *B, const char *text);
void kezaux_commit(AuxBuffer *B, size_t count);
void kezaux_addstackvalue(AuxBuffer *B);
void kezaux_finishbuffer(AuxBuffer *B);
void kezaux_finishbuffersized(AuxBuffer *B, size_t count);

/* ---- Loading ---- */

/* Loads a file (NULL: standard input); returns a status, STATUS_FILE_ERROR
   when the file cannot be opened or read. */
int kezaux_loadfile(Thread *T, const char *filename, const char *mode);
int kezaux_loadbytes(Thread *T, const char *bytes, size_t size,
                     const char *name, const char *mode);

/* ---- State, core check and registration ---- */

/* A new state with the standard allocator and panic function. */
Thread *kezaux_makestate(void);
void kezaux_checkcore(Thread *T, double version);
void kezaux_registerfunctions(Thread *T, const LibEntry *list, int nup);
int kezaux_ensuresubtable(Thread *T, int index, const char *name);
void kezaux_requireopen(Thread *T, const char *modname, NativeFunction open,
                        int setglobal);
const char *kezaux_gsub(Thread *T, const char *text, const char *pattern,
                        const char *replacement);

/* ---- Standard libraries ---- */

int kezopen_base(Thread *T);
int kezopen_package(Thread *T);
int kezopen_coroutine(Thread *T);
int kezopen_table(Thread *T);
int kezopen_io(Thread *T);
int kezopen_os(Thread *T);
int kezopen_string(Thread *T);
int kezopen_bit32(Thread *T);
int kezopen_math(Thread *T);
int kezopen_debug(Thread *T);
/* Opens every standard library into the state. */
void kezaux_openlibs(Thread *T);

/* ---- Conveniences ---- */

#define kezaux_argcheck(T, cond, arg, extra) \
  ((void)((cond) || kezaux_argumenterror(T, (arg), (extra))))
#define kezaux_checkstr(T, n) (kezaux_checkstring(T, (n), NULL))
#define kezaux_optstr(T, n, d) (kezaux_optstring(T, (n), (d), NULL))
#define kezaux_checkint(T, n) ((int)kezaux_checkinteger(T, (n)))
#define kezaux_optint(T, n, d) ((int)kezaux_optinteger(T, (n), (d)))
#define kezaux_typename(T, i) kez_nameoftype(T, kez_type(T, (i)))
#define kezaux_getnamedmetatable(T, n) kez_getnamedfield(T, REGISTRY_INDEX, (n))
#define kezaux_newlib(T, l) \
  (kez_maketable(T, 0, (int)(sizeof(l) / sizeof((l)[0]) - 1)), \
   kezaux_registerfunctions(T, (l), 0))
#define kezaux_addsize kezaux_commit

#ifdef __cplusplus
}
#endif

#endif
