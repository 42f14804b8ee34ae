// Tab completion for the interactive prompt: the names that may follow the
// word under the cursor, read from the state without running any Kez code.
#ifndef KEZ_CONSOLE_CLI_COMPLETE_H
#define KEZ_CONSOLE_CLI_COMPLETE_H

#include <cstddef>
#include <string>
#include <vector>

#include "kezaux.h"

// The completions of word (a name, or a dotted path ending in '.' or ':'
// and the start of a field name), sorted and without repeats. Tables are
// read raw; "__index" is followed only when it is a table. Nothing is
// allocated in the state and the stack is left as it was.
std::vector<std::string> cli_complete(KezThread *T, const char *word, size_t length);

// True for a keyword that is always followed by a blank (every keyword but
// nil, true and false, which are values).
bool cli_complete_spacedkeyword(const std::string &word);

#endif
