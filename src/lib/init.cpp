/*
 * init.cpp - opens every standard library into a state.
 */
#include "kez.h"
#include "kezaux.h"

static const KezLibEntry standard_libraries[] = {
    {"_G", kezopen_base},
    {"package", kezopen_package},
    {"coroutine", kezopen_coroutine},
    {"table", kezopen_table},
    {"io", kezopen_io},
    {"os", kezopen_os},
    {"string", kezopen_string},
    {"bit32", kezopen_bit32},
    {"math", kezopen_math},
    {"debug", kezopen_debug},
    {NULL, NULL}};

void kezaux_openlibs(KezThread *T) {
  /* The fresh tables are only reachable from the stack and the registry
     while they are being filled: keep the collector out of the way, but
     leave it as the host had it. */
  int running = kez_collectgarbage(T, KEZ_GC_ISRUNNING, 0);
  if (running) kez_collectgarbage(T, KEZ_GC_STOP, 0);
  for (const KezLibEntry *lib = standard_libraries; lib->function != NULL;
       lib++) {
    kezaux_requireopen(T, lib->name, lib->function, 1);
    kez_pop(T, 1);
  }
  kezaux_ensuresubtable(T, KEZ_REGISTRY_INDEX, "_PRELOAD");
  kez_pop(T, 1);
  if (running) kez_collectgarbage(T, KEZ_GC_RESTART, 0);
}
