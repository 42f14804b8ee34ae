/*
 * base.cpp - the base library: the functions that live directly in the
 * globals table (print, pcall, load, tonumber, ...).
 */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "kez.h"
#include "kezaux.h"
#include "corelib/baselib.h"

static int base_print(KezThread *T) {
  int n = kez_topindex(T);
  // Fetched once and kept above the arguments, so a script that replaces the global tostring
  // changes what print shows.
  kez_readglobal(T, "tostring");
  for (int i = 1; i <= n; i++) {
    kez_pushcopy(T, -1);
    kez_pushcopy(T, i);
    kez_call(T, 1, 1, 0, NULL);
    size_t length;
    const char *s = kez_tostring(T, -1, &length);
    // A replaced tostring may return a value that has no string form.
    if (s == NULL)
      return kezaux_error(T, "'tostring' must return a string to 'print'");
    if (i > 1) fputc('\t', stdout);
    // Written by length, so zero bytes inside the string are printed as well.
    fwrite(s, 1, length, stdout);
    // Brings tostring back to the top, where the next round copies it from.
    kez_pop(T, 1);
  }
  fputc('\n', stdout);
  fflush(stdout);
  return 0;
}

static const char SPACES[] = " \f\n\r\t\v";

/* Converts s in the given base; returns 0 when s is not a whole numeral. */
static int convert_in_base(const char *s, size_t length, int base,
                           double *result) {
  const char *end = s + length;
  s += strspn(s, SPACES);
  int negative = 0;
  if (*s == '-') {
    s++;
    negative = 1;
  } else if (*s == '+') {
    s++;
  }
  // At least one digit or letter must follow the sign, which rejects an empty string and a lone
  // "-".
  if (!isalnum((unsigned char)*s)) return 0;
  double n = 0;
  do {
    unsigned char c = (unsigned char)*s;
    // Letters continue after 9 in either case: 'A' is 65 in ASCII and gives 10, 'Z' gives 35.
    int digit = isdigit(c) ? c - '0' : toupper(c) - 55;
    // A digit too large for the base only ends the loop; the end check below then rejects the
    // string. "19" in base 8 stops at the 9 and fails.
    if (digit >= base) break;
    n = n * base + digit;
    s++;
  } while (isalnum((unsigned char)*s));
  s += strspn(s, SPACES);
  // Comparing with the real end also rejects a string with a zero byte inside, since the scan
  // stops there.
  if (s != end) return 0;
  *result = negative ? -n : n;
  return 1;
}

// Without a base the API's own conversion decides; with one, the first argument must pass the
// string check and is read digit by digit. A value that does not convert gives nil, not an error.
static int base_tonumber(KezThread *T) {
  if (kez_isnoneornil(T, 2)) {
    int ok;
    double n = kez_tonumber(T, 1, &ok);
    if (ok) {
      kez_pushnumber(T, n);
      return 1;
    }
    // Checked only after the conversion failed: a missing argument is an error, while an explicit
    // nil falls through to the nil result.
    kezaux_checkpresent(T, 1);
  } else {
    size_t length;
    const char *s = kezaux_checkstring(T, 1, &length);
    int64_t base = kezaux_checkinteger(T, 2);
    // The range is checked on the 64-bit value, before it is narrowed to int. The limit of 36
    // matches the ten digits and 26 letters.
    kezaux_argcheck(T, 2 <= base && base <= 36, 2, "base out of range");
    double n;
    if (convert_in_base(s, length, (int)base, &n)) {
      kez_pushnumber(T, n);
      return 1;
    }
  }
  kez_pushnil(T);
  return 1;
}

static int base_error(KezThread *T) {
  int level = kezaux_optint(T, 2, 1);
  // The level has been read by now, so it can be dropped. This leaves the error value on top, or
  // nil when no argument was given.
  kez_settopindex(T, 1);
  // Only messages that are text get the position in front; other error values, and a level of 0 or
  // less, pass unchanged.
  if (kez_isstringlike(T, 1) && level > 0) {
    kezaux_position(T, level);
    kez_pushcopy(T, 1);
    kez_concat(T, 2);
  }
  return kez_error(T);
}

