/*
 * io.cpp - the io library: file handles over the runtime's buffered
 * streams, the default input and output, and pipes.
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kez.h"
#include "kezaux.h"
#include "lib/waitstatus.h"

// Gives scripts file handles: each is a userdata pairing a C stream with the function that closes
// it, so files, pipes and standard streams share one set of methods but end differently. Library
// functions work on the default input or output held in the registry, methods on the handle at
// index 1, and both kinds meet in read_formats and write_values, which find their arguments by
// stack position. What a caller leaves on the stack is therefore part of the contract between
// these functions. On opening the library, the metatable has to exist before the standard handles
// are made, because new_handle attaches it by name.
#define FILE_HANDLE "FILE*"
#define IO_INPUT "_IO_input"
#define IO_OUTPUT "_IO_output"
// The iterator closure holds three upvalues besides its formats, so this limit means at most 20 in
// all.
#define MAX_LINES_FORMATS 17

/* The payload of a file userdata. A handle is closed exactly when close is
   null. */
typedef struct FileHandle {
  // Null while close is set means that opening failed; f_gc tests for this before closing.
  FILE *stream;
  // Called with the handle at index 1; pushes the results of the close and returns their count.
  KezNativeFunction close;
} FileHandle;

static FileHandle *check_handle(KezThread *T) {
  return (FileHandle *)kezaux_checkuserdata(T, 1, FILE_HANDLE);
}

static FILE *check_open_file(KezThread *T) {
  FileHandle *p = check_handle(T);
  if (p->close == NULL) kezaux_error(T, "attempt to use a closed file");
  return p->stream;
}

/* A handle that is safe to collect before its stream is set. */
static FileHandle *new_handle(KezThread *T) {
  FileHandle *p = (FileHandle *)kez_makeuserdata(T, sizeof(FileHandle));
  p->stream = NULL;
  p->close = NULL;
  // Attached last, so f_gc can never meet fields that are not yet set.
  kezaux_setnamedmetatable(T, FILE_HANDLE);
  return p;
}

// Runs through close_handle, which has already cleared the close field, so the handle counts as
// closed even when fclose reports a failure.
static int close_file(KezThread *T) {
  FileHandle *p = check_handle(T);
  int ok = fclose(p->stream) == 0;
  return kezaux_pushfilestatus(T, ok, NULL);
}

// pclose waits for the command to end, and its wait status becomes the result instead of a plain
// success flag.
static int close_pipe(KezThread *T) {
  FileHandle *p = check_handle(T);
  return push_wait_status(T, pclose(p->stream));
}

static int close_standard(KezThread *T) {
  FileHandle *p = check_handle(T);
  // close_handle cleared the field just before this call; without putting it back the standard
  // stream would count as closed from here on.
  p->close = close_standard; /* the handle stays open */
  kez_pushnil(T);
  kez_pushliteral(T, "cannot close standard file");
  return 2;
}

// Sets close before there is a stream, so a caller whose fopen fails leaves a handle with close
// set and a null stream.
static FileHandle *new_file(KezThread *T) {
  FileHandle *p = new_handle(T);
  p->close = close_file;
  return p;
}

// On success the new handle is left on top of the stack, where io_lines and default_file_access
// pick it up.
static void open_or_raise(KezThread *T, const char *filename, const char *mode) {
  FileHandle *p = new_file(T);
  p->stream = fopen(filename, mode);
  if (p->stream == NULL)
    kezaux_error(T, "cannot open file '%s' (%s)", filename, strerror(errno));
}

/* Closes the handle at index 1. */
static int close_handle(KezThread *T) {
  FileHandle *p = check_handle(T);
  KezNativeFunction close = p->close;
  // Cleared before the call, not after: the handle is then closed whatever the function reports,
  // and close_standard can still undo it.
  p->close = NULL;
  return close(T);
}

// Leaves the handle on top of the stack as well as returning its stream. io_read and io_write
// depend on that extra value: read_formats leaves it out of its count, and write_values returns
// it.
static FILE *default_file(KezThread *T, const char *key) {
  kez_getnamedfield(T, KEZ_REGISTRY_INDEX, key);
  FileHandle *p = (FileHandle *)kez_touserdata(T, -1);
  // Skipping the prefix turns "_IO_input" into "input" for the message.
  if (p->close == NULL)
    kezaux_error(T, "standard %s file is closed", key + strlen("_IO_"));
  return p->stream;
}

/* ---- reading ---- */

