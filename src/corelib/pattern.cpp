// String patterns: a backtracking matcher that walks pattern and subject
// together (no compile step, no allocation while matching), and the four
// library functions built on it: find, match, gmatch and gsub.
#include <cctype>
#include <clocale>
#include <cstring>

#include "kezaux.h"
#include "corelib/strlib.h"
#include "lib/upvalue.h"
#include "runtime/state.h"

namespace {

constexpr int MAX_CAPTURES = 32;
// Bounds the native stack used by the recursive matcher.
constexpr int MAX_MATCH_DEPTH = 200;
constexpr ptrdiff_t CAP_UNFINISHED = -1;
constexpr ptrdiff_t CAP_POSITION = -2;
constexpr char ESC = '%';
constexpr char SPECIALS[] = "^$*+?.([%-";

struct PatternCapture {
  const char *start;
  ptrdiff_t length;
};

// The classes come from the C library's own tests, which follow the
// current locale. A test per byte costs a call, so each state keeps the
// answers for every byte, taken again when the locale's name changes.
typedef const uint16_t *ClassTable;
typedef uint16_t ClassMask;
constexpr ClassMask MASK_ALPHA = 1, MASK_CNTRL = 2, MASK_DIGIT = 4, MASK_GRAPH = 8,
                    MASK_LOWER = 16, MASK_PUNCT = 32, MASK_SPACE = 64, MASK_UPPER = 128,
                    MASK_ALNUM = 256, MASK_XDIGIT = 512;

void fill_classes(CharClassCache *cache, const char *locale) {
  for (int c = 0; c < 256; c++) {
    unsigned m = 0;
    if (std::isalpha(c)) m |= MASK_ALPHA;
    if (std::iscntrl(c)) m |= MASK_CNTRL;
    if (std::isdigit(c)) m |= MASK_DIGIT;
    if (std::isgraph(c)) m |= MASK_GRAPH;
    if (std::islower(c)) m |= MASK_LOWER;
    if (std::ispunct(c)) m |= MASK_PUNCT;
    if (std::isspace(c)) m |= MASK_SPACE;
    if (std::isupper(c)) m |= MASK_UPPER;
    if (std::isalnum(c)) m |= MASK_ALNUM;
    if (std::isxdigit(c)) m |= MASK_XDIGIT;
    cache->mask[c] = static_cast<uint16_t>(m);
  }
  size_t n = std::strlen(locale);
  // A name too long to keep: taken again at every match.
  cache->valid = n < sizeof cache->locale;
  if (cache->valid) std::memcpy(cache->locale, locale, n + 1);
}

ClassTable current_class_table(KezThread *T) {
  CharClassCache *cache = &G(T)->char_classes;
  const char *locale = std::setlocale(LC_CTYPE, nullptr);
  if (locale == nullptr) locale = "";
  if (!cache->valid || std::strcmp(locale, cache->locale) != 0) fill_classes(cache, locale);
  return cache->mask;
}

inline bool byte_has(ClassTable table, ClassMask mask, int c) { return (table[c] & mask) != 0; }

struct MatchContext {
  ClassTable classes;  // fetched again for every match attempt
  const char *src_init;
  const char *src_end;
  const char *p_end;
  KezThread *thread;
  int depth;  // remaining budget of nested match invocations
  int level;  // captures opened or closed so far
  PatternCapture capture[MAX_CAPTURES];
};

inline int uchar(char c) { return static_cast<unsigned char>(c); }

void prepare(MatchContext *ms, KezThread *T, const char *s, size_t ls, const char *p, size_t lp) {
  ms->thread = T;
  ms->src_init = s;
  ms->src_end = s + ls;
  ms->p_end = p + lp;
  ms->classes = current_class_table(T);
}

void reset(MatchContext *ms) {
  ms->level = 0;
  ms->depth = MAX_MATCH_DEPTH;
}

int check_capture(MatchContext *ms, int digit) {
  int l = digit - '1';
  if (l < 0 || l >= ms->level || ms->capture[l].length == CAP_UNFINISHED)
    return kezaux_error(ms->thread, "invalid capture index %%%d", l + 1);
  return l;
}

int capture_to_close(MatchContext *ms) {
  for (int level = ms->level - 1; level >= 0; level--)
    if (ms->capture[level].length == CAP_UNFINISHED) return level;
  return kezaux_error(ms->thread, "invalid pattern capture");
}

// The end of the single-character class that starts at p.
const char *class_end(MatchContext *ms, const char *p) {
  switch (*p++) {
    case ESC:
      if (p == ms->p_end) kezaux_error(ms->thread, "malformed pattern (ends with '%%')");
      return p + 1;
    case '[':
      if (*p == '^') p++;
      do {  // the first byte always belongs to the set, even a ']'
        if (p == ms->p_end) kezaux_error(ms->thread, "malformed pattern (missing ']')");
        if (*(p++) == ESC && p < ms->p_end) p++;
      } while (*p != ']');
      return p + 1;
    default:
      return p;
  }
}

// What a class letter after '%' stands for: a classification (or the zero
// byte) and whether the upper-case letter complements it. Only ASCII
// letters name classes, whatever the locale.
struct ClassTest {
  ClassMask mask;  // 0 with zero_byte false: not a class letter
  bool zero_byte;
  bool complement;
};

constexpr ClassTest compute_class_test(int cl) {
  ClassTest t = {0, false, cl >= 'A' && cl <= 'Z'};
  if (!t.complement && !(cl >= 'a' && cl <= 'z')) return t;
  switch (cl | 0x20) {
    case 'a': t.mask = MASK_ALPHA; break;
    case 'c': t.mask = MASK_CNTRL; break;
    case 'd': t.mask = MASK_DIGIT; break;
    case 'g': t.mask = MASK_GRAPH; break;
    case 'l': t.mask = MASK_LOWER; break;
    case 'p': t.mask = MASK_PUNCT; break;
    case 's': t.mask = MASK_SPACE; break;
    case 'u': t.mask = MASK_UPPER; break;
    case 'w': t.mask = MASK_ALNUM; break;
    case 'x': t.mask = MASK_XDIGIT; break;
    case 'z': t.zero_byte = true; break;
    default: break;
  }
  return t;
}

// Every byte's answer, worked out once.
struct ClassTests {
  ClassTest test[256];
  constexpr ClassTests() : test() {
    for (int c = 0; c < 256; c++) test[c] = compute_class_test(c);
  }
};
constexpr ClassTests CLASS_TESTS;

inline ClassTest class_test(int cl) { return CLASS_TESTS.test[cl]; }

inline bool is_class(const ClassTest &t) { return t.mask != 0 || t.zero_byte; }

inline bool class_has(const MatchContext *ms, const ClassTest &t, int c) {
  bool res = t.zero_byte ? c == 0 : byte_has(ms->classes, t.mask, c);
  return res != t.complement;
}

// The first byte from s on (or end) that is in class t when inside is
// false, or out of it when inside is true: one test per byte, the rest
// decided once.
inline const char *class_span(const MatchContext *ms, const ClassTest &t, const char *s,
                              const char *end, bool inside) {
  bool want = inside != t.complement;
  if (t.zero_byte) {
    while (s < end && (*s == '\0') == want) s++;
    return s;
  }
  ClassTable table = ms->classes;
  ClassMask mask = t.mask;
  if (want) {
    while (s < end && byte_has(table, mask, uchar(*s))) s++;
  } else {
    while (s < end && !byte_has(table, mask, uchar(*s))) s++;
  }
  return s;
}

// c against "%" followed by cl: a class, or cl itself.
inline bool match_class(const MatchContext *ms, int c, int cl) {
  ClassTest t = class_test(cl);
  return is_class(t) ? class_has(ms, t, c) : cl == c;
}

// p is the '[' of a set, ec its closing ']'.
bool match_set(const MatchContext *ms, int c, const char *p, const char *ec) {
  bool sig = true;
  if (*(p + 1) == '^') {
    sig = false;
    p++;
  }
  while (++p < ec) {
    if (*p == ESC) {
      p++;
      if (match_class(ms, c, uchar(*p))) return sig;
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      p += 2;
      if (uchar(*(p - 2)) <= c && c <= uchar(*p)) return sig;
    } else if (uchar(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

inline bool single_match(const MatchContext *ms, const char *s, const char *p, const char *ep) {
  if (s >= ms->src_end) return false;
  int c = uchar(*s);
  switch (*p) {
    case '.': return true;
    case ESC: return match_class(ms, c, uchar(*(p + 1)));
    case '[': return match_set(ms, c, p, ep - 1);
    default: return uchar(*p) == c;
  }
}

const char *match(MatchContext *ms, const char *s, const char *p);

const char *match_balance(MatchContext *ms, const char *s, const char *p) {
  if (p >= ms->p_end - 1)
    kezaux_error(ms->thread, "malformed pattern (missing arguments to '%%b')");
  if (s >= ms->src_end || *s != *p) return nullptr;
  char open = *p, close = *(p + 1);
  int count = 1;
  while (++s < ms->src_end) {
    if (*s == close) {
      if (--count == 0) return s + 1;
    } else if (*s == open) {
      count++;
    }
  }
  return nullptr;
}

// How many bytes from s on match the single-character class p..ep.
ptrdiff_t class_run(const MatchContext *ms, const char *s, const char *p, const char *ep) {
  const char *e = s;
  switch (*p) {
    case '.':
      return ms->src_end - s;
    case ESC: {
      ClassTest t = class_test(uchar(p[1]));
      if (is_class(t)) return class_span(ms, t, s, ms->src_end, true) - s;
      break;
    }
    case '[':
      break;
    default:
      while (e < ms->src_end && *e == *p) e++;
      return e - s;
  }
  while (single_match(ms, e, p, ep)) e++;
  return e - s;
}

// The byte that the rest of the pattern from p must match first, or -1:
// p holds, after closing parentheses, a plain byte that is not optional.
// The quantifiers try the rest only where that byte is; an attempt
// elsewhere would fail without effect, unless it would raise an error
// (a stray ')' or the depth limit), in which case there is no such byte.
int next_byte(const MatchContext *ms, const char *p) {
  int closes = 0;
  for (; p < ms->p_end && *p == ')'; p++) closes++;
  if (p >= ms->p_end || ms->depth <= closes) return -1;
  int unfinished = 0;
  for (int l = 0; l < ms->level; l++)
    if (ms->capture[l].length == CAP_UNFINISHED) unfinished++;
  if (unfinished < closes) return -1;
  switch (*p) {
    case '(': case ')': case ESC: case '[': case '.':
      return -1;
    case '$':
      if (p + 1 == ms->p_end) return -1;
      break;
    default:
      break;
  }
  if (p[1] == '*' || p[1] == '?' || p[1] == '-') return -1;
  return uchar(*p);
}

inline bool may_follow(const MatchContext *ms, const char *s, int next) {
  return next < 0 || (s < ms->src_end && uchar(*s) == next);
}

const char *max_expand(MatchContext *ms, const char *s, const char *p, const char *ep) {
  ptrdiff_t i = class_run(ms, s, p, ep);
  int next = next_byte(ms, ep + 1);
  for (; i >= 0; i--) {
    if (!may_follow(ms, s + i, next)) continue;
    const char *res = match(ms, s + i, ep + 1);
    if (res != nullptr) return res;
  }
  return nullptr;
}

const char *min_expand(MatchContext *ms, const char *s, const char *p, const char *ep) {
  int next = next_byte(ms, ep + 1);
  for (;;) {
    const char *res = may_follow(ms, s, next) ? match(ms, s, ep + 1) : nullptr;
    if (res != nullptr) return res;
    if (!single_match(ms, s, p, ep)) return nullptr;
    s++;
  }
}

const char *start_capture(MatchContext *ms, const char *s, const char *p, ptrdiff_t what) {
  if (ms->level >= MAX_CAPTURES) kezaux_error(ms->thread, "too many captures");
  ms->capture[ms->level].start = s;
  ms->capture[ms->level].length = what;
  ms->level++;
  const char *res = match(ms, s, p);
  if (res == nullptr) ms->level--;
  return res;
}

const char *end_capture(MatchContext *ms, const char *s, const char *p) {
  int l = capture_to_close(ms);
  ms->capture[l].length = s - ms->capture[l].start;
  const char *res = match(ms, s, p);
  if (res == nullptr) ms->capture[l].length = CAP_UNFINISHED;
  return res;
}

const char *match_capture(MatchContext *ms, const char *s, int digit) {
  int l = check_capture(ms, digit);
  // A position capture's length (-2) reads as huge: it never matches.
  size_t len = static_cast<size_t>(ms->capture[l].length);
  if (static_cast<size_t>(ms->src_end - s) >= len && std::memcmp(ms->capture[l].start, s, len) == 0)
    return s + len;
  return nullptr;
}

// Matches the pattern from p against the subject from s; returns the end
// of the match or null. Only captures and quantifiers nest invocations.
const char *match_body(MatchContext *ms, const char *s, const char *p) {
  while (p != ms->p_end) {
    switch (*p) {
      case '(':
        if (*(p + 1) == ')') return start_capture(ms, s, p + 2, CAP_POSITION);
        return start_capture(ms, s, p + 1, CAP_UNFINISHED);
      case ')':
        return end_capture(ms, s, p + 1);
      case '$':
        if (p + 1 == ms->p_end) return s == ms->src_end ? s : nullptr;
        break;
      case ESC:
        switch (*(p + 1)) {
          case 'b':
            s = match_balance(ms, s, p + 2);
            if (s == nullptr) return nullptr;
            p += 4;
            continue;
          case 'f': {
            p += 2;
            if (*p != '[') kezaux_error(ms->thread, "missing '[' after '%%f' in pattern");
            const char *ep = class_end(ms, p);
            int prev = s == ms->src_init ? 0 : uchar(*(s - 1));
            int cur = s < ms->src_end ? uchar(*s) : 0;
            if (match_set(ms, prev, p, ep - 1) || !match_set(ms, cur, p, ep - 1)) return nullptr;
            p = ep;
            continue;
          }
          case '0': case '1': case '2': case '3': case '4':
          case '5': case '6': case '7': case '8': case '9':
            s = match_capture(ms, s, uchar(*(p + 1)));
            if (s == nullptr) return nullptr;
            p += 2;
            continue;
          default:
            break;
        }
        break;
      default:
        break;
    }
    // A single-character class with an optional quantifier.
    const char *ep = class_end(ms, p);
    if (!single_match(ms, s, p, ep)) {
      if (*ep == '*' || *ep == '?' || *ep == '-') {
        p = ep + 1;
        continue;
      }
      return nullptr;
    }
    switch (*ep) {
      case '?': {
        const char *res = match(ms, s + 1, ep + 1);
        if (res != nullptr) return res;
        p = ep + 1;
        continue;
      }
      case '+': return max_expand(ms, s + 1, p, ep);
      case '*': return max_expand(ms, s, p, ep);
      case '-': return min_expand(ms, s, p, ep);
      default:
        s++;
        p = ep;
        continue;
    }
  }
  return s;
}

const char *match(MatchContext *ms, const char *s, const char *p) {
  if (ms->depth == 0) kezaux_error(ms->thread, "pattern too complex");
  ms->depth--;
  const char *res = match_body(ms, s, p);
  ms->depth++;
  return res;
}

// The class every match must begin with, when the pattern has one: it
// starts, after at most MAX_CAPTURES opening parentheses, with a
// well-formed single-character class that is not optional. Start
// positions whose byte is outside it cannot match, so the searches skip
// them without entering the matcher; a pattern the matcher would reject
// gets no filter, so that its error is still raised where it was.
struct FirstClass {
  const char *p;   // null: every position is a candidate
  const char *ep;  // end of the class
  ClassTest test;  // for "%" classes
  // The class is repeated by '+' and the pattern refers to no capture. An
  // attempt from s then tries the rest of the pattern after each end of
  // the run of class bytes from s; one from a later byte of that run tries
  // a subset of those ends with the same captures open, the captured text
  // never read by the matcher: after a failed attempt, the rest of the run
  // fails too.
  bool skips_run;
};

// Whether the pattern may refer back to a capture: any '%' before a digit
// counts, an escaped '%' too.
bool may_refer_to_capture(const char *p, const char *p_end) {
  for (; p + 1 < p_end; p++)
    if (*p == ESC && std::isdigit(uchar(p[1]))) return true;
  return false;
}

FirstClass first_class(const char *p, const char *p_end) {
  FirstClass f = {nullptr, nullptr, {0, false, false}, false};
  const char *start = p;
  for (int opened = 0; p < p_end && *p == '('; p++, opened++)
    if (opened == MAX_CAPTURES || (p + 1 < p_end && p[1] == ')')) return f;
  if (p >= p_end) return f;
  const char *ep;
  switch (*p) {
    case ')':
    case '.':  // any byte: nothing to skip
      return f;
    case '$':
      if (p + 1 == p_end) return f;
      ep = p + 1;
      break;
    case ESC:
      if (p + 1 >= p_end || p[1] == 'b' || p[1] == 'f' || std::isdigit(uchar(p[1]))) return f;
      ep = p + 2;
      f.test = class_test(uchar(p[1]));
      break;
    case '[': {
      const char *q = p + 1;
      if (q < p_end && *q == '^') q++;
      do {  // the scan of class_end, without its errors
        if (q >= p_end) return f;
        if (*(q++) == ESC && q < p_end) q++;
      } while (q >= p_end || *q != ']');
      ep = q + 1;
      break;
    }
    default:
      ep = p + 1;
      break;
  }
  if (*ep == '*' || *ep == '?' || *ep == '-') return f;
  f.p = p;
  f.ep = ep;
  f.skips_run = *ep == '+' && !may_refer_to_capture(start, p_end);
  return f;
}

// After a failed attempt from s: the next start that may match.
inline const char *next_start(const MatchContext *ms, const FirstClass &f, const char *s) {
  if (!f.skips_run) return s + 1;
  ptrdiff_t run = class_run(ms, s, f.p, f.ep);
  return s + (run > 1 ? run : 1);
}

// The first position from s on whose byte can begin a match, or the
// subject end.
const char *next_candidate(MatchContext *ms, const FirstClass &f, const char *s) {
  const char *end = ms->src_end;
  if (f.p == nullptr || s >= end) return s;
  int literal;
  if (*f.p == ESC) {
    if (is_class(f.test)) return class_span(ms, f.test, s, end, false);
    literal = f.p[1];
  } else if (*f.p == '[') {
    while (s < end && !match_set(ms, uchar(*s), f.p, f.ep - 1)) s++;
    return s;
  } else {
    literal = *f.p;
  }
  const void *at = std::memchr(s, literal, static_cast<size_t>(end - s));
  return at != nullptr ? static_cast<const char *>(at) : end;
}

// Pushes capture i; with no captures, capture 0 is the whole match s..e.
void push_capture(MatchContext *ms, int i, const char *s, const char *e) {
  KezThread *T = ms->thread;
  if (i >= ms->level) {
    if (i == 0)
      kez_pushbytes(T, s, static_cast<size_t>(e - s));
    else
      kezaux_error(T, "invalid capture index");
    return;
  }
  ptrdiff_t l = ms->capture[i].length;
  if (l == CAP_UNFINISHED) kezaux_error(T, "unfinished capture");
  if (l == CAP_POSITION)
    kez_pushinteger(T, ms->capture[i].start - ms->src_init + 1);
  else
    kez_pushbytes(T, ms->capture[i].start, static_cast<size_t>(l));
}

// Pushes every capture (the whole match when there are none and s is
// given); returns how many.
int push_captures(MatchContext *ms, const char *s, const char *e) {
  int n = (ms->level == 0 && s != nullptr) ? 1 : ms->level;
  kezaux_ensurestack(ms->thread, n, "too many captures");
  for (int i = 0; i < n; i++) push_capture(ms, i, s, e);
  return n;
}

bool has_specials(const char *p, size_t l) {
  for (size_t i = 0; i < l; i++)
    if (p[i] != '\0' && std::strchr(SPECIALS, p[i]) != nullptr) return true;
  return false;
}

const char *plain_find(const char *s1, size_t l1, const char *s2, size_t l2) {
  if (l2 == 0) return s1;
  if (l2 > l1) return nullptr;
  l2--;  // the first byte is found by the scan
  l1 -= l2;
  while (l1 > 0) {
    const char *at = static_cast<const char *>(std::memchr(s1, *s2, l1));
    if (at == nullptr) return nullptr;
    at++;
    if (std::memcmp(at, s2 + 1, l2) == 0) return at - 1;
    l1 -= static_cast<size_t>(at - s1);
    s1 = at;
  }
  return nullptr;
}

int find_aux(KezThread *T, bool find) {
  size_t ls, lp;
  const char *s = kezaux_checkstring(T, 1, &ls);
  const char *p = kezaux_checkstring(T, 2, &lp);
  size_t init = strlib_position(kezaux_optinteger(T, 3, 1), ls);
  if (init < 1) {
    init = 1;
  } else if (init > ls + 1) {
    kez_pushnil(T);
    return 1;
  }
  if (find && (kez_toboolean(T, 4) || !has_specials(p, lp))) {
    const char *at = plain_find(s + init - 1, ls - init + 1, p, lp);
    if (at != nullptr) {
      kez_pushinteger(T, at - s + 1);
      kez_pushinteger(T, static_cast<int64_t>(at - s + lp));
      return 2;
    }
  } else {
    MatchContext ms;
    const char *s1 = s + init - 1;
    bool anchor = (*p == '^');
    if (anchor) {
      p++;
      lp--;
    }
    prepare(&ms, T, s, ls, p, lp);
    FirstClass first = anchor ? FirstClass{nullptr, nullptr, {0, false, false}, false} : first_class(p, p + lp);
    for (;;) {
      s1 = next_candidate(&ms, first, s1);
      reset(&ms);
      const char *e = match(&ms, s1, p);
      if (e != nullptr) {
        if (find) {
          kez_pushinteger(T, s1 - s + 1);
          kez_pushinteger(T, e - s);
          return push_captures(&ms, nullptr, nullptr) + 2;
        }
        return push_captures(&ms, s1, e);
      }
      if (s1 >= ms.src_end || anchor) break;
      s1 = next_start(&ms, first, s1);
    }
  }
  kez_pushnil(T);
  return 1;
}

int gmatch_step(KezThread *T) {
  size_t ls, lp, offset;
  const char *s, *p;
  // The closure's upvalues read in place: subject, pattern and the offset
  // of the next search, unless something has replaced them.
  NativeClosure *c = val_native_closure(T->frame->function);
  Value *next_offset = &c->upvalues[2];
  if (val_is_string(&c->upvalues[0]) && val_is_string(&c->upvalues[1]) &&
      val_is_number(next_offset) && val_number(next_offset) >= 0 &&
      val_number(next_offset) <= static_cast<double>(val_string(&c->upvalues[0])->length) &&
      static_cast<double>(static_cast<size_t>(val_number(next_offset))) == val_number(next_offset)) {
    const String *subject = val_string(&c->upvalues[0]);
    const String *pattern = val_string(&c->upvalues[1]);
    s = str_bytes(subject);
    ls = subject->length;
    p = str_bytes(pattern);
    lp = pattern->length;
    offset = static_cast<size_t>(val_number(next_offset));
  } else {
    // Replaced by debug.setupvalue (or past the end after an empty match):
    // checked, never trusted. The position may be one past the subject.
    const char *owner = "a 'gmatch' iterator";
    // Numbers are read as their text, as arguments are.
    if (!kez_isstringlike(T, KEZ_UPVALUE_INDEX(1))) lib_bad_upvalue(T, 1, owner, "string");
    if (!kez_isstringlike(T, KEZ_UPVALUE_INDEX(2))) lib_bad_upvalue(T, 2, owner, "string");
    s = kez_tostring(T, KEZ_UPVALUE_INDEX(1), &ls);
    p = kez_tostring(T, KEZ_UPVALUE_INDEX(2), &lp);
    int ok;
    int64_t at = kez_tointeger(T, KEZ_UPVALUE_INDEX(3), &ok);
    if (!ok || kez_type(T, KEZ_UPVALUE_INDEX(3)) != KEZ_TYPE_NUMBER || at < 0 || static_cast<uint64_t>(at) > ls + 1)
      lib_bad_upvalue(T, 3, owner, "position within the subject");
    offset = static_cast<size_t>(at);
    next_offset = nullptr;
  }
  MatchContext ms;
  prepare(&ms, T, s, ls, p, lp);
  FirstClass first = first_class(p, p + lp);
  for (const char *src = s + offset; src <= ms.src_end; src = next_start(&ms, first, src)) {
    src = next_candidate(&ms, first, src);
    reset(&ms);
    const char *e = match(&ms, src, p);
    if (e != nullptr) {
      size_t next = static_cast<size_t>(e - s);
      if (e == src) next++;  // an empty match moves on by one byte
      if (next_offset != nullptr) {
        set_number(next_offset, static_cast<double>(next));  // not collectable: no barrier
      } else {
        kez_pushinteger(T, static_cast<int64_t>(next));
        kez_replace(T, KEZ_UPVALUE_INDEX(3));
      }
      return push_captures(&ms, src, e);
    }
  }
  return 0;
}

void add_string_replacement(MatchContext *ms, KezAuxBuffer *b, const char *s, const char *e) {
  KezThread *T = ms->thread;
  size_t l;
  const char *r = kez_tostring(T, 3, &l);
  if (std::memchr(r, ESC, l) == nullptr) {
    kezaux_addbytes(b, r, l);
    return;
  }
  for (size_t i = 0; i < l; i++) {
    if (r[i] != ESC) {
      kezaux_addchar(b, r[i]);
      continue;
    }
    i++;  // r[l] is the terminator, so a trailing '%' is caught below
    if (!std::isdigit(uchar(r[i]))) {
      if (r[i] != ESC) kezaux_error(T, "invalid use of '%c' in replacement string", ESC);
      kezaux_addchar(b, r[i]);
    } else if (r[i] == '0') {
      kezaux_addbytes(b, s, static_cast<size_t>(e - s));
    } else {
      push_capture(ms, r[i] - '1', s, e);
      kezaux_addstackvalue(b);
    }
  }
}

void add_replacement(MatchContext *ms, KezAuxBuffer *b, const char *s, const char *e, int type) {
  KezThread *T = ms->thread;
  switch (type) {
    case KEZ_TYPE_FUNCTION: {
      kez_pushcopy(T, 3);
      int n = push_captures(ms, s, e);
      kez_call(T, n, 1, 0, nullptr);
      break;
    }
    case KEZ_TYPE_TABLE:
      push_capture(ms, 0, s, e);
      kez_getindexed(T, 3);
      break;
    default:
      add_string_replacement(ms, b, s, e);
      return;
  }
  if (!kez_toboolean(T, -1)) {  // nil or false keeps the matched text
    kez_pop(T, 1);
    kez_pushbytes(T, s, static_cast<size_t>(e - s));
  } else if (!kez_isstringlike(T, -1)) {
    kezaux_error(T, "invalid replacement value (a %s)", kezaux_typename(T, -1));
  }
  kezaux_addstackvalue(b);
}

}  // namespace

int strlib_find(KezThread *T) { return find_aux(T, true); }

int strlib_match(KezThread *T) { return find_aux(T, false); }

int strlib_gmatch(KezThread *T) {
  kezaux_checkstring(T, 1, nullptr);
  kezaux_checkstring(T, 2, nullptr);
  kez_settopindex(T, 2);
  kez_pushinteger(T, 0);
  kez_pushnativeclosure(T, gmatch_step, 3);
  return 1;
}

int strlib_gsub(KezThread *T) {
  size_t srcl, lp;
  const char *src = kezaux_checkstring(T, 1, &srcl);
  const char *p = kezaux_checkstring(T, 2, &lp);
  int type = kez_type(T, 3);
  kezaux_argcheck(T, type == KEZ_TYPE_NUMBER || type == KEZ_TYPE_STRING || type == KEZ_TYPE_FUNCTION ||
                         type == KEZ_TYPE_TABLE,
                  3, "string/function/table expected");
  uint64_t max_s = static_cast<uint64_t>(kezaux_optinteger(T, 4, static_cast<int64_t>(srcl + 1)));
  bool anchor = (*p == '^');
  if (anchor) {
    p++;
    lp--;
  }
  MatchContext ms;
  prepare(&ms, T, src, srcl, p, lp);
  KezAuxBuffer b;
  kezaux_startbuffer(T, &b);
  uint64_t n = 0;
  FirstClass first = anchor ? FirstClass{nullptr, nullptr, {0, false, false}, false} : first_class(p, p + lp);
  while (n < max_s) {
    // The bytes before the next candidate stay as they are.
    const char *candidate = next_candidate(&ms, first, src);
    kezaux_addbytes(&b, src, static_cast<size_t>(candidate - src));
    src = candidate;
    reset(&ms);
    const char *e = match(&ms, src, p);
    if (e != nullptr) {
      n++;
      add_replacement(&ms, &b, src, e, type);
      // A replacement function or table lookup may have changed the
      // locale.
      if (type != KEZ_TYPE_STRING && type != KEZ_TYPE_NUMBER) ms.classes = current_class_table(T);
    }
    if (e != nullptr && e > src) {
      src = e;
    } else if (src < ms.src_end) {
      const char *next = e == nullptr ? next_start(&ms, first, src) : src + 1;
      kezaux_addbytes(&b, src, static_cast<size_t>(next - src));
      src = next;
    } else {
      break;
    }
    if (anchor) break;
  }
  kezaux_addbytes(&b, src, static_cast<size_t>(ms.src_end - src));
  kezaux_finishbuffer(&b);
  kez_pushinteger(T, static_cast<int64_t>(n));
  return 2;
}
