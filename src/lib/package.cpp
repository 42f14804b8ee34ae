/*
 * package.cpp - modules: require, the searchers for preloaded, script and
 * native modules, and the package table that configures them.
 */
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kez.h"
#include "kezaux.h"
#include "lib/upvalue.h"

#ifndef KEZ_INSTALL_BINDIR
// Replaces "!" in the paths when the executable's own directory cannot be determined.
#define KEZ_INSTALL_BINDIR "/usr/local/bin"
#endif

#ifndef KEZ_SCRIPT_MODULE_DIR
// substitute_program_directory resolves the "!" at startup: an executable in /opt/kez/bin gives
// /opt/kez/bin/../share/kez/5.2.
#define KEZ_SCRIPT_MODULE_DIR "!/../share/kez/5.2"
#endif
#ifndef KEZ_NATIVE_MODULE_DIR
#define KEZ_NATIVE_MODULE_DIR "!/../lib/kez/5.2"
#endif

// Templates are tried from left to right with "?" replaced by the module name, so installed
// modules win over those in the current directory.
#define KEZ_PATH_DEFAULT                                                        \
  KEZ_SCRIPT_MODULE_DIR "/?.kez;" KEZ_SCRIPT_MODULE_DIR "/?/init.kez;"          \
  KEZ_NATIVE_MODULE_DIR "/?.kez;" KEZ_NATIVE_MODULE_DIR "/?/init.kez;./?.kez"
// loadall.so has no "?", so whatever the module name, this template leads to the same library.
#define KEZ_CPATH_DEFAULT \
  KEZ_NATIVE_MODULE_DIR "/?.so;" KEZ_NATIVE_MODULE_DIR "/loadall.so;./?.so"
// Tells scripts the characters used here, one per line: directory separator, template separator,
// name mark, program directory mark and the mark lookup_opener splits at. The code does not read
// it back, so a change in one place needs the other.
#define KEZ_CONFIG "/\n;\n?\n!\n-\n"
#define DIRECTORY_SEPARATOR "/"

/* Status codes of the library-and-symbol lookup. */
#define LOOKUP_OK 0
// The two failures are kept apart because a missing symbol can lead to another try in
// lookup_opener and search_native_root, while a library that does not load cannot.
#define LOOKUP_NO_LIBRARY 1
#define LOOKUP_NO_SYMBOL 2

/* ---- the platform's dynamic libraries ---- */

static void push_platform_error(KezThread *T) {
  // Saved first, since dlerror may change errno; it is used when dlerror has no text.
  int code = errno;
  const char *text = dlerror();
  if (text != NULL)
    kez_pushstring(T, text);
  else
    kez_pushfstring(T, "system error %d\n", code);
}

static void *library_load(KezThread *T, const char *path) {
  // RTLD_NOW makes unresolved symbols fail here rather than in a later call. RTLD_LOCAL keeps one
  // module's symbols from being used to resolve another's.
  void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) push_platform_error(T);
  return library;
}

static KezNativeFunction library_symbol(KezThread *T, void *library,
                                     const char *name) {
  dlerror(); /* forget any earlier failure */
  KezNativeFunction f = reinterpret_cast<KezNativeFunction>(dlsym(library, name));
  if (f == NULL) push_platform_error(T);
  return f;
}

/* The "__gc" of "_CLIBS": releases the libraries in reverse load order. */
static int unload_libraries(KezThread *T) {
  for (int n = kezaux_lengthof(T, 1); n >= 1; n--) {
    kez_rawgetindex(T, 1, n);
    dlclose(kez_touserdata(T, -1));
    kez_pop(T, 1);
  }
  return 0;
}

// NULL means the path is not loaded yet. The key is the path as written, so two spellings of one
// file are two entries.
static void *cached_library(KezThread *T, const char *path) {
  kez_getnamedfield(T, KEZ_REGISTRY_INDEX, "_CLIBS");
  kez_getnamedfield(T, -1, path);
  void *library = kez_touserdata(T, -1);
  kez_pop(T, 2);
  return library;
}

