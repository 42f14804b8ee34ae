#include "fuzz_harness.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "chunk/chunk.h"
#include "kez.h"
#include "kezaux.h"
#include "runtime/state.h"

namespace {

// ---- memory cap ----

// Enough for any sensible small program; a script that asks for more gets
// memory errors, which are part of what is being exercised.
constexpr size_t MEMORY_CAP = size_t{48} << 20;

struct CappedAllocator {
  size_t in_use = 0;
};

void *capped_alloc(void *data, void *block, size_t old_size, size_t new_size) {
  CappedAllocator *a = static_cast<CappedAllocator *>(data);
  size_t old_bytes = block ? old_size : 0;  // a null block's old_size is a kind
  if (new_size == 0) {
    a->in_use -= old_bytes;
    std::free(block);
    return nullptr;
  }
  if (new_size > old_bytes && a->in_use - old_bytes + new_size > MEMORY_CAP) return nullptr;
  void *p = std::realloc(block, new_size);
  if (p != nullptr) a->in_use = a->in_use - old_bytes + new_size;
  return p;
}

// ---- instruction budget ----

// Instructions one input may run, counted in steps of HOOK_STEP, and the
// processor time it may take: a few instructions can still be slow (a
// concatenation of a long string in a loop, keys that all share one hash
// chain, a full collection per iteration). Once either is used up every
// instruction raises, so a script that catches the error with pcall cannot
// go on: the next instruction outside the pcall raises again.
constexpr long INSTRUCTION_BUDGET = 30000;
constexpr int HOOK_STEP = 1000;
constexpr double TIME_BUDGET_SECONDS = 0.25;
long budget_left = 0;
std::clock_t deadline = 0;

void budget_hook(KezThread *T, KezDebugInfo *) {
  budget_left -= HOOK_STEP;
  if (budget_left > 0 && std::clock() < deadline) return;
  kez_sethook(T, budget_hook, KEZ_HOOK_MASK_COUNT, 1);
  kez_pushliteral(T, "fuzz budget exhausted");
  kez_error(T);
}

// ---- libraries ----

// print without output: still converts its arguments, so "__tostring"
// runs as it would.
int silent_print(KezThread *T) {
  int n = kez_topindex(T);
  for (int i = 1; i <= n; i++) {
    kezaux_tostring(T, i, nullptr);
    kez_pop(T, 1);
  }
  return 0;
}

void remove_fields(KezThread *T, const char *const *names) {
  for (; *names != nullptr; names++) {
    kez_pushnil(T);
    kez_setnamedfield(T, -2, *names);
  }
}

// Opens what a fuzzed script may use: nothing that reads standard input,
// writes files, starts processes, changes the process locale, ends the
// process or removes the budget hook.
int open_libraries(KezThread *T) {
  static const KezLibEntry libraries[] = {
      {"_G", kezopen_base},         {"coroutine", kezopen_coroutine}, {"table", kezopen_table},
      {"string", kezopen_string},   {"bit32", kezopen_bit32},         {"math", kezopen_math},
      {"debug", kezopen_debug},     {"os", kezopen_os},               {nullptr, nullptr}};
  static const char *const base_removed[] = {"dofile", "loadfile", nullptr};
  static const char *const debug_removed[] = {"sethook", "debug", nullptr};
  static const char *const os_removed[] = {"execute", "exit",      "remove", "rename",
                                           "tmpname", "setlocale", nullptr};
  for (const KezLibEntry *lib = libraries; lib->function != nullptr; lib++) {
    kezaux_requireopen(T, lib->name, lib->function, 1);
    kez_pop(T, 1);
  }
  kez_pushglobaltable(T);
  remove_fields(T, base_removed);
  kez_pushnativefunction(T, silent_print);
  kez_setnamedfield(T, -2, "print");
  kez_getnamedfield(T, -1, "debug");
  remove_fields(T, debug_removed);
  kez_pop(T, 1);
  kez_getnamedfield(T, -1, "os");
  remove_fields(T, os_removed);
  kez_pop(T, 2);
  return 0;
}

// ---- loading ----

struct Block {
  const char *data;
  size_t size;
};

const char *block_reader(KezThread *, void *data, size_t *size) {
  Block *b = static_cast<Block *>(data);
  *size = b->size;
  b->size = 0;
  return *size ? b->data : nullptr;
}

int load_bytes(KezThread *T, const std::string &bytes, const char *mode) {
  Block b{bytes.data(), bytes.size()};
  return kez_load(T, block_reader, &b, "=fuzz", mode);
}

int append_writer(KezThread *, const void *bytes, size_t size, void *data) {
  static_cast<std::string *>(data)->append(static_cast<const char *>(bytes), size);
  return 0;
}

std::string dump_top(KezThread *T, int strip) {
  std::string out;
  dump_function(T, val_script_closure(T->top - 1)->proto, append_writer, &out, strip);
  return out;
}

KEZ_NORETURN void broken(KezThread *T, const char *what) {
  size_t l = 0;
  const char *msg = kez_type(T, -1) == KEZ_TYPE_STRING ? kez_tostring(T, -1, &l) : "";
  std::fprintf(stderr, "fuzz invariant broken: %s (%s)\n", what, msg);
  std::abort();
}

// Whatever loaded (compiled text or an accepted binary chunk) must dump
// into a chunk that the verifying loader accepts and that dumps again to
// the same bytes; its stripped dump must load too. Memory errors are the
// only acceptable failure. The function on top stays there.
void check_dump_round_trip(KezThread *T) {
  std::string full = dump_top(T, 0);
  int status = load_bytes(T, full, "b");
  if (status == KEZ_STATUS_MEMORY_ERROR) {
    kez_pop(T, 1);
    return;
  }
  if (status != KEZ_STATUS_OK) broken(T, "the dump of a loaded function does not load");
  if (dump_top(T, 0) != full) broken(T, "a reloaded dump dumps differently");
  kez_pop(T, 1);
  status = load_bytes(T, dump_top(T, 1), "b");
  if (status != KEZ_STATUS_OK && status != KEZ_STATUS_MEMORY_ERROR)
    broken(T, "a stripped dump does not load");
  kez_pop(T, 1);
}

// Introspection of the function in argument 1 reads the debug information
// that a binary chunk brought along. Called under pcall: the line table
// may not fit in the memory left.
int inspect_function(KezThread *T) {
  KezDebugInfo info;
  kez_pushcopy(T, 1);
  kez_getinfo(T, ">SLnu", &info);  // pops the copy, pushes the line table
  for (int n = 1; n <= info.nups; n++) {
    if (kez_getupvalue(T, 1, n) != nullptr) kez_pop(T, 1);
  }
  return 0;
}

int traceback_handler(KezThread *T) {
  const char *msg = kez_tostring(T, 1, nullptr);
  kezaux_traceback(T, T, msg, 1);
  return 1;
}

}  // namespace

