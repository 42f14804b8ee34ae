// The console program's shared pieces: diagnostics, the guarded call and
// the interactive loop. Only the public API is used here.
#ifndef KEZ_CONSOLE_CLI_H
#define KEZ_CONSOLE_CLI_H

#include "kezaux.h"

// Prefix of diagnostics; null while the interactive loop runs.
extern const char *cli_progname;

void cli_message(const char *progname, const char *message);
int cli_reportstatus(KezThread *T, int status);
int cli_guardedcall(KezThread *T, int narg, int nres);
void cli_interactive(KezThread *T);

#endif