// Records the handle twice in "_CLIBS": under its path for cached_library, and at the next array
// index for unload_libraries, which needs the load order.
static void cache_library(KezThread *T, const char *path, void *library) {
  kez_getnamedfield(T, KEZ_REGISTRY_INDEX, "_CLIBS");
  kez_pushlightuserdata(T, library);
  // Each of the two stores takes one value off the stack, hence the copy.
  kez_pushcopy(T, -1);
  kez_setnamedfield(T, -3, path);
  int next = kezaux_lengthof(T, -2) + 1;
  kez_rawsetindex(T, -2, next);
  kez_pop(T, 1);
}

/* Pushes the function (or true for a "*" symbol) and returns LOOKUP_OK, or
   pushes the platform's message and returns the failure. */
static int lookup_function(KezThread *T, const char *path, const char *symbol) {
  void *library = cached_library(T, path);
  if (library == NULL) {
    library = library_load(T, path);
    if (library == NULL) return LOOKUP_NO_LIBRARY;
    cache_library(T, path, library);
  }
  // Only the first character is tested. The library is loaded and cached, but no function is
  // looked up.
  if (*symbol == '*') {
    kez_pushboolean(T, 1);
    return LOOKUP_OK;
  }
  KezNativeFunction f = library_symbol(T, library, symbol);
  if (f == NULL) return LOOKUP_NO_SYMBOL;
  kez_pushnativefunction(T, f);
  return LOOKUP_OK;
}

// Pushes the function or true on success; on failure nil, the message and "open" or "init", which
// names the step that failed.
static int pkg_loadlib(KezThread *T) {
  const char *path = kezaux_checkstr(T, 1);
  const char *symbol = kezaux_checkstr(T, 2);
  int status = lookup_function(T, path, symbol);
  if (status == LOOKUP_OK) return 1;
  kez_pushnil(T);
  // Moves nil below the message that lookup_function left on top.
  kez_insert(T, -2);
  kez_pushstring(T, status == LOOKUP_NO_LIBRARY ? "open" : "init");
  return 3;
}

/* ---- template paths ---- */

static int readable(const char *filename) {
  // Opening the file tests permission as well as existence.
  FILE *f = fopen(filename, "r");
  if (f == NULL) return 0;
  fclose(f);
  return 1;
}

/* Pushes the next non-empty template of path and returns where the search
   goes on, or returns NULL at the end. */
static const char *push_next_template(KezThread *T, const char *path) {
  while (*path == ';') path++;
  if (*path == '\0') return NULL;
  // The returned position is at the ";" or the terminator, and the next call skips any run of ";".
  // So "a;;b" yields "a" and then "b".
  const char *end = strchr(path, ';');
  if (end == NULL) end = path + strlen(path);
  kez_pushbytes(T, path, (size_t)(end - path));
  return end;
}

/* Leaves the file name found on top and returns it, or leaves the list of
   tried files on top and returns NULL. */
static const char *search_path(KezThread *T, const char *name, const char *path,
                               const char *sep, const char *dirsep) {
  // Turns "a.b" into "a/b" under the default separators; an empty sep leaves the name as it is.
  if (*sep != '\0') name = kezaux_gsub(T, name, sep, dirsep);
  KezAuxBuffer tried;
  kezaux_startbuffer(T, &tried);
  while ((path = push_next_template(T, path)) != NULL) {
    const char *filename =
        kezaux_gsub(T, kez_tostring(T, -1, NULL), "?", name);
    // Removes the template and keeps the file name on the stack, so that the returned pointer
    // stays valid.
    kez_remove(T, -2);
    if (readable(filename)) return filename;
    kez_pushfstring(T, "\n\tno file '%s'", filename);
    // Removes the file name from under the message, since the buffer takes the value on top.
    kez_remove(T, -2);
    kezaux_addstackvalue(&tried);
  }
  kezaux_finishbuffer(&tried);
  return NULL;
}

