// The interactive loop: read a statement (continuing while it is
// incomplete), run it guarded, print what it returns.
#include <cstdio>
#include <cstring>

#include "cli.h"

static const int CLI_LINE_SIZE = 512;
static const char CLI_EOF_MARK[] = "<eof>";
static const size_t CLI_EOF_MARK_LENGTH = sizeof(CLI_EOF_MARK) - 1;

// Prompts, reads one line and pushes it; 0 at end of input.
static int cli_readline(KezThread *T, int first) {
  char line[CLI_LINE_SIZE];
  kez_readglobal(T, first ? "_PROMPT" : "_PROMPT2");
  const char *prompt = kez_tostring(T, -1, nullptr);
  if (prompt == nullptr) prompt = first ? "> " : ">> ";
  std::fputs(prompt, stdout);
  std::fflush(stdout);
  bool got = std::fgets(line, CLI_LINE_SIZE, stdin) != nullptr;
  kez_pop(T, 1);
  if (!got) return 0;
  size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
  if (first && line[0] == '=')
    kez_pushfstring(T, "return %s", line + 1);
  else
    kez_pushstring(T, line);
  return 1;
}

// A syntax error at the end of the text means the statement goes on.
static bool cli_incomplete(KezThread *T, int status) {
  if (status != KEZ_STATUS_SYNTAX_ERROR) return false;
  size_t length;
  const char *msg = kez_tostring(T, -1, &length);
  return length >= CLI_EOF_MARK_LENGTH &&
         std::memcmp(msg + length - CLI_EOF_MARK_LENGTH, CLI_EOF_MARK, CLI_EOF_MARK_LENGTH) == 0;
}

// Compiles one statement; leaves the function or the message alone on the
// stack and returns the status, or -1 at end of input.
static int cli_readstatement(KezThread *T) {
  kez_settopindex(T, 0);
  if (!cli_readline(T, 1)) return -1;
  int status;
  for (;;) {
    size_t length;
    const char *text = kez_tostring(T, 1, &length);
    status = kezaux_loadbytes(T, text, length, "=stdin", nullptr);
    if (!cli_incomplete(T, status)) break;
    kez_pop(T, 1);
    if (!cli_readline(T, 0)) return -1;
    kez_pushliteral(T, "\n");
    kez_insert(T, -2);
    kez_concat(T, 3);
  }
  kez_remove(T, 1);
  return status;
}

void cli_interactive(KezThread *T) {
  const char *saved_progname = cli_progname;
  cli_progname = nullptr;
  int status;
  while ((status = cli_readstatement(T)) != -1) {
    if (status == KEZ_STATUS_OK) status = cli_guardedcall(T, 0, KEZ_MULTIPLE_RESULTS);
    cli_reportstatus(T, status);
    if (status == KEZ_STATUS_OK && kez_topindex(T) > 0) {
      kezaux_ensurestack(T, KEZ_MIN_STACK, "too many results to print");
      kez_readglobal(T, "print");
      kez_insert(T, 1);
      if (kez_pcall(T, kez_topindex(T) - 1, 0, 0, 0, nullptr) != KEZ_STATUS_OK)
        cli_message(cli_progname, kez_pushfstring(T, "error calling 'print' (%s)",
                                                  kez_tostring(T, -1, nullptr)));
    }
  }
  kez_settopindex(T, 0);
  std::fputs("\n", stdout);
  std::fflush(stdout);
  cli_progname = saved_progname;
}
