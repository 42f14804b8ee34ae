// Auxiliary layer: positions, raised errors, the "bad argument" messages,
// tracebacks and the global name search they share.
#include <cstring>

#include "kezaux.h"

// Traceback limits: elide only deep stacks, keeping the first levels and
// the last ones.
static const int TRACEBACK_ELIDE_ABOVE = 22;
// The elision threshold must stay above the sum of the two parts. At a lower value, the jump in
// kezaux_traceback could land on the level it left, or before it, and the loop would not end.
static const int TRACEBACK_FIRST_PART = 10;
static const int TRACEBACK_LAST_PART = 10;

// Exactly one string is pushed on every path, empty when there is no level or no line, so a caller
// can concatenate a fixed number of values.
void kezaux_position(KezThread *T, int level) {
  KezDebugInfo info;
  if (kez_getstack(T, level, &info)) {
    kez_getinfo(T, "Sl", &info);
    if (info.currentline > 0) {
      kez_pushfstring(T, "%s:%d: ", info.short_src, info.currentline);
      return;
    }
  }
  kez_pushliteral(T, "");
}

int kezaux_error(KezThread *T, const char *format, ...) {
  va_list args;
  va_start(args, format);
  // The position goes on the stack before the message, so the concatenation of two below yields
  // "chunk:line: message".
  kezaux_position(T, 1);
  kez_pushfstringv(T, format, args);
  va_end(args);
  kez_concat(T, 2);
  return kez_error(T);
}

// Looks for the value at objindex among the string-keyed entries of the
// table on top, and (levels > 1) of its table-valued entries. On success
// leaves the name ("key" or "key.subkey") on top, above the table.
static int aux_findfield(KezThread *T, int objindex, int levels) {
  // The levels count bounds the recursion, which also keeps tables that contain themselves from
  // being followed forever. On failure the stack is as it was on entry.
  if (levels == 0 || !kez_istable(T, -1)) return 0;
  kez_pushnil(T);
  while (kez_next(T, -2)) {
    // Only string keys can form a printable name; entries with other keys are neither compared nor
    // searched.
    if (kez_type(T, -2) == KEZ_TYPE_STRING) {
      if (kez_rawequal(T, objindex, -1)) {
        kez_pop(T, 1);  // the value; the key is the name
        return 1;
      }
      // The entry's value is on top here, so it serves as the table to search. objindex must be an
      // absolute index, since the stack grows with each nested call.
      if (aux_findfield(T, objindex, levels - 1)) {
        // stack: key, inner table, subkey
        kez_remove(T, -2);
        // The dot is pushed last and then moved under the subkey: key "string" and subkey "format"
        // become "string", ".", "format" and join as "string.format".
        kez_pushliteral(T, ".");
        kez_insert(T, -2);
        kez_concat(T, 3);
        return 1;
      }
    }
    // Drops the value but keeps the key, from which kez_next finds the following entry.
    kez_pop(T, 1);
  }
  return 0;
}

// The global name of the function of the call level in info, pushed; 0 and
// the stack untouched when it has none.
static int aux_pushglobalname(KezThread *T, KezDebugInfo *info) {
  int top = kez_topindex(T);
  // Option "f" pushes the function itself, which lands at top + 1, the slot the search compares
  // against.
  kez_getinfo(T, "f", info);
  kez_pushglobaltable(T);
  if (aux_findfield(T, top + 1, 2)) {
    // The stack holds function, globals table, name. Copying the name over the function and
    // popping two leaves just the name, one slot above the old top.
    kez_copyslot(T, -1, top + 1);
    kez_pop(T, 2);
    return 1;
  }
  kez_settopindex(T, top);
  return 0;
}

