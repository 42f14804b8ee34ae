// The prompt's history: the statements typed, oldest first, kept in a file
// across sessions.
#ifndef KEZ_CONSOLE_CLI_HISTORY_H
#define KEZ_CONSOLE_CLI_HISTORY_H

#include <string>
#include <vector>

// Entries beyond this many are dropped from the oldest end.
static const size_t CLI_HISTORY_MAX = 1000;

struct CliHistory {
  std::vector<std::string> entries;
  std::string path;   // empty: nothing is read or written
  bool save = false;  // the file may be written
};

// The history file: $KEZ_HISTORY unless noenv, else ~/.kez_history; empty
// when there is none (KEZ_HISTORY set to "", or no home folder).
std::string cli_history_path(bool noenv);

// Reads the entries of the file at path (a missing file is an empty
// history) and checks that it can be written. Returns "" or the one
// problem found; after a problem the file is left alone.
std::string cli_history_open(CliHistory *h, const std::string &path);

// Appends a statement; blank ones and an immediate repeat are not stored.
// Returns true when it was stored.
bool cli_history_add(CliHistory *h, const std::string &entry);

// Writes every entry to the file; false when that failed.
bool cli_history_write(const CliHistory *h);

#endif
