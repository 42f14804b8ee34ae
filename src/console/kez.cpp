// The kez program: options, start-up, running chunks under a message
// handler with traceback, interrupt handling, exit status.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "cli.h"

// Runs the whole program inside one protected call, so an error during start-up reaches main as a
// status. The options are all scanned before any takes effect; then come the libraries, the init
// variable, the -e and -l options, the script, and last the prompt or standard input. A failure in
// the init variable, an option or the script ends the run. Chunks run through cli_guardedcall,
// which adds the traceback and Ctrl-C handling, and their status goes to cli_reportstatus, which
// prints the message.
const char *cli_progname = "kez";

static const char CLI_USAGE[] =
    "usage: %s [options] [script [args]]\n"
    "Available options are:\n"
    "  -e stat  execute string 'stat'\n"
    "  -i       enter interactive mode after executing 'script'\n"
    "  -l name  require library 'name'\n"
    "  -v       show version information\n"
    "  -E       ignore environment variables\n"
    "  --       stop handling options\n"
    "  -        stop handling options and execute stdin\n";

enum CliFlag { CLI_INTERACTIVE = 1, CLI_VERSION = 2, CLI_EXECUTE = 4, CLI_NOENV = 8 };

// The thread the interrupt hook goes to; set before every guarded call.
static KezThread *volatile cli_signal_target = nullptr;

void cli_message(const char *progname, const char *message) {
  if (progname != nullptr) std::fprintf(stderr, "%s: ", progname);
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
}

int cli_reportstatus(KezThread *T, int status) {
  // A nil error object is not printed and stays on the stack; the status still tells the caller of
  // the failure.
  if (status != KEZ_STATUS_OK && !kez_isnil(T, -1)) {
    const char *msg = kez_tostring(T, -1, nullptr);
    if (msg == nullptr) msg = "(error object is not a string)";
    cli_message(cli_progname, msg);
    kez_pop(T, 1);
    kez_collectgarbage(T, KEZ_GC_COLLECT, 0);
  }
  return status;
}

static void cli_interrupt_hook(KezThread *T, KezDebugInfo *info) {
  (void)info;
  // The hook is removed before raising, so it does not fire again while the error is being
  // handled.
  kez_sethook(T, nullptr, 0, 0);
  kezaux_error(T, "interrupted!");
}

// Runs asynchronously: only the signal disposition and the hook fields
// of the target are touched; the hook raises at the next event.
static void cli_interrupt(int sig) {
  std::signal(sig, SIG_DFL);  // a second signal ends the process
  // The count of 1 lets a loop that makes no calls reach the hook too.
  kez_sethook(cli_signal_target, cli_interrupt_hook, KEZ_HOOK_MASK_CALL | KEZ_HOOK_MASK_RETURN | KEZ_HOOK_MASK_COUNT,
              1);
}

// A string message gets a traceback, another object is turned into text by its "__tostring" if it
// has one, and nil passes through unchanged, which cli_reportstatus then leaves unprinted.
static int cli_messagehandler(KezThread *T) {
  const char *msg = kez_tostring(T, 1, nullptr);
  if (msg != nullptr) {
    kezaux_traceback(T, T, msg, 1);
  } else if (!kez_isnoneornil(T, 1)) {
    if (!kezaux_callmetamethod(T, 1, "__tostring")) kez_pushliteral(T, "(no error message)");
  }
  return 1;
}

int cli_guardedcall(KezThread *T, int narg, int nres) {
  // This is the index of the function to call. With the function at 1 and two arguments, the top
  // is 3 and base is 1; the handler goes in at 1 and moves the function to 2.
  int base = kez_topindex(T) - narg;
  kez_pushnativefunction(T, cli_messagehandler);
  kez_insert(T, base);
  // Set before the handler is installed, so a signal arriving at once finds the right thread.
  cli_signal_target = T;
  std::signal(SIGINT, cli_interrupt);
  int status = kez_pcall(T, narg, nres, base, 0, nullptr);
  std::signal(SIGINT, SIG_DFL);
  // Results or an error message lie above base, so removing the handler by index works for any
  // number of them.
  kez_remove(T, base);
  return status;
}

static int cli_runfile(KezThread *T, const char *name) {
  int status = kezaux_loadfile(T, name, nullptr);
  if (status == KEZ_STATUS_OK) status = cli_guardedcall(T, 0, 0);
  return cli_reportstatus(T, status);
}