static int test_eof(KezThread *T, FILE *f) {
  // A count of 0 asks only whether more input exists: one character is read and put back, and
  // putting back EOF changes nothing. The empty string is pushed either way, and read_formats
  // swaps it for nil at the end of the file.
  int c = getc(f);
  ungetc(c, f);
  kez_pushliteral(T, "");
  return c != EOF;
}

static int read_line(KezThread *T, FILE *f, int chop) {
  KezAuxBuffer b;
  kezaux_startbuffer(T, &b);
  for (;;) {
    char *p = kezaux_reservebuffer(&b, KEZ_AUX_BUFFER_SIZE);
    // At the end of the file, text gathered without a newline still counts as a line; only an
    // empty result is a failure.
    if (fgets(p, KEZ_AUX_BUFFER_SIZE, f) == NULL) {
      kezaux_finishbuffer(&b);
      return kez_rawlen(T, -1) > 0;
    }
    size_t length = strlen(p);
    // No newline means that the piece filled the buffer or the file ended, so the loop goes on to
    // find out which.
    if (length == 0 || p[length - 1] != '\n') {
      kezaux_commit(&b, length);
    } else {
      // With chop 1, "ab\n" has length 3 and 2 bytes are kept; with chop 0 the newline stays.
      kezaux_commit(&b, length - chop);
      kezaux_finishbuffer(&b);
      return 1;
    }
  }
}

// Reads blocks that double in size until one comes back short. At the end of the file it pushes an
// empty string, which is why its caller counts it as a success.
static void read_all(KezThread *T, FILE *f) {
  size_t block = KEZ_AUX_BUFFER_SIZE;
  KezAuxBuffer b;
  kezaux_startbuffer(T, &b);
  for (;;) {
    char *p = kezaux_reservebuffer(&b, block);
    size_t n = fread(p, 1, block, f);
    kezaux_commit(&b, n);
    if (n < block) break;
    // The bound keeps the doubling from overflowing.
    if (block <= SIZE_MAX / 4) block *= 2;
  }
  kezaux_finishbuffer(&b);
}

static int read_chars(KezThread *T, FILE *f, size_t count) {
  KezAuxBuffer b;
  kezaux_startbuffer(T, &b);
  /* One block read for ordinary counts; a huge count is read in growing
     blocks so that a short file does not cost a reservation of that size. */
  size_t block = KEZ_AUX_BUFFER_SIZE * 128;
  size_t total = 0;
  for (;;) {
    // With B for KEZ_AUX_BUFFER_SIZE, a count of 200 B asks for 128 B first, then for the 72 B
    // left.
    size_t want = count - total < block ? count - total : block;
    char *p = kezaux_reservebuffer(&b, want);
    size_t n = fread(p, 1, want, f);
    kezaux_commit(&b, n);
    total += n;
    if (n < want || total == count) break;
    if (block <= SIZE_MAX / 4) block *= 2;
  }
  kezaux_finishbuffer(&b);
  // Fewer bytes than asked for is still a success; only reading none is a failure.
  return total > 0;
}

static int read_number(KezThread *T, FILE *f) {
  double d;
  if (fscanf(f, "%lf", &d) == 1) {
    kez_pushnumber(T, d);
    return 1;
  }
  // Something must be pushed even on failure, since read_formats pops one value before it pushes
  // nil.
  kez_pushnil(T);
  return 0;
}

/* Reads by the formats from index first on. Every caller has one value
   below or above its formats that is not one (the handle argument, or the
   default input pushed on top), hence the count of top - 1. */
static int read_formats(KezThread *T, FILE *f, int first) {
  int nformats = kez_topindex(T) - 1;
  int success;
  int n;
  // Drops an end or error mark from an earlier call, so the ferror test below speaks of this call
  // alone.
  clearerr(f);
  if (nformats == 0) {
    success = read_line(T, f, 1);
    n = first + 1;
  } else {
    kezaux_ensurestack(T, nformats + KEZ_MIN_STACK, "too many arguments");
    success = 1;
    // Stops after the first format that fails, with n already past it: if the second of three
    // fails, two results are returned, the second of them nil.
    for (n = first; nformats-- && success; n++) {
      // Tests the type itself, so the string "5" goes to the other branch and is refused for
      // lacking a '*'.
      if (kez_type(T, n) == KEZ_TYPE_NUMBER) {
        int ok;
        size_t count = (size_t)kez_tointeger(T, n, &ok);
        success = count == 0 ? test_eof(T, f) : read_chars(T, f, count);
      } else {
        const char *p = kez_tostring(T, n, NULL);
        kezaux_argcheck(T, p != NULL && p[0] == '*', n, "invalid option");
        // Only the letter after the star counts, so "*line" reads the same as "*l".
        switch (p[1]) {
          case 'n':
            success = read_number(T, f);
            break;
          case 'l':
            success = read_line(T, f, 1);
            break;
          case 'L':
            success = read_line(T, f, 0);
            break;
          case 'a':
            read_all(T, f);
            success = 1;
            break;
          default:
            return kezaux_argumenterror(T, n, "invalid format");
        }
      }
    }
  }
  // A read error replaces whatever was read before it with the failure results.
  if (ferror(f)) return kezaux_pushfilestatus(T, 0, NULL);
  if (!success) {
    kez_pop(T, 1);
    kez_pushnil(T);
  }
  return n - first;
}