static int base_getmetatable(KezThread *T) {
  kezaux_checkpresent(T, 1);
  if (!kez_getmetatable(T, 1)) {
    kez_pushnil(T);
    return 1;
  }
  // When the field exists its value lands on top and hides the real metatable; otherwise the
  // metatable pushed above is still on top. One result is right in both cases.
  kezaux_getmetaentry(T, 1, "__metatable");
  return 1;
}

static int base_rawequal(KezThread *T) {
  kezaux_checkpresent(T, 1);
  kezaux_checkpresent(T, 2);
  kez_pushboolean(T, kez_rawequal(T, 1, 2));
  return 1;
}

static int base_rawlen(KezThread *T) {
  int t = kez_type(T, 1);
  kezaux_argcheck(T, t == KEZ_TYPE_TABLE || t == KEZ_TYPE_STRING, 1,
                  "table or string expected");
  kez_pushinteger(T, (int64_t)kez_rawlen(T, 1));
  return 1;
}

static int base_rawget(KezThread *T) {
  kezaux_checktype(T, 1, KEZ_TYPE_TABLE);
  kezaux_checkpresent(T, 2);
  // Drops extra arguments so that the key is on top, where kez_rawget expects it.
  kez_settopindex(T, 2);
  kez_rawget(T, 1);
  return 1;
}

static int base_rawset(KezThread *T) {
  kezaux_checktype(T, 1, KEZ_TYPE_TABLE);
  kezaux_checkpresent(T, 2);
  kezaux_checkpresent(T, 3);
  // Key and value must be the top two slots. kez_rawset consumes them, which leaves the table as
  // the result.
  kez_settopindex(T, 3);
  kez_rawset(T, 1);
  return 1;
}

static const char *const GC_OPTIONS[] = {
    "stop",      "restart",    "collect",     "count",
    "step",      "setpause",   "setstepmul",  "setmajorinc",
    "isrunning", "generational", "incremental", NULL};
// Parallel to GC_OPTIONS: the index of a name there selects the code here, so both lists must keep
// the same order. "count" is index 3 in each.
static const int GC_CODES[] = {
    KEZ_GC_STOP,       KEZ_GC_RESTART,    KEZ_GC_COLLECT,     KEZ_GC_COUNT,
    KEZ_GC_STEP,       KEZ_GC_SETPAUSE,   KEZ_GC_SETSTEPMUL,  KEZ_GC_SETMAJORINC,
    KEZ_GC_ISRUNNING,  KEZ_GC_GENERATIONAL, KEZ_GC_INCREMENTAL};

static int base_collectgarbage(KezThread *T) {
  int option = GC_CODES[kezaux_checkoption(T, 1, "collect", GC_OPTIONS)];
  int data = kezaux_optint(T, 2, 0);
  int result = kez_collectgarbage(T, option, data);
  switch (option) {
    case KEZ_GC_COUNT: {
      int bytes = kez_collectgarbage(T, KEZ_GC_COUNTREMAINDER, 0);
      // The count comes in two parts, whole kilobytes and the bytes left over: 20 and 512 give
      // 20.5, with 512 as second result.
      kez_pushnumber(T, result + ((double)bytes / 1024));
      kez_pushinteger(T, bytes);
      return 2;
    }
    case KEZ_GC_STEP:
    case KEZ_GC_ISRUNNING:
      kez_pushboolean(T, result);
      return 1;
    default:
      kez_pushinteger(T, result);
      return 1;
  }
}

static int base_type(KezThread *T) {
  kezaux_checkpresent(T, 1);
  kez_pushstring(T, kezaux_typename(T, 1));
  return 1;
}

static int base_next(KezThread *T) {
  kezaux_checktype(T, 1, KEZ_TYPE_TABLE);
  // A missing key becomes nil, which starts the traversal.
  kez_settopindex(T, 2);
  if (kez_next(T, 1)) return 2;
  kez_pushnil(T);
  return 1;
}

/* pairs and ipairs: a metamethod, when present, supplies the triple. */
static int iterator_triple(KezThread *T, const char *event, int zero,
                           KezNativeFunction iterator) {
  // A metamethod is called with the object and its results are adjusted to exactly three. Without
  // one, the argument must be a table, and the triple is the iterator, the table and the starting
  // control value.
  if (!kezaux_getmetaentry(T, 1, event)) {
    kezaux_checktype(T, 1, KEZ_TYPE_TABLE);
    kez_pushnativefunction(T, iterator);
    kez_pushcopy(T, 1);
    if (zero)
      kez_pushinteger(T, 0);
    else
      kez_pushnil(T);
  } else {
    kez_pushcopy(T, 1);
    kez_call(T, 1, 3, 0, NULL);
  }
  return 3;
}