int kezaux_argumenterror(KezThread *T, int arg, const char *extra) {
  KezDebugInfo info;
  // Level 0 is the running native function. Without it there is no name to report, so the shorter
  // message is used.
  if (!kez_getstack(T, 0, &info)) return kezaux_error(T, "bad argument #%d (%s)", arg, extra);
  kez_getinfo(T, "n", &info);
  if (std::strcmp(info.namewhat, "method") == 0) {
    // For a method call, stack argument 2 is reported as #1, and argument 1 is the receiver, which
    // gets its own message.
    arg--;  // the receiver does not count
    if (arg == 0) return kezaux_error(T, "calling '%s' on bad self (%s)", info.name, extra);
  }
  // A name found by the global search stays on the stack, which keeps info.name valid while the
  // message is formatted.
  if (info.name == nullptr) info.name = aux_pushglobalname(T, &info) ? kez_tostring(T, -1, nullptr) : "?";
  return kezaux_error(T, "bad argument #%d to '%s' (%s)", arg, info.name, extra);
}

int kezaux_typeerror(KezThread *T, int arg, const char *expected) {
  // The formatted text is left on the stack so that msg stays valid until the final message is
  // built from it.
  const char *msg = kez_pushfstring(T, "%s expected, got %s", expected, kezaux_typename(T, arg));
  return kezaux_argumenterror(T, arg, msg);
}

// Index of the deepest existing call level: doubling probes, then a
// bisection between the last level found and the first one missing.
static int aux_lastlevel(KezThread *T) {
  KezDebugInfo info;
  int found = 1, missing = 1;
  // With levels 0 to 5, the probes find 1, 2 and 4 and miss 8. The bisection then misses 6, finds
  // 5 and stops with missing at 6, so the result is 5.
  while (kez_getstack(T, missing, &info)) {
    found = missing;
    missing *= 2;
  }
  while (found < missing) {
    int middle = (found + missing) / 2;
    if (kez_getstack(T, middle, &info))
      found = middle + 1;
    else
      missing = middle;
  }
  return missing - 1;
}

static void aux_pushfunctionname(KezThread *T, KezDebugInfo *info) {
  // Each branch leaves exactly one string. A name known from the call comes first; the costly
  // search of the globals is tried just for native functions without one.
  if (*info->namewhat != '\0') {
    kez_pushfstring(T, "function '%s'", info->name);
  } else if (*info->what == 'm') {
    kez_pushliteral(T, "main chunk");
  } else if (*info->what == 'C') {
    if (aux_pushglobalname(T, info)) {
      kez_pushfstring(T, "function '%s'", kez_tostring(T, -1, nullptr));
      kez_remove(T, -2);
    } else {
      kez_pushliteral(T, "?");
    }
  } else {
    kez_pushfstring(T, "function <%s:%d>", info->short_src, info->linedefined);
  }
}

void kezaux_traceback(KezThread *T, KezThread *source, const char *message, int level) {
  KezDebugInfo info;
  int top = kez_topindex(T);
  int deepest = aux_lastlevel(source);
  bool elide = deepest > TRACEBACK_ELIDE_ABOVE;
  if (message != nullptr) kez_pushfstring(T, "%s\n", message);
  kez_pushliteral(T, "stack traceback:");
  while (kez_getstack(source, level, &info)) {
    // With deepest at 30 and a start at level 1, levels 1 to 10 are printed, then "..." replaces
    // 11 to 19 and printing resumes at 20. A start beyond level 11 elides nothing.
    if (elide && level == TRACEBACK_FIRST_PART + 1) {
      kez_pushliteral(T, "\n\t...");
      level = deepest - TRACEBACK_LAST_PART;
    } else {
      kez_getinfo(source, "Slnt", &info);
      kez_pushfstring(T, "\n\t%s:", info.short_src);
      if (info.currentline > 0) kez_pushfstring(T, "%d:", info.currentline);
      kez_pushliteral(T, " in ");
      aux_pushfunctionname(T, &info);
      if (info.istailcall) kez_pushliteral(T, "\n\t(...tail calls...)");
      // Joining after each level folds the text so far into one string, so a deep stack does not
      // use up the slots of T.
      kez_concat(T, kez_topindex(T) - top);
      level++;
    }
  }
  // Joins what the loop left separate, such as the message and heading when no level was printed.
  kez_concat(T, kez_topindex(T) - top);
}

// ---- argument checks ----