static int cli_runstring(KezThread *T, const char *text, const char *chunkname) {
  int status = kezaux_loadbytes(T, text, std::strlen(text), chunkname, nullptr);
  if (status == KEZ_STATUS_OK) status = cli_guardedcall(T, 0, 0);
  return cli_reportstatus(T, status);
}

static int cli_requirelibrary(KezThread *T, const char *name) {
  kez_readglobal(T, "require");
  kez_pushstring(T, name);
  int status = cli_guardedcall(T, 1, 1);
  // "-l name" acts like name = require "name"; the store pops the result, so nothing is left on
  // success.
  if (status == KEZ_STATUS_OK) kez_writeglobal(T, name);
  return cli_reportstatus(T, status);
}

static void cli_printversion() {
  std::fprintf(stdout, "%s  %s\n", KEZ_RELEASE, KEZ_COPYRIGHT);
  std::fflush(stdout);
}

static void cli_usage(const char *bad) {
  std::fprintf(stderr, "%s: ", cli_progname);
  std::fflush(stderr);
  // The scanner rejects -e and -l only when their value is missing, so these letters are enough to
  // choose the message.
  if (bad[1] == 'e' || bad[1] == 'l')
    std::fprintf(stderr, "'%s' needs argument\n", bad);
  else
    std::fprintf(stderr, "unrecognized option '%s'\n", bad);
  std::fflush(stderr);
  std::fprintf(stderr, CLI_USAGE, cli_progname);
  std::fflush(stderr);
}

// Scans the options: returns the index of the script (0 for none), or -1
// with *bad set to the offending argument's index.
static int cli_scanargs(char **argv, int *flags, int *bad) {
  // With an empty argument vector, index 1 would lie past its end.
  if (argv[0] == nullptr) return 0;
  for (int i = 1; argv[i] != nullptr; i++) {
    const char *a = argv[i];
    // The first argument that is not an option is the script; what follows belongs to the script
    // and is not scanned.
    if (a[0] != '-') return i;
    switch (a[1]) {
      case '-':
        if (a[2] != '\0') {
          *bad = i;
          return -1;
        }
        // After "--" the next argument is the script even if it starts with '-'.
        return argv[i + 1] != nullptr ? i + 1 : 0;
      // A lone "-" counts as the script; cli_runscript maps it to standard input.
      case '\0': return i;
      case 'E': *flags |= CLI_NOENV; break;
      // -i sets the version flag as well, so the version line precedes the prompt.
      case 'i':
      case 'v':
        if (a[2] != '\0') {
          *bad = i;
          return -1;
        }
        *flags |= a[1] == 'i' ? (CLI_INTERACTIVE | CLI_VERSION) : CLI_VERSION;
        break;
      case 'e':
      case 'l':
        if (a[1] == 'e') *flags |= CLI_EXECUTE;
        if (a[2] == '\0') {
          // A separate value may not start with '-': "-e -1" is refused, while "-e-1" is accepted.
          if (argv[i + 1] == nullptr || argv[i + 1][0] == '-') {
            *bad = i;
            return -1;
          }
          i++;
        }
        break;
      default: *bad = i; return -1;
    }
  }
  return 0;
}

// Runs the -e and -l options before index limit; 0 when one failed.
static int cli_runargs(KezThread *T, char **argv, int limit) {
  // Options run in command-line order, so a library named by -l is there for a later -e.
  for (int i = 1; i < limit; i++) {
    char option = argv[i][1];
    if (option != 'e' && option != 'l') continue;
    const char *value = argv[i] + 2;
    // The value is either attached, as in "-lname", or the next argument, which cli_scanargs has
    // already checked to exist.
    if (*value == '\0') value = argv[++i];
    int status = option == 'e' ? cli_runstring(T, value, "=(command line)")
                               : cli_requirelibrary(T, value);
    if (status != KEZ_STATUS_OK) return 0;
  }
  return 1;
}

static int cli_handleinit(KezThread *T) {
  const char *chunkname = "=KEZ_INIT_5_2";
  // Skipping the '=' lets one string serve as chunk name and variable name. The first variable
  // wins even when it is set to an empty string.
  const char *init = std::getenv(chunkname + 1);
  if (init == nullptr) {
    chunkname = "=KEZ_INIT";
    init = std::getenv(chunkname + 1);
  }
  if (init == nullptr) return KEZ_STATUS_OK;
  if (init[0] == '@') return cli_runfile(T, init + 1);
  return cli_runstring(T, init, chunkname);
}

