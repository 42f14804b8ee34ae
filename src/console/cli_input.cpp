// Reading a line at the prompt. While the loop waits for a terminal, SIGINT
// only sets a flag: the read returns early (the handler is installed without
// SA_RESTART) and the loop drops what was typed instead of ending.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "cli.h"

static volatile sig_atomic_t cli_interrupted = 0;
static struct sigaction cli_saved_action;

static void cli_note_interrupt(int sig) {
  (void)sig;
  cli_interrupted = 1;
}

void cli_catchinterrupts() {
  cli_interrupted = 0;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = cli_note_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &cli_saved_action);
}

void cli_releaseinterrupts() { sigaction(SIGINT, &cli_saved_action, nullptr); }

bool cli_takeinterrupt() {
  bool was = cli_interrupted != 0;
  cli_interrupted = 0;
  return was;
}

int cli_readplain(KezThread *T, const char *prompt) {
  std::fputs(prompt, stdout);
  std::fflush(stdout);
  // The line grows in the buffer one block at a time: any length fits.
  KezAuxBuffer B;
  kezaux_startbuffer(T, &B);
  bool any = false, interrupted = false;
  for (;;) {
    char *block = kezaux_reservebuffer(&B, KEZ_AUX_BUFFER_SIZE);
    if (std::fgets(block, KEZ_AUX_BUFFER_SIZE, stdin) == nullptr) {
      bool eintr = std::ferror(stdin) && errno == EINTR;
      std::clearerr(stdin);
      interrupted = eintr && cli_takeinterrupt();
      if (eintr && !interrupted) continue;  // another signal: read on
      break;
    }
    size_t length = std::strlen(block);
    kezaux_commit(&B, length);
    any = true;
    if (length > 0 && block[length - 1] == '\n') break;
  }
  kezaux_finishbuffer(&B);
  if (interrupted) {
    // The terminal has discarded the typed text and may have echoed "^C".
    kez_pop(T, 1);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return -1;
  }
  if (!any) {
    kez_pop(T, 1);
    return 0;
  }
  size_t length;
  const char *line = kez_tostring(T, -1, &length);
  if (length > 0 && line[length - 1] == '\n') {
    kez_pushbytes(T, line, length - 1);
    kez_remove(T, -2);
  }
  return 1;
}