void fuzz_run_chunk(const uint8_t *data, size_t size, const char *mode) {
  CappedAllocator allocator;
  KezThread *T = kez_makestate(capped_alloc, &allocator);
  if (T == nullptr) return;
  kez_pushnativefunction(T, traceback_handler);
  kez_pushnativefunction(T, open_libraries);
  if (kez_pcall(T, 0, 0, 0, 0, nullptr) != KEZ_STATUS_OK) {
    kez_closestate(T);  // only memory can run short here
    return;
  }
  std::string bytes(reinterpret_cast<const char *>(data), size);
  if (load_bytes(T, bytes, mode) == KEZ_STATUS_OK) {
    check_dump_round_trip(T);
    kez_pushnativefunction(T, inspect_function);
    kez_pushcopy(T, -2);
    kez_pcall(T, 1, 0, 0, 0, nullptr);
    kez_settopindex(T, 2);  // handler and function; drops an error object
    budget_left = INSTRUCTION_BUDGET;
    deadline = std::clock() + static_cast<std::clock_t>(TIME_BUDGET_SECONDS * CLOCKS_PER_SEC);
    kez_sethook(T, budget_hook, KEZ_HOOK_MASK_COUNT, HOOK_STEP);
    kez_pcall(T, 0, KEZ_MULTIPLE_RESULTS, 1, 0, nullptr);
  }
  // Finalizers run at close, still under the budget hook.
  kez_closestate(T);
}
