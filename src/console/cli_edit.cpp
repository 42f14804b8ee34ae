// The line editor of the prompt, over libedit or GNU readline through the
// calls both share. It runs only when both ends are terminals.
//
// Lines are read through the editor's callback interface, waiting in
// pselect with SIGINT blocked outside the wait: a Ctrl-C then interrupts
// the wait itself, the editor is told to drop its line, and the loop shows
// a fresh prompt. The editor's own signal handlers stay off, since they
// would pass SIGINT on to the default action and end the program.
#include "cli.h"

#if defined(KEZ_EDITOR_LIBEDIT) || defined(KEZ_EDITOR_READLINE)

#include <sys/select.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef KEZ_EDITOR_LIBEDIT
#include <editline/readline.h>
#else
#include <readline/history.h>
#include <readline/readline.h>
#endif

#include "cli_complete.h"
#include "cli_history.h"

// Identifiers, '.' and ':' make up the word that Tab completes.
static char CLI_WORD_BREAKS[] = " \t\n\"\\'`@$><=;|&{}()[],+-*/%^~#";

static KezThread *cli_edit_thread = nullptr;
static CliHistory cli_edit_history;
static std::vector<std::string> cli_edit_matches;
static char *cli_edit_line = nullptr;
static bool cli_edit_done = false;

static char *cli_edit_nextmatch(const char *text, int state) {
  (void)text;
  static size_t next;
  if (state == 0) next = 0;
  if (next >= cli_edit_matches.size()) return nullptr;
  const std::string &m = cli_edit_matches[next++];
  char *copy = static_cast<char *>(std::malloc(m.size() + 1));
  if (copy != nullptr) std::memcpy(copy, m.c_str(), m.size() + 1);
  return copy;
}

static char **cli_edit_complete(const char *text, int start, int end) {
  (void)start;
  (void)end;
  rl_attempted_completion_over = 1;  // no file names as a fallback
  cli_edit_matches = cli_complete(cli_edit_thread, text, std::strlen(text));
  // A keyword is followed by a blank; a name may go on with '.', ':' or '('.
  bool spaced = cli_edit_matches.size() == 1 && cli_complete_spacedkeyword(cli_edit_matches[0]);
  rl_completion_append_character = spaced ? ' ' : '\0';
  if (cli_edit_matches.empty()) return nullptr;
  return rl_completion_matches(text, cli_edit_nextmatch);
}

bool cli_edit_open(KezThread *T, bool noenv) {
  cli_edit_thread = T;
  rl_readline_name = const_cast<char *>("kez");
  rl_instream = stdin;
  rl_outstream = stdout;
  rl_catch_signals = 0;
  rl_basic_word_break_characters = CLI_WORD_BREAKS;
  rl_completer_word_break_characters = CLI_WORD_BREAKS;
  rl_attempted_completion_function = cli_edit_complete;
  using_history();
  stifle_history(static_cast<int>(CLI_HISTORY_MAX));
  std::string problem = cli_history_open(&cli_edit_history, cli_history_path(noenv));
  if (!problem.empty()) cli_message(cli_progname, problem.c_str());
  for (const std::string &entry : cli_edit_history.entries) add_history(entry.c_str());
  return true;
}

bool cli_edit_endsline() {
#if defined(RL_READLINE_VERSION) && RL_READLINE_VERSION >= 0x0801 && !defined(KEZ_EDITOR_LIBEDIT)
  // Leaving bracketed-paste mode at end of input, readline writes "\n".
  const char *paste = rl_variable_value("enable-bracketed-paste");
  return paste != nullptr && std::strcmp(paste, "on") == 0;
#else
  return false;
#endif
}

void cli_edit_close() {
  clear_history();
  cli_edit_history = CliHistory();
  cli_edit_matches.clear();
  cli_edit_thread = nullptr;
}

void cli_edit_addhistory(const char *entry, size_t length) {
  std::string text(entry, length);
  if (!cli_history_add(&cli_edit_history, text)) return;
  add_history(text.c_str());
  cli_history_write(&cli_edit_history);
}

static void cli_edit_online(char *line) {
  cli_edit_line = line;
  cli_edit_done = true;
  // Removed at once, so the editor does not prepare the terminal for a
  // next line while the statement runs.
  rl_callback_handler_remove();
}

// Drops the line being edited after a Ctrl-C and leaves the cursor on a
// fresh row.
static void cli_edit_abandon() {
#ifdef KEZ_EDITOR_LIBEDIT
  // libedit would show the line again at the next prompt unless it is
  // deleted (its rl_redisplay only queues a key, so it is not called).
  rl_delete_text(0, rl_end);
#else
  rl_point = rl_end;
  rl_redisplay();
  rl_echo_signal_char(SIGINT);
  rl_free_line_state();
#if RL_READLINE_VERSION >= 0x0700
  rl_callback_sigcleanup();
#endif
#endif
  rl_callback_handler_remove();
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

int cli_edit_read(KezThread *T, const char *prompt) {
  std::fflush(stdout);
  cli_edit_done = false;
  cli_edit_line = nullptr;
  sigset_t block, waitmask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigprocmask(SIG_BLOCK, &block, &waitmask);
  sigdelset(&waitmask, SIGINT);
  rl_callback_handler_install(prompt, cli_edit_online);
  int result = 1;
  while (!cli_edit_done) {
    int fd = fileno(rl_instream);
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(fd, &ready);
    int n = pselect(fd + 1, &ready, nullptr, nullptr, nullptr, &waitmask);
    if (n < 0 && errno == EINTR) {
      if (!cli_takeinterrupt()) continue;
      cli_edit_abandon();
      result = -1;
      break;
    }
    if (n < 0) {
      rl_callback_handler_remove();
      break;
    }
    rl_callback_read_char();
  }
  sigprocmask(SIG_UNBLOCK, &block, nullptr);
  if (result == -1) return -1;
  if (cli_edit_line == nullptr) return 0;
  // The editor's line is on the C heap: copied into the state, then freed
  // (a memory error while copying loses only this one line).
  char *line = cli_edit_line;
  cli_edit_line = nullptr;
  kez_pushstring(T, line);
  std::free(line);
  return 1;
}

#else

bool cli_edit_open(KezThread *T, bool noenv) {
  (void)T;
  (void)noenv;
  return false;
}

bool cli_edit_endsline() { return false; }

void cli_edit_close() {}

void cli_edit_addhistory(const char *entry, size_t length) {
  (void)entry;
  (void)length;
}

int cli_edit_read(KezThread *T, const char *prompt) {
  (void)T;
  (void)prompt;
  return 0;
}

#endif
