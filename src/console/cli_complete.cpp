// Completion reads tables with kez_next alone: a field is found by comparing
// bytes, not by pushing a key, so no string is made, the collector never
// gets a step (which could run a finalizer) and no metamethod function is
// called. The prompt may be in any state when Tab is pressed.
#include "cli_complete.h"

#include <algorithm>
#include <cstring>

static const char *const CLI_KEYWORDS[] = {
    "and",   "break", "do",  "else", "elseif", "end",    "false", "for",  "function", "goto", "if",
    "in",    "local", "nil", "not",  "or",     "repeat", "return", "then", "true",    "until", "while"};

// A chain of "__index" tables longer than this is taken for a cycle.
static const int CLI_INDEX_DEPTH = 16;

static bool cli_isnamestart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

static bool cli_isnamechar(char c) { return cli_isnamestart(c) || (c >= '0' && c <= '9'); }

static bool cli_iskeyword(const char *s, size_t length) {
  for (const char *k : CLI_KEYWORDS)
    if (std::strlen(k) == length && std::memcmp(k, s, length) == 0) return true;
  return false;
}

// A key that can be written after '.' or ':'.
static bool cli_isname(const char *s, size_t length) {
  if (length == 0 || !cli_isnamestart(s[0])) return false;
  for (size_t i = 1; i < length; i++)
    if (!cli_isnamechar(s[i])) return false;
  return !cli_iskeyword(s, length);
}

// Pushes the raw value of the string key name in the table at index, or
// returns false with the stack unchanged.
static bool cli_rawfield(KezThread *T, int index, const char *name, size_t length) {
  index = kez_absoluteindex(T, index);
  kez_pushnil(T);
  while (kez_next(T, index)) {
    size_t keylength;
    if (kez_type(T, -2) == KEZ_TYPE_STRING) {
      const char *key = kez_tostring(T, -2, &keylength);
      if (keylength == length && std::memcmp(key, name, length) == 0) {
        kez_remove(T, -2);
        return true;
      }
    }
    kez_pop(T, 1);
  }
  return false;
}

// Replaces the value on top by the table its metatable's "__index" names
// and returns true, or leaves the stack as it was.
static bool cli_indextable(KezThread *T) {
  int top = kez_topindex(T);
  if (kez_getmetatable(T, -1) && cli_rawfield(T, -1, "__index", 7) && kez_istable(T, -1)) {
    kez_replace(T, -3);
    kez_pop(T, 1);
    return true;
  }
  kez_settopindex(T, top);
  return false;
}

// Replaces the value on top by its field name, looked up raw along the
// "__index" tables; pops it and returns false when there is none.
static bool cli_lookup(KezThread *T, const char *name, size_t length) {
  for (int depth = 0; depth <= CLI_INDEX_DEPTH; depth++) {
    if (kez_istable(T, -1) && cli_rawfield(T, -1, name, length)) {
      if (!kez_isnil(T, -1)) {
        kez_replace(T, -2);
        return true;
      }
      kez_pop(T, 1);
    }
    if (!cli_indextable(T)) break;
  }
  kez_pop(T, 1);
  return false;
}

// Adds prefix + key for every name key of the value on top (and of its
// "__index" tables) that begins with start; pops the value.
static void cli_collect(KezThread *T, const std::string &prefix, const char *start, size_t length,
                        std::vector<std::string> *out) {
  for (int depth = 0; depth <= CLI_INDEX_DEPTH; depth++) {
    if (kez_istable(T, -1)) {
      kez_pushnil(T);
      while (kez_next(T, -2)) {
        size_t keylength;
        if (kez_type(T, -2) == KEZ_TYPE_STRING) {
          const char *key = kez_tostring(T, -2, &keylength);
          if (keylength >= length && std::memcmp(key, start, length) == 0 && cli_isname(key, keylength))
            out->push_back(prefix + std::string(key, keylength));
        }
        kez_pop(T, 1);
      }
    }
    if (!cli_indextable(T)) break;
  }
  kez_pop(T, 1);
}

bool cli_complete_spacedkeyword(const std::string &word) {
  return cli_iskeyword(word.data(), word.size()) && word != "nil" && word != "true" && word != "false";
}

std::vector<std::string> cli_complete(KezThread *T, const char *word, size_t length) {
  std::vector<std::string> out;
  if (!kez_ensurestack(T, 8)) return out;
  int top = kez_topindex(T);
  size_t sep = length;
  while (sep > 0 && word[sep - 1] != '.' && word[sep - 1] != ':') sep--;
  kez_pushglobaltable(T);
  if (sep == 0) {
    for (const char *k : CLI_KEYWORDS)
      if (std::strncmp(k, word, length) == 0) out.push_back(k);
    cli_collect(T, "", word, length, &out);
  } else {
    // Walk the path before the last separator: names joined by '.'.
    size_t end = sep - 1, i = 0;
    bool found = true;
    for (;;) {
      size_t j = i;
      while (j < end && word[j] != '.') j++;
      found = cli_isname(word + i, j - i) && cli_lookup(T, word + i, j - i);
      if (!found || j == end) break;
      i = j + 1;
    }
    if (found) cli_collect(T, std::string(word, sep), word + sep, length - sep, &out);
  }
  kez_settopindex(T, top);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}