static int pkg_searchpath(KezThread *T) {
  const char *rep = kezaux_optstr(T, 4, DIRECTORY_SEPARATOR);
  const char *sep = kezaux_optstr(T, 3, ".");
  const char *path = kezaux_checkstr(T, 2);
  const char *name = kezaux_checkstr(T, 1);
  if (search_path(T, name, path, sep, rep) != NULL) return 1;
  kez_pushnil(T);
  kez_insert(T, -2);
  return 2;
}

// Reads the path from the package table, upvalue 1, on each call, so a script's change to
// package.path or package.cpath affects the next search.
static const char *find_file(KezThread *T, const char *name, const char *field) {
  lib_check_upvalue(T, 1, KEZ_TYPE_TABLE, "a package searcher");
  kez_getnamedfield(T, KEZ_UPVALUE_INDEX(1), field);
  const char *path = kez_tostring(T, -1, NULL);
  if (path == NULL) kezaux_error(T, "'package.%s' must be a string", field);
  return search_path(T, name, path, ".", DIRECTORY_SEPARATOR);
}

static int loaded_or_raise(KezThread *T, int ok, const char *filename) {
  // On success the loader is already on top and the file name becomes its extra value. Otherwise
  // the top is the error message and index 1 the module name; raising ends the search at a file
  // that was found but did not load.
  if (ok) {
    kez_pushstring(T, filename);
    return 2;
  }
  const char *message = kez_tostring(T, -1, NULL);
  return kezaux_error(T, "error loading module '%s' from file '%s':\n\t%s",
                      kez_tostring(T, 1, NULL), filename,
                      message != NULL ? message : "?");
}

/* The opener of a native module: "kezopen_" and the module name with "."
   turned into "_"; a "-" names a first choice before it. */
static int lookup_opener(KezThread *T, const char *filename, const char *name) {
  // For "v1-a.b" the name becomes "v1-a_b"; kezopen_v1 is tried first and then kezopen_a_b.
  name = kezaux_gsub(T, name, ".", "_");
  const char *mark = strchr(name, '-');
  if (mark != NULL) {
    const char *prefix = kez_pushbytes(T, name, (size_t)(mark - name));
    const char *opener = kez_pushfstring(T, "kezopen_%s", prefix);
    int status = lookup_function(T, filename, opener);
    // Only a missing symbol leads to the second name. Success or a library that did not load is
    // final.
    if (status != LOOKUP_NO_SYMBOL) return status;
    name = mark + 1;
  }
  const char *opener = kez_pushfstring(T, "kezopen_%s", name);
  return lookup_function(T, filename, opener);
}

/* ---- searchers ---- */

static int search_preload(KezThread *T) {
  const char *name = kezaux_checkstr(T, 1);
  kez_getnamedfield(T, KEZ_REGISTRY_INDEX, "_PRELOAD");
  kez_getnamedfield(T, -1, name);
  // On a miss the message goes on top and is returned in place of a loader, for find_loader to
  // collect.
  if (kez_isnil(T, -1))
    kez_pushfstring(T, "\n\tno field package.preload['%s']", name);
  return 1;
}

static int search_script(KezThread *T) {
  const char *name = kezaux_checkstr(T, 1);
  const char *filename = find_file(T, name, "path");
  // search_path left the list of tried files on top, and that is the message returned.
  if (filename == NULL) return 1;
  int status = kezaux_loadfile(T, filename, NULL);
  return loaded_or_raise(T, status == KEZ_STATUS_OK, filename);
}

static int search_native(KezThread *T) {
  const char *name = kezaux_checkstr(T, 1);
  const char *filename = find_file(T, name, "cpath");
  if (filename == NULL) return 1;
  int status = lookup_opener(T, filename, name);
  return loaded_or_raise(T, status == LOOKUP_OK, filename);
}