static int io_read(KezThread *T) {
  return read_formats(T, default_file(T, IO_INPUT), 1);
}

static int f_read(KezThread *T) { return read_formats(T, check_open_file(T), 2); }

/* The lines iterator: upvalues are the handle, the format count, the
   close-at-end flag and the formats. */
static int lines_step(KezThread *T) {
  FileHandle *p = (FileHandle *)kez_touserdata(T, KEZ_UPVALUE_INDEX(1));
  int ok;
  int n = (int)kez_tointeger(T, KEZ_UPVALUE_INDEX(2), &ok);
  if (p->close == NULL) return kezaux_error(T, "file is already closed");
  // Leaves exactly one value below the formats, so they start at index 2 and read_formats counts
  // them correctly.
  kez_settopindex(T, 1);
  for (int i = 1; i <= n; i++) kez_pushcopy(T, KEZ_UPVALUE_INDEX(3 + i));
  n = read_formats(T, p->stream, 2);
  // Index -n is the first result. Reading stops at the first failure, so a plain end of file gives
  // a single nil, and more results after a leading nil can only be an error.
  if (!kez_isnil(T, -n)) return n;
  if (n > 1) /* a read error: nil, message, number */
    return kezaux_error(T, "%s", kez_tostring(T, -n + 1, NULL));
  if (kez_toboolean(T, KEZ_UPVALUE_INDEX(3))) {
    // close_handle looks for the handle at index 1, so the stack is emptied to put it there.
    kez_settopindex(T, 0);
    kez_pushcopy(T, KEZ_UPVALUE_INDEX(1));
    close_handle(T);
  }
  return 0;
}

/* Makes the iterator over the handle at index 1 with the formats above. */
static void push_lines_iterator(KezThread *T, int close_at_end) {
  int n = kez_topindex(T) - 1;
  kezaux_argcheck(T, n <= MAX_LINES_FORMATS, MAX_LINES_FORMATS,
                  "too many options");
  kez_pushcopy(T, 1);
  kez_pushinteger(T, n);
  kez_pushboolean(T, close_at_end);
  // Formats at indices 2 to n + 1 become upvalues 4 to n + 3, where lines_step looks for them.
  for (int i = 1; i <= n; i++) kez_pushcopy(T, i + 1);
  kez_pushnativeclosure(T, lines_step, 3 + n);
}

static int f_lines(KezThread *T) {
  // Called only for its check, so that a closed file fails here and not at the first step of the
  // loop.
  check_open_file(T);
  push_lines_iterator(T, 0);
  return 1;
}

static int io_lines(KezThread *T) {
  // An absent argument becomes a real nil, giving the default input a slot at index 1 to replace.
  if (kez_isnone(T, 1)) kez_pushnil(T);
  if (kez_isnil(T, 1)) {
    kez_getnamedfield(T, KEZ_REGISTRY_INDEX, IO_INPUT);
    kez_replace(T, 1);
    check_open_file(T);
    push_lines_iterator(T, 0);
  } else {
    const char *filename = kezaux_checkstr(T, 1);
    open_or_raise(T, filename, "r");
    kez_replace(T, 1);
    // Only a file opened here by name is closed at its end; the default input above stays open.
    push_lines_iterator(T, 1);
  }
  return 1;
}

/* ---- writing ---- */