static int base_pairs(KezThread *T) {
  return iterator_triple(T, "__pairs", 0, base_next);
}

static int base_ipairs(KezThread *T) {
  return iterator_triple(T, "__ipairs", 1, baselib_ipairs_step);
}

/* Results of load and loadfile; env is the stack index of the environment
   argument, or 0 when it was not given. */
static int load_results(KezThread *T, int status, int env) {
  if (status == KEZ_STATUS_OK) {
    if (env != 0) {
      kez_pushcopy(T, env);
      // The environment goes into the first upvalue. A function without upvalues takes nothing, so
      // the copy has to be popped to leave the function on top.
      if (kez_setupvalue(T, -2, 1) == NULL) kez_pop(T, 1);
    }
    return 1;
  }
  kez_pushnil(T);
  // Moves nil below the error message, giving the usual pair of nil and message.
  kez_insert(T, -2);
  return 2;
}

static int base_loadfile(KezThread *T) {
  const char *filename = kezaux_optstr(T, 1, NULL);
  const char *mode = kezaux_optstr(T, 2, NULL);
  // Only an absent argument counts as not given; an explicit nil is installed as the environment.
  int env = kez_isnone(T, 3) ? 0 : 3;
  int status = kezaux_loadfile(T, filename, mode);
  return load_results(T, status, env);
}

/* Keeps the piece being parsed alive while the loader reads it. */
#define READER_PIECE_SLOT 5

static const char *function_reader(KezThread *T, void *data, size_t *size) {
  (void)data;
  kezaux_ensurestack(T, 2, "too many nested functions");
  // Slot 1 holds the reader function for as long as base_load runs the loader.
  kez_pushcopy(T, 1);
  kez_call(T, 0, 1, 0, NULL);
  if (kez_isnil(T, -1)) {
    kez_pop(T, 1);
    *size = 0;
    return NULL;
  }
  if (!kez_isstringlike(T, -1))
    kezaux_error(T, "reader function must return a string");
  // Pops the piece into its reserved slot. The previous piece loses its reference here, when the
  // loader has come back for more.
  kez_replace(T, READER_PIECE_SLOT);
  return kez_tostring(T, READER_PIECE_SLOT, size);
}

static int base_load(KezThread *T) {
  size_t length;
  const char *s = kez_tostring(T, 1, &length);
  const char *mode = kezaux_optstr(T, 3, "bt");
  int env = kez_isnone(T, 4) ? 0 : 4;
  int status;
  if (s != NULL) {
    // An unnamed string chunk is named after its own text.
    const char *chunkname = kezaux_optstr(T, 2, s);
    status = kezaux_loadbytes(T, s, length, chunkname, mode);
  } else {
    const char *chunkname = kezaux_optstr(T, 2, "=(load)");
    kezaux_checktype(T, 1, KEZ_TYPE_FUNCTION);
    // Grows or cuts the stack to exactly five slots: the four possible arguments stay in place and
    // the fifth is free for the reader's piece.
    kez_settopindex(T, READER_PIECE_SLOT);
    status = kez_load(T, function_reader, NULL, chunkname, mode);
  }
  return load_results(T, status, env);
}

// Slot 1 is the file name and everything above it is a result of the chunk: a top of 3 means two
// results. It serves both the direct return and the return after a yield.
static int dofile_continue(KezThread *T) { return kez_topindex(T) - 1; }

static int base_dofile(KezThread *T) {
  const char *filename = kezaux_optstr(T, 1, NULL);
  kez_settopindex(T, 1);
  if (kezaux_loadfile(T, filename, NULL) != KEZ_STATUS_OK) return kez_error(T);
  kez_call(T, 0, KEZ_MULTIPLE_RESULTS, 0, dofile_continue);
  return dofile_continue(T);
}

static int base_assert(KezThread *T) {
  if (kez_toboolean(T, 1)) return kez_topindex(T);
  // A missing argument also tests as false, so it is told apart from a real false or nil only
  // here.
  kezaux_checkpresent(T, 1);
  // The message goes through "%s" so that a percent sign in it is not taken as a format.
  return kezaux_error(T, "%s", kezaux_optstr(T, 2, "assertion failed!"));
}