/* "a.b.c" may live in the library of its root, "a". */
static int search_native_root(KezThread *T) {
  const char *name = kezaux_checkstr(T, 1);
  const char *dot = strchr(name, '.');
  // With no results pushed, find_loader sees nil and moves on; without a dot the root is the name
  // search_native has already handled.
  if (dot == NULL) return 0;
  kez_pushbytes(T, name, (size_t)(dot - name));
  // The file is looked up by the root but the opener by the full name: "a.b.c" may come from a.so
  // through kezopen_a_b_c.
  const char *filename = find_file(T, kez_tostring(T, -1, NULL), "cpath");
  if (filename == NULL) return 1;
  int status = lookup_opener(T, filename, name);
  if (status == LOOKUP_OK) {
    kez_pushstring(T, filename);
    return 2;
  }
  // A root library without this opener is an ordinary miss, so the search goes on; other failures
  // raise.
  if (status == LOOKUP_NO_SYMBOL) {
    kez_pushfstring(T, "\n\tno module '%s' in file '%s'", name, filename);
    return 1;
  }
  return loaded_or_raise(T, 0, filename);
}

/* Leaves the loader and its extra value on top, or raises. The stack
   holds the name, "_LOADED" and then the searchers at index 3. */
static void find_loader(KezThread *T, const char *name) {
  lib_check_upvalue(T, 1, KEZ_TYPE_TABLE, "'require'");
  kez_getnamedfield(T, KEZ_UPVALUE_INDEX(1), "searchers");
  // Index 3 holds because pkg_require leaves exactly the name and "_LOADED" below.
  if (!kez_istable(T, 3)) kezaux_error(T, "'package.searchers' must be a table");
  KezAuxBuffer messages;
  kezaux_startbuffer(T, &messages);
  // Calls the searchers in order until one returns a function. Strings are gathered as reasons for
  // the final error, and other values are dropped. The first nil in the table ends the list.
  for (int i = 1;; i++) {
    kez_rawgetindex(T, 3, i);
    if (kez_isnil(T, -1)) {
      kez_pop(T, 1);
      kezaux_finishbuffer(&messages);
      kezaux_error(T, "module '%s' not found:%s", name,
                   kez_tostring(T, -1, NULL));
    }
    kez_pushstring(T, name);
    // Two results are requested, so the loader slot is at -2 and the extra value at -1 even if the
    // searcher returned fewer.
    kez_call(T, 1, 2, 0, NULL);
    if (kez_isfunction(T, -2)) return;
    if (kez_isstringlike(T, -2)) {
      kez_pop(T, 1);
      kezaux_addstackvalue(&messages);
    } else {
      kez_pop(T, 2);
    }
  }
}

// Returns the value in "_LOADED" if it is true; otherwise finds a loader, calls it with the name
// and the extra value, and records the outcome so that later calls skip the loading.
static int pkg_require(KezThread *T) {
  const char *name = kezaux_checkstr(T, 1);
  // Fixes the stack layout: the name at 1 and "_LOADED" at 2, both used by absolute index from
  // here on.
  kez_settopindex(T, 1);
  kez_getnamedfield(T, KEZ_REGISTRY_INDEX, "_LOADED");
  kez_getnamedfield(T, 2, name);
  if (kez_toboolean(T, -1)) return 1;
  kez_pop(T, 1);
  find_loader(T, name);
  kez_pushstring(T, name);
  // Puts the name between the loader and the extra value, the argument order of the call.
  kez_insert(T, -2);
  kez_call(T, 2, 1, 0, NULL);
  if (!kez_isnil(T, -1)) kez_setnamedfield(T, 2, name);
  // Read again because the loader may have stored a value itself while returning nil. If there is
  // still none, true is recorded.
  kez_getnamedfield(T, 2, name);
  if (kez_isnil(T, -1)) {
    kez_pushboolean(T, 1);
    kez_pushcopy(T, -1);
    kez_setnamedfield(T, 2, name);
  }
  return 1;
}

/* ---- path setting ---- */

static int environment_ignored(KezThread *T) {
  // A true "KEZ_NOENV" in the registry makes set_path use the defaults whatever the environment
  // holds.
  kez_getnamedfield(T, KEZ_REGISTRY_INDEX, "KEZ_NOENV");
  int ignored = kez_toboolean(T, -1);
  kez_pop(T, 1);
  return ignored;
}

/* Replaces "!" in the string on top by the directory of the running
   executable. */