static int write_values(KezThread *T, FILE *f, int arg) {
  // For io.write("a", "b") the top is 3 and arg is 1, giving 2 values; for f:write("a") the top is
  // 3 and arg is 2, giving 1.
  int n = kez_topindex(T) - arg; /* the handle to return is on top */
  int ok = 1;
  for (; n--; arg++) {
    if (kez_type(T, arg) == KEZ_TYPE_NUMBER) {
      int converted;
      double d = kez_tonumber(T, arg, &converted);
      // Keeps 14 significant digits, so 0.1 + 0.2 is written as 0.3. After a failed write ok stays
      // 0 and nothing further is written.
      ok = ok && fprintf(f, "%.14g", d) > 0;
    } else {
      size_t length;
      const char *s = kezaux_checkstring(T, arg, &length);
      ok = ok && fwrite(s, 1, length, f) == length;
    }
  }
  // The handle on top is the result, which lets calls be chained.
  if (ok) return 1;
  return kezaux_pushfilestatus(T, 0, NULL);
}

static int io_write(KezThread *T) {
  return write_values(T, default_file(T, IO_OUTPUT), 1);
}

static int f_write(KezThread *T) {
  FILE *f = check_open_file(T);
  kez_pushcopy(T, 1);
  return write_values(T, f, 2);
}

/* ---- other methods ---- */

static int f_seek(KezThread *T) {
  // Runs parallel to names: the index of the option chosen picks the origin.
  static const int origins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  static const char *const names[] = {"set", "cur", "end", NULL};
  FILE *f = check_open_file(T);
  int op = kezaux_checkoption(T, 2, "cur", names);
  double requested = kezaux_optnumber(T, 3, 0);
  /* 2^63 bounds what a 64-bit offset holds; the comparison also fails for
     NaN. */
  int in_range = requested >= -9223372036854775808.0 &&
                 requested < 9223372036854775808.0;
  // Converting an out-of-range double would be undefined, so 0 stands in until the check below
  // raises. Comparing back rejects fractions: 1.5 becomes 1, which differs.
  int64_t offset = in_range ? (int64_t)requested : 0;
  kezaux_argcheck(T, in_range && (double)offset == requested, 3,
                  "not an integer in proper range");
  if (fseeko(f, (off_t)offset, origins[op]) != 0)
    return kezaux_pushfilestatus(T, 0, NULL);
  // The new position from the start of the file; with no arguments the seek moves nothing and just
  // reports it.
  kez_pushnumber(T, (double)ftello(f));
  return 1;
}

static int f_setvbuf(KezThread *T) {
  static const int modes[] = {_IONBF, _IOFBF, _IOLBF};
  static const char *const names[] = {"no", "full", "line", NULL};
  FILE *f = check_open_file(T);
  int op = kezaux_checkoption(T, 2, NULL, names);
  int64_t size = kezaux_optinteger(T, 3, KEZ_AUX_BUFFER_SIZE);
  int result = setvbuf(f, NULL, modes[op], (size_t)size);
  return kezaux_pushfilestatus(T, result == 0, NULL);
}

static int f_flush(KezThread *T) {
  return kezaux_pushfilestatus(T, fflush(check_open_file(T)) == 0, NULL);
}

static int io_flush(KezThread *T) {
  return kezaux_pushfilestatus(T, fflush(default_file(T, IO_OUTPUT)) == 0,
                               NULL);
}

static int io_close(KezThread *T) {
  // With no argument the stack is empty, so the default output lands at index 1, where the checks
  // and close_handle expect it.
  if (kez_isnone(T, 1)) kez_getnamedfield(T, KEZ_REGISTRY_INDEX, IO_OUTPUT);
  check_open_file(T);
  return close_handle(T);
}

static int f_gc(KezThread *T) {
  FileHandle *p = check_handle(T);
  // Skips handles already closed and those whose opening failed. For a standard handle this only
  // reaches close_standard, which leaves the stream open.
  if (p->close != NULL && p->stream != NULL) close_handle(T);
  return 0;
}

static int f_tostring(KezThread *T) {
  FileHandle *p = check_handle(T);
  if (p->close == NULL)
    kez_pushliteral(T, "file (closed)");
  else
    kez_pushfstring(T, "file (%p)", (void *)p->stream);
  return 1;
}

/* "r", "w" or "a", then an optional "+", then an optional "b". */
static int valid_mode(const char *mode) {
  // The empty string needs its own test because strchr also finds the terminating zero. "r+b" is
  // accepted, "rb+" is not.
  if (*mode == '\0' || strchr("rwa", *mode) == NULL) return 0;
  mode++;
  if (*mode == '+') mode++;
  if (*mode == 'b') mode++;
  return *mode == '\0';
}