static void aux_tagerror(KezThread *T, int arg, int type) {
  kezaux_typeerror(T, arg, kez_nameoftype(T, type));
}

void kezaux_checktype(KezThread *T, int arg, int type) {
  // The type must match exactly: unlike the checks below, this one accepts no convertible value.
  if (kez_type(T, arg) != type) aux_tagerror(T, arg, type);
}

void kezaux_checkpresent(KezThread *T, int arg) {
  if (kez_type(T, arg) == KEZ_TYPE_NONE) kezaux_argumenterror(T, arg, "value expected");
}

const char *kezaux_checkstring(KezThread *T, int arg, size_t *length) {
  const char *s = kez_tostring(T, arg, length);
  if (s == nullptr) aux_tagerror(T, arg, KEZ_TYPE_STRING);
  return s;
}

const char *kezaux_optstring(KezThread *T, int arg, const char *def, size_t *length) {
  if (kez_isnoneornil(T, arg)) {
    // A null default is allowed and reports length 0.
    if (length != nullptr) *length = def != nullptr ? std::strlen(def) : 0;
    return def;
  }
  return kezaux_checkstring(T, arg, length);
}

double kezaux_checknumber(KezThread *T, int arg) {
  int ok;
  double d = kez_tonumber(T, arg, &ok);
  // Success is judged by the flag, because 0 is also a valid number.
  if (!ok) aux_tagerror(T, arg, KEZ_TYPE_NUMBER);
  return d;
}

double kezaux_optnumber(KezThread *T, int arg, double def) {
  return kez_isnoneornil(T, arg) ? def : kezaux_checknumber(T, arg);
}

int64_t kezaux_checkinteger(KezThread *T, int arg) {
  int ok;
  int64_t d = kez_tointeger(T, arg, &ok);
  if (!ok) aux_tagerror(T, arg, KEZ_TYPE_NUMBER);
  return d;
}

int64_t kezaux_optinteger(KezThread *T, int arg, int64_t def) {
  return kez_isnoneornil(T, arg) ? def : kezaux_checkinteger(T, arg);
}

uint32_t kezaux_checkuint32(KezThread *T, int arg) {
  int ok;
  uint32_t d = kez_touint32(T, arg, &ok);
  if (!ok) aux_tagerror(T, arg, KEZ_TYPE_NUMBER);
  return d;
}

int kezaux_checkoption(KezThread *T, int arg, const char *def, const char *const names[]) {
  const char *name = def != nullptr ? kezaux_optstring(T, arg, def, nullptr)
                                    : kezaux_checkstring(T, arg, nullptr);
  for (int i = 0; names[i] != nullptr; i++)
    if (std::strcmp(names[i], name) == 0) return i;
  // The error call does not return, so no index is produced for an unknown name.
  return kezaux_argumenterror(T, arg, kez_pushfstring(T, "invalid option '%s'", name));
}

void *kezaux_testuserdata(KezThread *T, int arg, const char *tname) {
  void *p = kez_touserdata(T, arg);
  // A value without a metatable pushes nothing, so this early return leaves the stack balanced.
  if (p == nullptr || !kez_getmetatable(T, arg)) return nullptr;
  kezaux_getnamedmetatable(T, tname);
  // The metatables are compared by identity. If tname is not registered, nil was pushed and the
  // test fails.
  if (!kez_rawequal(T, -1, -2)) p = nullptr;
  kez_pop(T, 2);
  return p;
}

void *kezaux_checkuserdata(KezThread *T, int arg, const char *tname) {
  void *p = kezaux_testuserdata(T, arg, tname);
  if (p == nullptr) kezaux_typeerror(T, arg, tname);
  return p;
}

void kezaux_ensurestack(KezThread *T, int space, const char *message) {
  // Asks for KEZ_MIN_STACK slots beyond the request, so the caller can use all of its space and
  // still have a margin for further calls.
  if (!kez_ensurestack(T, space + KEZ_MIN_STACK)) {
    if (message != nullptr)
      kezaux_error(T, "stack overflow (%s)", message);
    else
      kezaux_error(T, "stack overflow");
  }
}