static void substitute_program_directory(KezThread *T) {
  char buffer[PATH_MAX + 1];
  const char *directory = KEZ_INSTALL_BINDIR;
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // readlink adds no terminator, and a result that fills the buffer may be cut short, so such a
  // result is rejected in favour of KEZ_INSTALL_BINDIR.
  if (n > 0 && (size_t)n < sizeof buffer - 1) {
    buffer[n] = '\0';
    char *last = strrchr(buffer, '/');
    if (last != NULL) {
      *last = '\0';
      directory = buffer;
    }
  }
  kezaux_gsub(T, kez_tostring(T, -1, NULL), "!", directory);
  kez_remove(T, -2);
}

static void set_path(KezThread *T, const char *field, const char *primary,
                     const char *secondary, const char *def) {
  const char *path = getenv(primary);
  // The versioned variable wins whenever it is set, even to an empty string.
  if (path == NULL) path = getenv(secondary);
  if (path == NULL || environment_ignored(T)) {
    kez_pushstring(T, def);
  } else {
    /* ";;" stands for the default path */
    path = kezaux_gsub(T, path, ";;", ";\1;");
    // The \1 mark set above gives way to the default. "/x/?.kez;;" becomes "/x/?.kez;", the
    // default and ";", and push_next_template ignores the empty template at the end.
    kezaux_gsub(T, path, "\1", def);
    kez_remove(T, -2);
  }
  substitute_program_directory(T);
  kez_setnamedfield(T, -2, field);
}

static const KezLibEntry package_functions[] = {
    {"loadlib", pkg_loadlib}, {"searchpath", pkg_searchpath}, {NULL, NULL}};

// The search order: preloaded modules come before files, scripts before native libraries.
// kezopen_package stores them from index 1, and NULL ends its loop.
static const KezNativeFunction searchers[] = {
    search_preload, search_script, search_native, search_native_root, NULL};

// Builds the package table and leaves it as the result, while require goes into the global table.
// The registry tables "_CLIBS", "_LOADED" and "_PRELOAD" hold the state that the searchers and
// pkg_require share.
int kezopen_package(KezThread *T) {
  kezaux_ensuresubtable(T, KEZ_REGISTRY_INDEX, "_CLIBS");
  kez_maketable(T, 0, 1);
  kez_pushnativefunction(T, unload_libraries);
  kez_setnamedfield(T, -2, "__gc");
  // With this metatable, collecting "_CLIBS" runs unload_libraries.
  kez_setmetatable(T, -2);
  kez_maketable(T, 0, 2);
  kezaux_registerfunctions(T, package_functions, 0);
  kez_maketable(T, 4, 0);
  for (int i = 0; searchers[i] != NULL; i++) {
    // Every searcher becomes a closure over the package table, the upvalue find_file reads.
    kez_pushcopy(T, -2);
    kez_pushnativeclosure(T, searchers[i], 1);
    kez_rawsetindex(T, -2, i + 1);
  }
  kez_setnamedfield(T, -2, "searchers");
  set_path(T, "path", "KEZ_PATH_5_2", "KEZ_PATH", KEZ_PATH_DEFAULT);
  set_path(T, "cpath", "KEZ_CPATH_5_2", "KEZ_CPATH", KEZ_CPATH_DEFAULT);
  kez_pushliteral(T, KEZ_CONFIG);
  kez_setnamedfield(T, -2, "config");
  kezaux_ensuresubtable(T, KEZ_REGISTRY_INDEX, "_LOADED");
  // package.loaded is the same table as the registry's "_LOADED". Changing its contents affects
  // require; assigning another table to the field does not.
  kez_setnamedfield(T, -2, "loaded");
  kezaux_ensuresubtable(T, KEZ_REGISTRY_INDEX, "_PRELOAD");
  kez_setnamedfield(T, -2, "preload");
  kez_pushglobaltable(T);
  // The package table also becomes require's upvalue, through which find_loader gets the
  // searchers.
  kez_pushcopy(T, -2);
  kez_pushnativeclosure(T, pkg_require, 1);
  kez_setnamedfield(T, -2, "require");
  kez_pop(T, 1);
  return 1;
}