static int base_select(KezThread *T) {
  int n = kez_topindex(T);
  // Only the first character is compared. n counts the selector itself, hence n - 1.
  if (kez_type(T, 1) == KEZ_TYPE_STRING && *kez_tostring(T, 1, NULL) == '#') {
    kez_pushinteger(T, n - 1);
    return 1;
  }
  int64_t i = kezaux_checkinteger(T, 1);
  // Negative positions count from the end: with two values after the selector n is 3, so -1
  // becomes 2 and 3 - 2 = 1 value is returned, the last. A position past the end is cut to n and
  // returns nothing.
  if (i < 0)
    i = n + i;
  else if (i > n)
    i = n;
  kezaux_argcheck(T, 1 <= i, 1, "index out of range");
  return n - (int)i;
}

/* Shared ending of pcall and xpcall, for a direct return and after a
   yield. */
static int finish_protected(KezThread *T, int ok) {
  if (!kez_ensurestack(T, 1)) {
    // Clearing the stack makes the room that was missing for the two results.
    kez_settopindex(T, 0);
    kez_pushboolean(T, 0);
    kez_pushliteral(T, "stack overflow");
    return 2;
  }
  kez_pushboolean(T, ok);
  // The flag overwrites slot 1, which both callers keep free for it below the results.
  kez_replace(T, 1);
  return kez_topindex(T);
}

static int protected_continue(KezThread *T) {
  int status = kez_getcontext(T, NULL);
  // After a yield, KEZ_STATUS_YIELD is the status of a call that finished normally; any other one
  // means an error.
  return finish_protected(T, status == KEZ_STATUS_YIELD);
}

static int base_pcall(KezThread *T) {
  kezaux_checkpresent(T, 1);
  // The nil reserves slot 1 for the flag and moves the function to slot 2. For pcall(f, a, b) the
  // top is then 4, and 4 - 2 gives the two arguments.
  kez_pushnil(T);
  kez_insert(T, 1);
  int status = kez_pcall(T, kez_topindex(T) - 2, KEZ_MULTIPLE_RESULTS, 0, 0,
                         protected_continue);
  return finish_protected(T, status == KEZ_STATUS_OK);
}

static int base_xpcall(KezThread *T) {
  int n = kez_topindex(T);
  kezaux_argcheck(T, n >= 2, 2, "value expected");
  // These three steps swap the function and the handler, so the stack reads handler, function,
  // arguments. The handler is then at index 1, below the call, and its slot later takes the flag.
  kez_pushcopy(T, 1);
  kez_copyslot(T, 2, 1);
  kez_replace(T, 2);
  int status = kez_pcall(T, n - 2, KEZ_MULTIPLE_RESULTS, 1, 0, protected_continue);
  return finish_protected(T, status == KEZ_STATUS_OK);
}

static int base_tostring(KezThread *T) {
  kezaux_checkpresent(T, 1);
  kezaux_tostring(T, 1, NULL);
  return 1;
}

static const KezLibEntry base_functions[] = {
    {"assert", base_assert},
    {"collectgarbage", base_collectgarbage},
    {"dofile", base_dofile},
    {"error", base_error},
    {"getmetatable", base_getmetatable},
    {"ipairs", base_ipairs},
    {"loadfile", base_loadfile},
    {"load", base_load},
    {"next", base_next},
    {"pairs", base_pairs},
    {"pcall", base_pcall},
    {"print", base_print},
    {"rawequal", base_rawequal},
    {"rawlen", base_rawlen},
    {"rawget", base_rawget},
    {"rawset", base_rawset},
    {"select", base_select},
    {"setmetatable", baselib_setmetatable},
    {"tonumber", base_tonumber},
    {"tostring", base_tostring},
    {"type", base_type},
    {"xpcall", base_xpcall},
    {NULL, NULL}};

int kezopen_base(KezThread *T) {
  kez_pushglobaltable(T);
  // The globals table is stored in itself as _G; the copy is consumed, so the table stays on top
  // for the registrations and is the result.
  kez_pushcopy(T, -1);
  kez_setnamedfield(T, -2, "_G");
  kezaux_registerfunctions(T, base_functions, 0);
  kez_pushliteral(T, KEZ_VERSION);
  kez_setnamedfield(T, -2, "_VERSION");
  return 1;
}
