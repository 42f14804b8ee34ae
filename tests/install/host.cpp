// host.cpp - a C++ host: it makes a state, registers native functions (one
// of which throws a C++ exception), runs a script, calls a script function
// with arguments and reports errors. Built against an installed Kez found
// with find_package(Kez).
#include <kez/kez.h>
#include <kez/kezaux.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

const char SCRIPT[] =
    "function greet(who, n)\n"
    "  return 'hello ' .. who .. ' ' .. host_add(n, 1)\n"
    "end\n"
    "print('script ran: ' .. host_add(2, 3))\n";

int host_add(KezThread *T) {
  kez_pushnumber(T, kezaux_checknumber(T, 1) + kezaux_checknumber(T, 2));
  return 1;
}

int host_fail(KezThread *) { throw std::runtime_error("the host gave up"); }

bool report(KezThread *T, const char *what, int status) {
  if (status == KEZ_STATUS_OK) return false;
  std::printf("%s failed (status %d): %s\n", what, status, kez_tostring(T, -1, nullptr));
  kez_pop(T, 1);
  return true;
}

}  // namespace

int main() {
  KezThread *T = kezaux_makestate();
  if (T == nullptr) return 1;
  kezaux_openlibs(T);
  kez_pushnativefunction(T, host_add);
  kez_writeglobal(T, "host_add");
  kez_pushnativefunction(T, host_fail);
  kez_writeglobal(T, "host_fail");
  int failures = 0;

  std::fflush(stdout);
  failures += report(T, "load", kezaux_loadbytes(T, SCRIPT, std::strlen(SCRIPT), "=script", nullptr));
  failures += report(T, "run", kez_pcall(T, 0, 0, 0, 0, nullptr));
  std::fflush(stdout);

  kez_readglobal(T, "greet");
  kez_pushstring(T, "world");
  kez_pushinteger(T, 41);
  if (!report(T, "call", kez_pcall(T, 2, 1, 0, 0, nullptr))) {
    std::printf("greet: %s\n", kez_tostring(T, -1, nullptr));
    kez_pop(T, 1);
  } else {
    failures++;
  }

  kez_readglobal(T, "greet");
  kez_pushstring(T, "world");
  kez_pushstring(T, "many");
  if (!report(T, "greet('world', 'many')", kez_pcall(T, 2, 1, 0, 0, nullptr))) failures++;

  // A C++ exception out of a native function, seen by a script's pcall.
  const char *guarded = "local ok, m = pcall(host_fail) return tostring(ok) .. ': ' .. m";
  if (!report(T, "load", kezaux_loadbytes(T, guarded, std::strlen(guarded), "=guarded", nullptr)) &&
      !report(T, "pcall", kez_pcall(T, 0, 1, 0, 0, nullptr))) {
    std::printf("host_fail: %s\n", kez_tostring(T, -1, nullptr));
    kez_pop(T, 1);
  } else {
    failures++;
  }

  std::printf("%s, %d values left\n", KEZ_RELEASE, kez_topindex(T));
  kez_closestate(T);
  return failures == 0 ? 0 : 1;
}
