// The debug library: the debug interface and a few raw operations exposed
// to scripts, hooks dispatched to Kez functions, and a minimal prompt.
#include <cstdio>
#include <cstring>

#include "kezaux.h"

namespace {

// Registry key of the table that maps each thread to its hook function.
constexpr const char *HOOK_KEY = "_HKEY";
// The prompt reads lines of up to this many bytes (terminator included).
constexpr int DEBUG_LINE_SIZE = 250;

// Functions that take an optional thread first: the target and the index
// just before the remaining arguments.
KezThread *target_thread(KezThread *T, int *arg) {
  // Callers address their own arguments as arg + 1, arg + 2 and so on, whichever form was used: in
  // traceback(co, "x") the text is at index 2, in traceback("x") at index 1.
  if (kez_type(T, 1) == KEZ_TYPE_THREAD) {
    *arg = 1;
    return kez_tothread(T, 1);
  }
  *arg = 0;
  return T;
}

// Pushes the thread value of co onto T's stack.
void push_thread(KezThread *T, KezThread *co) {
  // kez_pushthread pushes a thread on its own stack, so for another thread the value still has to
  // cross over to T.
  kez_pushthread(co);
  if (co != T) kez_movevalues(co, T, 1);
}

// Moves a value pushed by the debug interface on co over to T.
void take_value(KezThread *T, KezThread *co) {
  if (co != T) kez_movevalues(co, T, 1);
}

int db_getregistry(KezThread *T) {
  kez_pushcopy(T, KEZ_REGISTRY_INDEX);
  return 1;
}

int db_getmetatable(KezThread *T) {
  kezaux_checkpresent(T, 1);
  // nil stands in for a missing metatable, so the script gets one result either way.
  if (!kez_getmetatable(T, 1)) kez_pushnil(T);
  return 1;
}

int db_setmetatable(KezThread *T) {
  int t = kez_type(T, 2);
  kezaux_argcheck(T, t == KEZ_TYPE_NIL || t == KEZ_TYPE_TABLE, 2, "nil or table expected");
  // Drops extra arguments so that the new metatable, or nil, is on top, where kez_setmetatable
  // takes it. The first argument is then left on top as the result.
  kez_settopindex(T, 2);
  kez_setmetatable(T, 1);
  return 1;
}

int db_getuservalue(KezThread *T) {
  if (kez_type(T, 1) != KEZ_TYPE_USERDATA)
    kez_pushnil(T);
  else
    kez_getuservalue(T, 1);
  return 1;
}

int db_setuservalue(KezThread *T) {
  if (kez_type(T, 1) == KEZ_TYPE_LIGHTUSERDATA)
    kezaux_argumenterror(T, 1, "full userdata expected, got light userdata");
  kezaux_checktype(T, 1, KEZ_TYPE_USERDATA);
  if (!kez_isnoneornil(T, 2)) kezaux_checktype(T, 2, KEZ_TYPE_TABLE);
  // Pads a missing second argument with nil, or cuts extra ones, so that the value to store is on
  // top.
  kez_settopindex(T, 2);
  kez_setuservalue(T, 1);
  return 1;
}

// Like the two setters below, expects the result table on top of the stack and leaves it there;
// once the value is pushed, the table is at -2.
void set_string_field(KezThread *T, const char *key, const char *value) {
  kez_pushstring(T, value);
  kez_setnamedfield(T, -2, key);
}

void set_integer_field(KezThread *T, const char *key, int value) {
  kez_pushinteger(T, value);
  kez_setnamedfield(T, -2, key);
}

void set_boolean_field(KezThread *T, const char *key, int value) {
  kez_pushboolean(T, value);
  kez_setnamedfield(T, -2, key);
}

// Stores the value kez_getinfo pushed (on co) into the result table on top
// of T under key.
void set_pushed_field(KezThread *T, KezThread *co, const char *key) {
  // On a shared stack the value lies just under the table. Copying it up and removing the original
  // turns [value, table] into [table, value], the order kez_setnamedfield needs.
  if (T == co) {
    kez_pushcopy(T, -2);
    kez_remove(T, -3);
  } else {
    kez_movevalues(co, T, 1);
  }
  kez_setnamedfield(T, -2, key);
}

int db_getinfo(KezThread *T) {
  int arg;
  KezThread *co = target_thread(T, &arg);
  // The default leaves out 'L', so activelines appears just when it is asked for.
  const char *options = kezaux_optstring(T, arg + 2, "flnStu", nullptr);
  KezDebugInfo info;
  if (kez_isnumeric(T, arg + 1)) {
    int ok;
    // A level beyond the end of the stack gives nil instead of an error, so a script can walk up
    // the levels until nil comes back.
    if (!kez_getstack(co, static_cast<int>(kez_tointeger(T, arg + 1, &ok)), &info)) {
      kez_pushnil(T);
      return 1;
    }
    // '>' names a function on the stack, which a level query has not got.
    if (options[0] == '>') return kezaux_argumenterror(T, arg + 2, "invalid option");
  } else if (kez_isfunction(T, arg + 1)) {
    // The '>' makes kez_getinfo take the function from the top of co's stack, so "S" becomes ">S"
    // and a copy of the function is pushed last, then moved if co is another thread. The new
    // options string stays on T's stack while the checks below read it.
    options = kez_pushfstring(T, ">%s", options);
    kez_pushcopy(T, arg + 1);
    if (co != T) kez_movevalues(T, co, 1);
  } else {
    return kezaux_argumenterror(T, arg + 1, "function or level expected");
  }
  if (!kez_getinfo(co, options, &info)) return kezaux_argumenterror(T, arg + 2, "invalid option");
  kez_maketable(T, 0, 2);
  if (std::strchr(options, 'S')) {
    set_string_field(T, "source", info.source);
    set_string_field(T, "short_src", info.short_src);
    set_integer_field(T, "linedefined", info.linedefined);
    set_integer_field(T, "lastlinedefined", info.lastlinedefined);
    set_string_field(T, "what", info.what);
  }
  if (std::strchr(options, 'l')) set_integer_field(T, "currentline", info.currentline);
  if (std::strchr(options, 'u')) {
    set_integer_field(T, "nups", info.nups);
    set_integer_field(T, "nparams", info.nparams);
    set_boolean_field(T, "isvararg", info.isvararg);
  }
  if (std::strchr(options, 'n')) {
    set_string_field(T, "name", info.name);
    set_string_field(T, "namewhat", info.namewhat);
  }
  if (std::strchr(options, 't')) set_boolean_field(T, "istailcall", info.istailcall);
  // kez_getinfo pushed the function first and the lines above it.
  if (std::strchr(options, 'L')) set_pushed_field(T, co, "activelines");
  // Must follow 'L': values are taken from the top down. With both options on one stack, [func,
  // lines, table] first becomes [func, table], and then func is the value under the table.
  if (std::strchr(options, 'f')) set_pushed_field(T, co, "func");
  return 1;
}

int db_getlocal(KezThread *T) {
  int arg;
  KezThread *co = target_thread(T, &arg);
  int n = kezaux_checkint(T, arg + 2);
  if (kez_isfunction(T, arg + 1)) {  // parameter names only
    kez_pushcopy(T, arg + 1);
    // With a null info, kez_getlocal looks at the function on top of the stack instead of an
    // active frame, so there is a name but no value to return.
    kez_pushstring(T, kez_getlocal(T, nullptr, n));
    return 1;
  }
  int level = kezaux_checkint(T, arg + 1);
  KezDebugInfo info;
  if (!kez_getstack(co, level, &info)) return kezaux_argumenterror(T, arg + 1, "level out of range");
  const char *name = kez_getlocal(co, &info, n);
  if (name == nullptr) {
    kez_pushnil(T);
    return 1;
  }
  // The value has to be on T before the name is pushed. The copy then puts it above the name, so
  // the top two slots are name and value; the first value stays below and is not returned.
  take_value(T, co);
  kez_pushstring(T, name);
  kez_pushcopy(T, -2);
  return 2;
}

int db_setlocal(KezThread *T) {
  int arg;
  KezThread *co = target_thread(T, &arg);
  int level = kezaux_checkint(T, arg + 1);
  KezDebugInfo info;
  if (!kez_getstack(co, level, &info)) return kezaux_argumenterror(T, arg + 1, "level out of range");
  kezaux_checkpresent(T, arg + 3);
  // Checked before the value moves, so an error leaves the target's stack
  // untouched.
  int n = kezaux_checkint(T, arg + 2);
  // Cuts off extra arguments so that the new value is on top, ready to be moved to co and taken
  // there by kez_setlocal.
  kez_settopindex(T, arg + 3);
  if (co != T) kez_movevalues(T, co, 1);
  kez_pushstring(T, kez_setlocal(co, &info, n));
  return 1;
}

int db_getupvalue(KezThread *T) {
  int n = kezaux_checkint(T, 2);
  kezaux_checktype(T, 1, KEZ_TYPE_FUNCTION);
  const char *name = kez_getupvalue(T, 1, n);
  // An index without an upvalue gives no results at all, unlike db_getlocal, which returns nil.
  if (name == nullptr) return 0;
  kez_pushstring(T, name);
  // The value was pushed first, so the name is slid beneath it to return name, then value.
  kez_insert(T, -2);
  return 2;
}

int db_setupvalue(KezThread *T) {
  kezaux_checkpresent(T, 3);
  int n = kezaux_checkint(T, 2);
  kezaux_checktype(T, 1, KEZ_TYPE_FUNCTION);
  const char *name = kez_setupvalue(T, 1, n);
  if (name == nullptr) return 0;
  kez_pushstring(T, name);
  return 1;
}

// Returns the checked 1-based index: a function with two upvalues accepts 1 and 2. A copy of the
// function is pushed for the ">u" query, which takes it off the stack again, so the argument
// itself stays in place.
int check_upvalue_index(KezThread *T, int func, int index) {
  int n = kezaux_checkint(T, index);
  kezaux_checktype(T, func, KEZ_TYPE_FUNCTION);
  KezDebugInfo info;
  kez_pushcopy(T, func);
  kez_getinfo(T, ">u", &info);
  kezaux_argcheck(T, 1 <= n && n <= info.nups, index, "invalid upvalue index");
  return n;
}

int db_upvalueid(KezThread *T) {
  int n = check_upvalue_index(T, 1, 2);
  kez_pushlightuserdata(T, kez_upvalueid(T, 1, n));
  return 1;
}

int db_upvaluejoin(KezThread *T) {
  int n1 = check_upvalue_index(T, 1, 2);
  int n2 = check_upvalue_index(T, 3, 4);
  // Native functions are refused on both sides, even when their upvalue index is valid.
  kezaux_argcheck(T, !kez_isnativefunction(T, 1), 1, "Kez function expected");
  kezaux_argcheck(T, !kez_isnativefunction(T, 3), 3, "Kez function expected");
  kez_upvaluejoin(T, 1, n1, 3, n2);
  return 0;
}

// ---- hooks ----

// Pushes the hook table, creating it when absent; returns 1 when it
// existed already.
int push_hook_table(KezThread *T) { return kezaux_ensuresubtable(T, KEZ_REGISTRY_INDEX, HOOK_KEY); }

// Runs as the native hook for each thread set up by db_sethook and finds that thread's script
// function in the hook table. EVENT_NAMES is indexed by the event code, so its order must match
// the KEZ_HOOK_EVENT values.
void dispatch_hook(KezThread *T, KezDebugInfo *info) {
  static const char *const EVENT_NAMES[] = {"call", "return", "line", "count", "tail call"};
  push_hook_table(T);
  kez_pushthread(T);
  kez_rawget(T, -2);
  // A thread without a function entry is passed over, and the range test keeps the name lookup
  // inside the array.
  if (kez_isfunction(T, -1) && info->event >= 0 && info->event <= KEZ_HOOK_EVENT_TAILCALL) {
    kez_pushstring(T, EVENT_NAMES[info->event]);
    if (info->currentline >= 0)
      kez_pushinteger(T, info->currentline);
    else
      kez_pushnil(T);
    // The call takes the function and both arguments and leaves no result, so just the hook table
    // remains to pop; the other branch also has the looked-up value to drop.
    kez_call(T, 2, 0, 0, nullptr);
    kez_pop(T, 1);
  } else {
    kez_pop(T, 2);
  }
}

// The count event has no letter; a positive count switches it on. "cl" with count 100 gives the
// call, line and count bits.
int make_mask(const char *letters, int count) {
  int mask = 0;
  if (std::strchr(letters, 'c')) mask |= KEZ_HOOK_MASK_CALL;
  if (std::strchr(letters, 'r')) mask |= KEZ_HOOK_MASK_RETURN;
  if (std::strchr(letters, 'l')) mask |= KEZ_HOOK_MASK_LINE;
  if (count > 0) mask |= KEZ_HOOK_MASK_COUNT;
  return mask;
}

// Writes up to three letters and a terminator, so out needs at least 4 bytes. The count bit has no
// letter here; db_gethook returns the count separately.
const char *mask_letters(int mask, char *out) {
  int i = 0;
  if (mask & KEZ_HOOK_MASK_CALL) out[i++] = 'c';
  if (mask & KEZ_HOOK_MASK_RETURN) out[i++] = 'r';
  if (mask & KEZ_HOOK_MASK_LINE) out[i++] = 'l';
  out[i] = '\0';
  return out;
}

int db_sethook(KezThread *T) {
  int arg;
  KezThread *co = target_thread(T, &arg);
  KezHook hook;
  int mask, count;
  if (kez_isnoneornil(T, arg + 1)) {
    // Makes sure slot arg + 1 exists and holds nil. With sethook() that slot would otherwise be
    // taken by the hook table pushed below, and the table would be stored as the hook. Storing nil
    // removes the thread's entry.
    kez_settopindex(T, arg + 1);
    hook = nullptr;
    mask = 0;
    count = 0;
  } else {
    const char *letters = kezaux_checkstring(T, arg + 2, nullptr);
    kezaux_checktype(T, arg + 1, KEZ_TYPE_FUNCTION);
    count = kezaux_optint(T, arg + 3, 0);
    hook = dispatch_hook;
    mask = make_mask(letters, count);
  }
  if (push_hook_table(T) == 0) {
    // A new table: weak keys, so an entry goes with its thread.
    kez_pushliteral(T, "k");
    kez_setnamedfield(T, -2, "__mode");
    // The table becomes its own metatable, so "__mode" sits among the thread entries; lookups use
    // thread keys and do not meet it.
    kez_pushcopy(T, -1);
    kez_setmetatable(T, -2);
  }
  push_thread(T, co);
  kez_pushcopy(T, arg + 1);
  kez_rawset(T, -3);
  // Installed after the table entry is written, so dispatch_hook finds the function from its first
  // event on.
  kez_sethook(co, hook, mask, count);
  return 0;
}

int db_gethook(KezThread *T) {
  int arg;
  KezThread *co = target_thread(T, &arg);
  char letters[4];
  int mask = kez_gethookmask(co);
  KezHook hook = kez_gethook(co);
  if (hook == nullptr) {
    kez_pushnil(T);
  } else if (hook != dispatch_hook) {
    // A hook installed by other native code has no script function to return, so a text takes its
    // place.
    kez_pushliteral(T, "external hook");
  } else {
    push_hook_table(T);
    push_thread(T, co);
    kez_rawget(T, -2);
    // Removes the hook table from under the looked-up function, which leaves the function as the
    // first of the three results.
    kez_remove(T, -2);
  }
  kez_pushstring(T, mask_letters(mask, letters));
  kez_pushinteger(T, kez_gethookcount(co));
  return 3;
}

// ---- prompt and traceback ----

int db_debug(KezThread *T) {
  for (;;) {
    char line[DEBUG_LINE_SIZE];
    std::fprintf(stderr, "%s", "kez_debug> ");
    std::fflush(stderr);
    // End of input ends the prompt just as "cont" does. A line too long for the buffer arrives in
    // pieces, and each piece is run as a command of its own.
    if (std::fgets(line, sizeof(line), stdin) == nullptr || std::strcmp(line, "cont\n") == 0)
      return 0;
    // The chunk is called just when it loaded. Either failure leaves its error value on top, where
    // the code below reads it.
    if (kezaux_loadbytes(T, line, std::strlen(line), "=(debug command)", nullptr) != KEZ_STATUS_OK ||
        kez_pcall(T, 0, 0, 0, 0, nullptr) != KEZ_STATUS_OK) {
      const char *message = kez_tostring(T, -1, nullptr);
      if (message == nullptr)
        message = kez_pushfstring(T, "(error object is a %s value)", kezaux_typename(T, -1));
      std::fprintf(stderr, "%s\n", message);
      std::fflush(stderr);
    }
    // Clears error values and messages so that they do not pile up from one command to the next.
    kez_settopindex(T, 0);
  }
}

int db_traceback(KezThread *T) {
  int arg;
  KezThread *co = target_thread(T, &arg);
  const char *message = kez_tostring(T, arg + 1, nullptr);
  if (message == nullptr && !kez_isnoneornil(T, arg + 1)) {
    kez_pushcopy(T, arg + 1);  // not a text: returned untouched
  } else {
    // In the running thread level 0 is this function itself, so the trace starts at 1, its caller;
    // another thread is shown from its own level 0.
    int level = kezaux_optint(T, arg + 2, co == T ? 1 : 0);
    kezaux_traceback(T, co, message, level);
  }
  return 1;
}

const KezLibEntry DEBUG_FUNCTIONS[] = {
    {"debug", db_debug},
    {"getuservalue", db_getuservalue},
    {"gethook", db_gethook},
    {"getinfo", db_getinfo},
    {"getlocal", db_getlocal},
    {"getregistry", db_getregistry},
    {"getmetatable", db_getmetatable},
    {"getupvalue", db_getupvalue},
    {"upvaluejoin", db_upvaluejoin},
    {"upvalueid", db_upvalueid},
    {"setuservalue", db_setuservalue},
    {"sethook", db_sethook},
    {"setlocal", db_setlocal},
    {"setmetatable", db_setmetatable},
    {"setupvalue", db_setupvalue},
    {"traceback", db_traceback},
    {nullptr, nullptr},
};

}  // namespace

int kezopen_debug(KezThread *T) {
  kezaux_newlib(T, DEBUG_FUNCTIONS);
  return 1;
}
