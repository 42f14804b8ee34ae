// The interactive loop: read a statement (continuing while it is
// incomplete), run it guarded, print what it returns.
//
// When standard input is a terminal the loop serves a person: a line that
// is an expression shows its values, Ctrl-C while typing drops the
// statement, and the line editor (with both ends terminals) edits lines
// and keeps their history. Piped input is read exactly as ever.
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "cli.h"

static const char CLI_EOF_MARK[] = "<eof>";
static const size_t CLI_EOF_MARK_LENGTH = sizeof(CLI_EOF_MARK) - 1;
static const char CLI_LEAVE_HINT[] = "to leave kez, press Ctrl-D or call os.exit()";

struct CliPrompt {
  bool terminal;  // standard input is a terminal
  bool editing;   // the line editor reads the lines
};

// Prompts, reads one line and pushes it as typed: 1, 0 at end of input,
// -1 when Ctrl-C dropped it.
static int cli_readline(KezThread *T, const CliPrompt *P, int first) {
  kez_readglobal(T, first ? "_PROMPT" : "_PROMPT2");
  const char *prompt = kez_tostring(T, -1, nullptr);
  if (prompt == nullptr) prompt = first ? "> " : ">> ";
  if (P->terminal) cli_catchinterrupts();
  int got = P->editing ? cli_edit_read(T, prompt) : cli_readplain(T, prompt);
  if (P->terminal) cli_releaseinterrupts();
  kez_remove(T, got == 1 ? -2 : -1);
  return got;
}

// A syntax error at the end of the text means the statement goes on.
static bool cli_incomplete(KezThread *T, int status) {
  if (status != KEZ_STATUS_SYNTAX_ERROR) return false;
  size_t length;
  const char *msg = kez_tostring(T, -1, &length);
  return length >= CLI_EOF_MARK_LENGTH &&
         std::memcmp(msg + length - CLI_EOF_MARK_LENGTH, CLI_EOF_MARK, CLI_EOF_MARK_LENGTH) == 0;
}

// Compiles the text typed so far (at index 1) and pushes the function or
// the message. With asreturn the text (after a leading '=') is compiled
// as "return <text>". Typed text is never taken for a binary chunk.
static int cli_compile(KezThread *T, bool asreturn) {
  size_t length;
  const char *text = kez_tostring(T, 1, &length);
  if (!asreturn) return kezaux_loadbytes(T, text, length, "=stdin", "t");
  size_t skip = text[0] == '=' ? 1 : 0;
  kez_pushliteral(T, "return ");
  kez_pushbytes(T, text + skip, length - skip);
  kez_concat(T, 2);
  text = kez_tostring(T, -1, &length);
  int status = kezaux_loadbytes(T, text, length, "=stdin", "t");
  kez_remove(T, -2);
  return status;
}

// "exit" or "quit" alone, with no global of that name, is someone trying
// to leave.
static bool cli_wantsleave(KezThread *T) {
  size_t length;
  const char *text = kez_tostring(T, 1, &length);
  size_t start = 0;
  while (start < length && (text[start] == ' ' || text[start] == '\t')) start++;
  while (length > start && (text[length - 1] == ' ' || text[length - 1] == '\t')) length--;
  length -= start;
  if (length != 4 || (std::memcmp(text + start, "exit", 4) != 0 && std::memcmp(text + start, "quit", 4) != 0))
    return false;
  kez_pushglobaltable(T);
  kez_pushbytes(T, text + start, length);
  kez_rawget(T, -2);
  bool missing = kez_isnil(T, -1);
  kez_pop(T, 2);
  return missing;
}

// Compiles one statement; leaves the function or the message alone on the
// stack and returns the status, or -1 at end of input.
static int cli_readstatement(KezThread *T, const CliPrompt *P) {
  for (;;) {
    kez_settopindex(T, 0);
    int got = cli_readline(T, P, 1);
    if (got == 0) return -1;
    if (got < 0) continue;
    const char *first = kez_tostring(T, 1, nullptr);
    bool shorthand = first[0] == '=';
    if (P->terminal && !shorthand && cli_wantsleave(T)) {
      std::fprintf(stdout, "%s\n", CLI_LEAVE_HINT);
      std::fflush(stdout);
      continue;
    }
    int status = KEZ_STATUS_SYNTAX_ERROR;
    // Values shown: an expression typed at a terminal runs as one.
    if (P->terminal && !shorthand) {
      status = cli_compile(T, true);
      if (status != KEZ_STATUS_OK) {
        kez_pop(T, 1);
        status = KEZ_STATUS_SYNTAX_ERROR;
      }
    }
    while (status != KEZ_STATUS_OK) {
      status = cli_compile(T, shorthand);
      if (!cli_incomplete(T, status)) break;
      kez_pop(T, 1);
      got = cli_readline(T, P, 0);
      if (got <= 0) break;
      kez_pushliteral(T, "\n");
      kez_insert(T, -2);
      kez_concat(T, 3);
    }
    if (got == 0) return -1;  // the partial statement is dropped
    if (got < 0) continue;
    if (P->editing) {
      size_t length;
      const char *typed = kez_tostring(T, 1, &length);
      cli_edit_addhistory(typed, length);
    }
    kez_remove(T, 1);
    return status;
  }
}

void cli_interactive(KezThread *T) {
  const char *saved_progname = cli_progname;
  CliPrompt P;
  P.terminal = isatty(STDIN_FILENO) != 0;
  P.editing = false;
  if (P.terminal && isatty(STDOUT_FILENO)) {
    kez_getnamedfield(T, KEZ_REGISTRY_INDEX, "KEZ_NOENV");
    bool noenv = kez_toboolean(T, -1);
    kez_pop(T, 1);
    P.editing = cli_edit_open(T, noenv);
  }
  cli_progname = nullptr;
  int status;
  while ((status = cli_readstatement(T, &P)) != -1) {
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
  bool newline = !(P.editing && cli_edit_endsline());
  if (P.editing) cli_edit_close();
  if (newline) std::fputs("\n", stdout);
  std::fflush(stdout);
  cli_progname = saved_progname;
}
