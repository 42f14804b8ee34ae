// The message formatter and printable chunk names.
#include "core/text.h"

#include <cstdio>
#include <cstring>

#include "core/number.h"
#include "core/str.h"
#include "runtime/error.h"
#include "vm/vm.h"

// ---- formatted messages ----

static void push_text(KezThread *T, const char *text, size_t length) {
  String *s = str_new(T, text, length);
  set_string(T->top, s);
  T->top++;
}

// Each directive pushes two values, the literal text before it and its converted argument, and n
// counts them. The tail goes on last, so "%s:%d" leaves "", the string, ":", the number and "",
// and n + 1 = 5 values are joined into one.
const char *text_pushvformat(KezThread *T, const char *format, va_list args) {
  int n = 0;
  for (;;) {
    const char *e = std::strchr(format, '%');
    if (e == nullptr) break;
    // Room for the literal and the conversion of this round, since the pushes below write at the
    // top without a check.
    stack_ensure(T, 2);
    push_text(T, format, static_cast<size_t>(e - format));
    switch (e[1]) {
      case 's': {
        const char *s = va_arg(args, const char *);
        if (s == nullptr) s = "(null)";
        push_text(T, s, std::strlen(s));
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        push_text(T, &c, 1);
        break;
      }
      case 'd':
        // Pushed as a number; the concatenation at the end turns it into text.
        set_number(T->top, static_cast<double>(va_arg(args, int)));
        T->top++;
        break;
      case 'f':
        set_number(T->top, va_arg(args, double));
        T->top++;
        break;
      case 'p': {
        char buffer[4 * sizeof(void *) + 8];
        int l = std::snprintf(buffer, sizeof buffer, "%p", va_arg(args, void *));
        push_text(T, buffer, static_cast<size_t>(l));
        break;
      }
      case '%':
        push_text(T, "%", 1);
        break;
      default:
        // A '%' that ends the format also lands here, with the terminator as e[1], before e + 2
        // could step past the end.
        error_runtime(T, "invalid option '%%%c' to 'kez_pushfstring'", e[1]);
    }
    n += 2;
    format = e + 2;
  }
  stack_ensure(T, 1);
  push_text(T, format, std::strlen(format));
  if (n > 0) vm_concat(T, n + 1);
  // The characters belong to the string left on top of the stack, so the caller must keep it there
  // while using them.
  return val_text(T->top - 1);
}

const char *text_pushformat(KezThread *T, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const char *text = text_pushvformat(T, format, args);
  va_end(args);
  return text;
}

// ---- printable chunk names ----

void text_chunkid(char *out, const char *source, size_t size) {
  size_t l = std::strlen(source);
  if (*source == '=') {  // literal name
    // l counts the '=' but not the terminator, so l bytes from source + 1 include the terminator.
    if (l <= size) {
      std::memcpy(out, source + 1, l);  // the rest and its terminator
    } else {
      std::memcpy(out, source + 1, size - 1);
      out[size - 1] = '\0';
    }
  } else if (*source == '@') {  // file name: keep its end
    if (l <= size) {
      std::memcpy(out, source + 1, l);
    } else {
      std::memcpy(out, "...", 3);
      // With size 20, three dots, the last 16 characters and the terminator fill the buffer
      // exactly.
      std::memcpy(out + 3, source + l - (size - 4), size - 4);
      out[size - 1] = '\0';
    }
  } else {  // source text: its first line, marked when cut
    static const char PREFIX[] = "[string \"";
    static const char SUFFIX[] = "\"]";
    kez_assert(size > 15);
    const char *newline = std::strchr(source, '\n');
    // The fixed parts take 9 + 3 + 2 + 1 bytes, so a size of 60 leaves 45 for source text.
    size_t room = size - 15;  // prefix, "...", suffix and terminator
    char *p = out;
    std::memcpy(p, PREFIX, sizeof PREFIX - 1);
    p += sizeof PREFIX - 1;
    if (l < room && newline == nullptr) {
      std::memcpy(p, source, l);
      p += l;
    } else {
      if (newline != nullptr) l = static_cast<size_t>(newline - source);
      if (l > room) l = room;
      std::memcpy(p, source, l);
      p += l;
      std::memcpy(p, "...", 3);
      p += 3;
    }
    // Unlike the prefix, the suffix is copied with its terminator, which ends the result.
    std::memcpy(p, SUFFIX, sizeof SUFFIX);
  }
}
