// The history file holds one entry a line. A statement typed over several
// lines is one entry, so its newlines are written as "\n" and backslashes
// as "\\"; the file does not depend on the line editor the program uses.
#include "cli_history.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Moves the prompt's history between a list in memory and its file. Opening fills the list line by
// line through the same add function that takes new statements, then probes the file by opening it
// for appending. Only a successful probe sets the save flag, without which writing does nothing.
// Writing replaces the whole file from the list.
static std::string cli_history_encode(const std::string &entry) {
  std::string line;
  for (char c : entry) {
    if (c == '\\')
      line += "\\\\";
    else if (c == '\n')
      line += "\\n";
    else
      line += c;
  }
  return line;
}

static std::string cli_history_decode(const std::string &line) {
  std::string entry;
  for (size_t i = 0; i < line.size(); i++) {
    // Any other backslash, or one that ends the line, stays as it is. Skipping the second
    // character of a pair matters: the file text a\\nb becomes a\nb with a real backslash, not a
    // newline.
    if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == 'n' || line[i + 1] == '\\')) {
      entry += line[i + 1] == 'n' ? '\n' : '\\';
      i++;
    } else {
      entry += line[i];
    }
  }
  return entry;
}

std::string cli_history_path(bool noenv) {
  // noenv skips only KEZ_HISTORY; HOME is still consulted.
  const char *name = noenv ? nullptr : std::getenv("KEZ_HISTORY");
  if (name != nullptr) return name;
  const char *home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return "";
  return std::string(home) + "/.kez_history";
}

static std::string cli_history_problem(const char *what, const std::string &path) {
  return std::string("cannot ") + what + " history file '" + path + "': " + std::strerror(errno);
}

std::string cli_history_open(CliHistory *h, const std::string &path) {
  h->entries.clear();
  h->path = path;
  h->save = false;
  if (path.empty()) return "";
  std::FILE *f = std::fopen(path.c_str(), "r");
  if (f == nullptr && errno != ENOENT) return cli_history_problem("read", path);
  if (f != nullptr) {
    std::string line;
    int c;
    while ((c = std::getc(f)) != EOF) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      // Going through the add function drops blank lines and repeats and applies the size limit
      // while loading.
      cli_history_add(h, cli_history_decode(line));
      line.clear();
    }
    // The last line may lack its newline.
    if (!line.empty()) cli_history_add(h, cli_history_decode(line));
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
      // A partly read history is discarded, and save is still false, so the file cannot be
      // overwritten with it.
      h->entries.clear();
      return cli_history_problem("read", path);
    }
  }
  // Appending nothing creates a missing file and changes no existing one.
  f = std::fopen(path.c_str(), "a");
  if (f == nullptr) return cli_history_problem("write", path);
  std::fclose(f);
  h->save = true;
  return "";
}

bool cli_history_add(CliHistory *h, const std::string &entry) {
  if (entry.find_first_not_of(" \t\r\n") == std::string::npos) return false;
  if (!h->entries.empty() && h->entries.back() == entry) return false;
  h->entries.push_back(entry);
  if (h->entries.size() > CLI_HISTORY_MAX)
    h->entries.erase(h->entries.begin(), h->entries.end() - CLI_HISTORY_MAX);
  return true;
}

bool cli_history_write(const CliHistory *h) {
  if (!h->save) return false;
  std::FILE *f = std::fopen(h->path.c_str(), "w");
  if (f == nullptr) return false;
  for (const std::string &entry : h->entries) {
    std::string line = cli_history_encode(entry);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), f);
  }
  bool failed = std::ferror(f) != 0;
  // fclose flushes the buffered text, so a write error may show only here. It comes first in the
  // test so the stream is closed in either case.
  return std::fclose(f) == 0 && !failed;
}
