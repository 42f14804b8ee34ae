/*
 * host.c - a C host as an embedder writes it: it makes a state, registers a
 * native function, runs a script, calls a script function with arguments
 * and reports an error. It is built against the headers and libraries of an
 * installed Kez (through pkg-config, shared and static) and of the build
 * tree, in strict C99.
 *
 * The host's own names below once clashed with Kez's public headers; they
 * must not now (old-public-names: kept on purpose).
 */
typedef int Thread;
#define STATUS_OK 0
#define TYPE_NIL 0
#define MULTIPLE_RESULTS "all of them"
#define GC_STEP "one step"
#define REGISTRY_INDEX 3
typedef struct Reader {
  int unused;
} Reader;
enum { Hook = 1, AuxBuffer = 2 };

#include <stdio.h>
#include <string.h>

#include <kez.h>
#include <kezaux.h>

static const char SCRIPT[] =
    "function greet(who, n)\n"
    "  return 'hello ' .. who .. ' ' .. host_add(n, 1)\n"
    "end\n"
    "print('script ran: ' .. host_add(2, 3))\n";

/* host_add(a, b): the sum of two numbers. */
static int host_add(KezThread *T) {
  double a = kezaux_checknumber(T, 1);
  double b = kezaux_checknumber(T, 2);
  kez_pushnumber(T, a + b);
  return 1;
}

static int report(KezThread *T, const char *what, int status) {
  if (status == KEZ_STATUS_OK) return 0;
  printf("%s failed (status %d): %s\n", what, status, kez_tostring(T, -1, NULL));
  kez_pop(T, 1);
  return 1;
}

int main(void) {
  Thread unrelated = STATUS_OK + TYPE_NIL + REGISTRY_INDEX + Hook + AuxBuffer;
  Reader reader = {0};
  KezThread *T = kezaux_makestate();
  int failures = 0;
  (void)reader;
  if (T == NULL) {
    printf("no state\n");
    return 1;
  }
  kezaux_openlibs(T);
  kez_pushnativefunction(T, host_add);
  kez_writeglobal(T, "host_add");

  /* A script. */
  fflush(stdout);
  failures += report(T, "load", kezaux_loadbytes(T, SCRIPT, strlen(SCRIPT), "=script", NULL));
  failures += report(T, "run", kez_pcall(T, 0, 0, 0, 0, NULL));
  fflush(stdout);

  /* A script function called with arguments. */
  kez_readglobal(T, "greet");
  kez_pushstring(T, "world");
  kez_pushinteger(T, 41);
  if (report(T, "call", kez_pcall(T, 2, 1, 0, 0, NULL)) == 0) {
    printf("greet: %s\n", kez_tostring(T, -1, NULL));
    kez_pop(T, 1);
  } else {
    failures++;
  }

  /* An error, reported by its status and message. */
  kez_readglobal(T, "greet");
  kez_pushstring(T, "world");
  kez_pushstring(T, "many");
  if (!report(T, "greet('world', 'many')", kez_pcall(T, 2, 1, 0, 0, NULL))) failures++;

  printf("%s, %d values left, %s, %s\n", KEZ_RELEASE, kez_topindex(T), MULTIPLE_RESULTS, GC_STEP);
  kez_closestate(T);
  return failures == 0 && unrelated == 6 ? 0 : 1;
}
