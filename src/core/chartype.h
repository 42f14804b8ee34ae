// Character classes shared by the lexer and the conversions.
#ifndef KEZ_CORE_CHARTYPE_H
#define KEZ_CORE_CHARTYPE_H

#include <cstdint>

// Fixed ASCII
// data, independent of the locale. The table is indexed by the byte as
// unsigned char, so the end-of-stream mark -1 lands on 255, which has no
// class, and plain (possibly signed) chars are safe to pass.
constexpr uint8_t CLASS_ALPHA = 1;
constexpr uint8_t CLASS_DIGIT = 2;
constexpr uint8_t CLASS_PRINT = 4;
constexpr uint8_t CLASS_SPACE = 8;
constexpr uint8_t CLASS_XDIGIT = 16;
extern const uint8_t CHAR_CLASSES[256];
inline bool char_has_class(int c, uint8_t cls) {
  return (CHAR_CLASSES[static_cast<unsigned char>(c)] & cls) != 0;
}
inline bool char_is_space(int c) { return char_has_class(c, CLASS_SPACE); }
inline bool char_is_digit(int c) { return char_has_class(c, CLASS_DIGIT); }
inline bool char_is_xdigit(int c) { return char_has_class(c, CLASS_XDIGIT); }
inline bool char_is_alpha(int c) { return char_has_class(c, CLASS_ALPHA); }  // letters and '_'
inline bool char_is_alnum(int c) { return char_has_class(c, CLASS_ALPHA | CLASS_DIGIT); }
inline bool char_is_print(int c) { return char_has_class(c, CLASS_PRINT); }

#endif
