// The console program's shared pieces: diagnostics, the guarded call, the
// interactive loop and its line input. Only the public API is used here.
#ifndef KEZ_CONSOLE_CLI_H
#define KEZ_CONSOLE_CLI_H

#include <cstddef>

#include "kezaux.h"

// Prefix of diagnostics; null while the interactive loop runs.
extern const char *cli_progname;

void cli_message(const char *progname, const char *message);
int cli_reportstatus(KezThread *T, int status);
int cli_guardedcall(KezThread *T, int narg, int nres);
void cli_interactive(KezThread *T);

// Line input (cli_input.cpp). Between cli_catchinterrupts and
// cli_releaseinterrupts a SIGINT only sets a flag that cli_takeinterrupt
// reads and clears.
void cli_catchinterrupts();
void cli_releaseinterrupts();
bool cli_takeinterrupt();
// Writes the prompt and reads one line of any length from standard input,
// pushing it without its newline: 1, or 0 at end of input (nothing
// pushed), or -1 when a caught SIGINT cut the read (nothing pushed).
int cli_readplain(KezThread *T, const char *prompt);

// The line editor (cli_edit.cpp): cli_edit_open makes it ready and loads
// the history (false when the program was built without an editor);
// cli_edit_read works like cli_readplain.
bool cli_edit_open(KezThread *T, bool noenv);
void cli_edit_close();
// True when the editor itself moves to a fresh row at end of input.
bool cli_edit_endsline();
int cli_edit_read(KezThread *T, const char *prompt);
// Stores one typed statement in the history and its file.
void cli_edit_addhistory(const char *entry, size_t length);

#endif