static int io_open(KezThread *T) {
  const char *filename = kezaux_checkstr(T, 1);
  const char *mode = kezaux_optstr(T, 2, "r");
  // Made before the file is opened, so the stream has an owner as soon as it exists.
  FileHandle *p = new_file(T);
  kezaux_argcheck(T, valid_mode(mode), 2, "invalid mode");
  p->stream = fopen(filename, mode);
  return p->stream == NULL ? kezaux_pushfilestatus(T, 0, filename) : 1;
}

static int io_popen(KezThread *T) {
  const char *command = kezaux_checkstr(T, 1);
  const char *mode = kezaux_optstr(T, 2, "r");
  FileHandle *p = new_handle(T);
  p->stream = popen(command, mode);
  // A stream from popen must end with pclose, hence new_handle here and not new_file.
  p->close = close_pipe;
  return p->stream == NULL ? kezaux_pushfilestatus(T, 0, command) : 1;
}

static int io_tmpfile(KezThread *T) {
  FileHandle *p = new_file(T);
  // The C library deletes this file by itself once it is closed.
  p->stream = tmpfile();
  return p->stream == NULL ? kezaux_pushfilestatus(T, 0, NULL) : 1;
}

static int io_type(KezThread *T) {
  kezaux_checkpresent(T, 1);
  // Tests instead of checking, so a value of another kind gives nil and no error.
  FileHandle *p = (FileHandle *)kezaux_testuserdata(T, 1, FILE_HANDLE);
  if (p == NULL)
    kez_pushnil(T);
  else if (p->close == NULL)
    kez_pushliteral(T, "closed file");
  else
    kez_pushliteral(T, "file");
  return 1;
}

/* io.input and io.output. */
static int default_file_access(KezThread *T, const char *key, const char *mode) {
  if (!kez_isnoneornil(T, 1)) {
    const char *filename = kez_tostring(T, 1, NULL);
    if (filename != NULL) {
      // Raises on failure, before the registry is touched, so the old default stays in place. A
      // default that is replaced is not closed here.
      open_or_raise(T, filename, mode);
    } else {
      check_open_file(T);
      kez_pushcopy(T, 1);
    }
    kez_setnamedfield(T, KEZ_REGISTRY_INDEX, key);
  }
  kez_getnamedfield(T, KEZ_REGISTRY_INDEX, key);
  return 1;
}

static int io_input(KezThread *T) { return default_file_access(T, IO_INPUT, "r"); }

static int io_output(KezThread *T) {
  return default_file_access(T, IO_OUTPUT, "w");
}

static const KezLibEntry io_functions[] = {
    {"close", io_close}, {"flush", io_flush},     {"input", io_input},
    {"lines", io_lines}, {"open", io_open},       {"output", io_output},
    {"popen", io_popen}, {"read", io_read},       {"tmpfile", io_tmpfile},
    {"type", io_type},   {"write", io_write},     {NULL, NULL}};

// "close" shares io_close with the library table, since a method call puts the handle at index 1
// just as io.close(f) does.
static const KezLibEntry file_methods[] = {
    {"close", io_close},     {"flush", f_flush},
    {"lines", f_lines},      {"read", f_read},
    {"seek", f_seek},        {"setvbuf", f_setvbuf},
    {"write", f_write},      {"__gc", f_gc},
    {"__tostring", f_tostring}, {NULL, NULL}};

static void make_standard_file(KezThread *T, FILE *stream, const char *key,
                               const char *field) {
  FileHandle *p = new_handle(T);
  p->stream = stream;
  p->close = close_standard;
  // stderr comes without a key, as it is neither default; the others are also stored in the
  // registry, where default_file looks them up.
  if (key != NULL) {
    kez_pushcopy(T, -1);
    kez_setnamedfield(T, KEZ_REGISTRY_INDEX, key);
  }
  kez_setnamedfield(T, -2, field);
}

int kezopen_io(KezThread *T) {
  kez_maketable(T, 0, 11);
  kezaux_registerfunctions(T, io_functions, 0);
  kezaux_makemetatable(T, FILE_HANDLE);
  kez_pushcopy(T, -1);
  // The metatable is its own __index, so methods are looked up in the same table that holds __gc
  // and __tostring.
  kez_setnamedfield(T, -2, "__index");
  kezaux_registerfunctions(T, file_methods, 0);
  // Brings the library table back to the top, where make_standard_file expects it.
  kez_pop(T, 1);
  make_standard_file(T, stdin, IO_INPUT, "stdin");
  make_standard_file(T, stdout, IO_OUTPUT, "stdout");
  make_standard_file(T, stderr, NULL, "stderr");
  return 1;
}