static int cli_runscript(KezThread *T, char **argv, int n) {
  int argc = 0;
  while (argv[argc] != nullptr) argc++;
  int narg = argc - n - 1;
  kezaux_ensurestack(T, narg + 3, "too many arguments to script");
  for (int i = n + 1; i < argc; i++) kez_pushstring(T, argv[i]);
  // Room for narg positive indices, plus n + 1 others from -n to 0.
  kez_maketable(T, narg, n + 1);
  for (int i = 0; i < argc; i++) {
    kez_pushstring(T, argv[i]);
    // The script lands at index 0. For "kez -i s a b", n is 2: arg[-2] is "kez", arg[-1] is "-i",
    // arg[0] is "s", arg[1] is "a" and arg[2] is "b".
    kez_rawsetindex(T, -2, i - n);
  }
  kez_writeglobal(T, "arg");
  const char *fname = argv[n];
  // A null name loads standard input; after "--", "-" is an ordinary file name.
  if (std::strcmp(fname, "-") == 0 && std::strcmp(argv[n - 1], "--") != 0) fname = nullptr;
  int status = kezaux_loadfile(T, fname, nullptr);
  // Moves the loaded function below its arguments, as a call needs. After a failed load the
  // message goes there instead, and popping the arguments brings it back to the top.
  kez_insert(T, -(narg + 1));
  if (status == KEZ_STATUS_OK)
    status = cli_guardedcall(T, narg, KEZ_MULTIPLE_RESULTS);
  else
    kez_pop(T, narg);
  return cli_reportstatus(T, status);
}

static int cli_protectedmain(KezThread *T) {
  int argc = static_cast<int>(kez_tointeger(T, 1, nullptr));
  char **argv = static_cast<char **>(kez_touserdata(T, 2));
  int flags = 0, bad = 0;
  if (argv[0] != nullptr && argv[0][0] != '\0') cli_progname = argv[0];
  int script = cli_scanargs(argv, &flags, &bad);
  if (script < 0) {
    cli_usage(argv[bad]);
    // Returning no value makes main see nil, which it turns into a failing exit status.
    return 0;
  }
  if (flags & CLI_VERSION) cli_printversion();
  if (flags & CLI_NOENV) {
    // Set before the libraries open, so they can already find it in the registry.
    kez_pushboolean(T, 1);
    kez_setnamedfield(T, KEZ_REGISTRY_INDEX, "KEZ_NOENV");
  }
  kezaux_checkcore(T, KEZ_VERSION_NUM);
  kez_collectgarbage(T, KEZ_GC_STOP, 0);
  kezaux_openlibs(T);
  kez_collectgarbage(T, KEZ_GC_RESTART, 0);
  if (!(flags & CLI_NOENV) && cli_handleinit(T) != KEZ_STATUS_OK) return 0;
  if (!cli_runargs(T, argv, script > 0 ? script : argc)) return 0;
  if (script > 0 && cli_runscript(T, argv, script) != KEZ_STATUS_OK) return 0;
  if (flags & CLI_INTERACTIVE) {
    cli_interactive(T);
  } else if (script == 0 && !(flags & (CLI_EXECUTE | CLI_VERSION))) {
    if (isatty(STDIN_FILENO)) {
      cli_printversion();
      cli_interactive(T);
    } else {
      cli_runfile(T, nullptr);
    }
  }
  kez_pushboolean(T, 1);
  return 1;
}

int main(int argc, char **argv) {
  KezThread *T = kezaux_makestate();
  if (T == nullptr) {
    cli_message(argv[0], "cannot create state: not enough memory");
    return EXIT_FAILURE;
  }
  kez_pushnativefunction(T, cli_protectedmain);
  kez_pushinteger(T, argc);
  kez_pushlightuserdata(T, argv);
  int status = kez_pcall(T, 2, 1, 0, 0, nullptr);
  // An error message would also count as true, so the exit status below tests both this and the
  // call's status.
  int result = kez_toboolean(T, -1);
  if (status != KEZ_STATUS_OK) {
    // This call has no message handler, so the error object may be of any type.
    const char *msg = kez_type(T, -1) == KEZ_TYPE_STRING ? kez_tostring(T, -1, nullptr)
                                                     : "(error object is not a string)";
    cli_message(cli_progname, msg);
    kez_pop(T, 1);
  }
  kez_closestate(T);
  return result && status == KEZ_STATUS_OK ? EXIT_SUCCESS : EXIT_FAILURE;
}
