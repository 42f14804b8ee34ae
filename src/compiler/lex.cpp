// The lexer. Characters come one at a time through the stream's inline
// fast path; the text of the token being read collects in the scratch
// buffer, which also supplies the "near" part of error messages.
#include "compiler/lex.h"

#include <clocale>
#include <cstring>

#include "compiler/code.h"
#include "core/mem.h"
#include "core/number.h"
#include "core/text.h"
#include "core/chartype.h"
#include "core/str.h"
#include "core/tab.h"
#include "gc/gc.h"
#include "runtime/call.h"

// Turns characters into tokens, holding one character in current and at most one token in
// lookahead. lex_set_input comes first, and function_builder must be set before a name or string
// is read, because lex_new_string anchors strings in its constant table. lex_next takes the stored
// lookahead or calls read_token, which leaves current just past the token. Errors are thrown with
// the position and often the offending text. The texts here follow token order from
// FIRST_RESERVED, reserved words first, and are indexed that way.
const char *const TOKEN_TEXTS[TOKEN_STRING - FIRST_RESERVED + 1] = {
    "and",    "break", "do",     "else", "elseif",   "end",   "false",    "for",      "function",
    "goto",   "if",    "in",     "local", "nil",     "not",   "or",       "repeat",   "return",
    "then",   "true",  "until",  "while", "..",      "...",   "==",       ">=",       "<=",
    "~=",     "::",    "<eof>",  "<number>", "<name>", "<string>"};

void lex_init(KezThread *T) {
  for (int i = 0; i < RESERVED_WORD_COUNT; i++) {
    String *s = str_new_cstring(T, TOKEN_TEXTS[i]);
    gc_fix(gco(s));  // reserved words are never collected
    // The mark is the index plus one so that 0 can mean an ordinary name. "and", at index 0, gets
    // 1, and read_token turns that back into FIRST_RESERVED.
    s->reserved = static_cast<uint8_t>(i + 1);
  }
}

// ---- characters and the token buffer ----

static inline void next_char(Lexer *lexer) { lexer->current = stream_getc(lexer->stream); }

static inline bool current_is_newline(const Lexer *lexer) {
  return lexer->current == '\n' || lexer->current == '\r';
}

static void save(Lexer *lexer, int c) {
  ScratchBuffer *b = lexer->buffer;
  if (kez_unlikely(b->length + 1 > b->capacity)) {
    // The limit is tested before doubling, so the new size cannot pass MAX_BLOCK_SIZE. Token 0 is
    // passed because quoting the token would call save again on the full buffer.
    if (b->capacity >= MAX_BLOCK_SIZE / 2) lex_error(lexer, "lexical element too long", 0);
    size_t new_size = b->capacity < MIN_BUFFER_SIZE ? MIN_BUFFER_SIZE : b->capacity * 2;
    buffer_resize(lexer->thread, b, new_size);
  }
  b->data[b->length++] = static_cast<char>(c);
}

static inline void save_and_next(Lexer *lexer) {
  save(lexer, lexer->current);
  next_char(lexer);
}

// The character classes are fixed data; END_OF_STREAM belongs to none.
static inline bool is_xdigit(int c) { return c >= 0 && char_is_xdigit(c); }
static inline bool is_space(int c) { return c >= 0 && char_is_space(c); }
static inline bool is_digit(int c) { return c >= 0 && char_is_digit(c); }

// ---- messages ----

const char *lex_token_to_text(Lexer *lexer, int token) {
  KezThread *T = lexer->thread;
  // A single-character token is its own character code. One that cannot be printed is shown as a
  // number, so byte 1 gives char(1).
  if (token < FIRST_RESERVED) {
    if (token >= 0 && char_is_print(token)) return text_pushformat(T, "'%c'", token);
    return text_pushformat(T, "char(%d)", token);
  }
  const char *s = TOKEN_TEXTS[token - FIRST_RESERVED];
  // Reserved words and operators are quoted, while the texts from TOKEN_EOS on already have angle
  // brackets.
  if (token < TOKEN_EOS) return text_pushformat(T, "'%s'", s);
  return text_pushformat(T, "%s", s);
}

static const char *token_text(Lexer *lexer, int token) {
  switch (token) {
    case TOKEN_NAME:
    case TOKEN_STRING:
    case TOKEN_NUMBER:
      // These tokens are shown as written in the source, taken from the buffer, which needs a
      // terminator to be formatted as a string.
      save(lexer, '\0');
      return text_pushformat(lexer->thread, "'%s'", lexer->buffer->data);
    default:
      return lex_token_to_text(lexer, token);
  }
}

// Token 0 leaves out the "near" part. Callers rely on this not returning: several switch cases end
// in it without a break.
void lex_error(Lexer *lexer, const char *message, int token) {
  char id[KEZ_CHUNK_ID_SIZE];
  text_chunkid(id, str_bytes(lexer->source), KEZ_CHUNK_ID_SIZE);
  message = text_pushformat(lexer->thread, "%s:%d: %s", id, lexer->line_number, message);
  if (token) text_pushformat(lexer->thread, "%s near %s", message, token_text(lexer, token));
  call_throw(lexer->thread, KEZ_STATUS_SYNTAX_ERROR);
}

void lex_syntax_error(Lexer *lexer, const char *message) { lex_error(lexer, message, lexer->token.token); }

// ---- strings of names and literals ----

String *lex_new_string(Lexer *lexer, const char *bytes, size_t length) {
  KezThread *T = lexer->thread;
  String *s = str_new(T, bytes, length);
  // Anchor on the stack while the lookup table may grow.
  set_string(T->top, s);
  T->top++;
  Value *slot = tab_set(T, lexer->function_builder->constant_lookup, T->top - 1);
  // The value true only marks the string as present; add_constant later replaces it with an index
  // if the string becomes a constant. The collector may run here because the string is still on
  // the stack.
  if (val_is_nil(slot)) {
    set_boolean(slot, 1);  // not collectable: no barrier
    gc_check(T);
  } else {
    // Already there: use the anchored key. (A long string is made anew each
    // time, and the new copy would be anchored by nothing.) String keys
    // live in the hash part, where the value slot begins its node.
    const TableNode *node = reinterpret_cast<const TableNode *>(slot);
    kez_assert(val_is_string(&node->key));
    s = val_string(&node->key);
  }
  T->top--;
  return s;
}

// ---- input ----

static void increment_line(Lexer *lexer) {
  // Two different line break characters in a row count as one break, two equal ones as two. "\r\n"
  // advances the line once, while "\n\n" leaves the second for the next call.
  int old = lexer->current;
  next_char(lexer);  // skip '\n' or '\r'
  if (current_is_newline(lexer) && lexer->current != old) next_char(lexer);  // "\n\r" or "\r\n"
  if (++lexer->line_number >= MAX_LINE_NUMBER) lex_syntax_error(lexer, "chunk has too many lines");
}

void lex_set_input(KezThread *T, Lexer *lexer, InputStream *z, String *source, int first_char) {
  lexer->decimal_point = '.';
  lexer->thread = T;
  lexer->current = first_char;
  // TOKEN_EOS in lookahead means that no token is stored there.
  lexer->lookahead.token = TOKEN_EOS;
  lexer->stream = z;
  lexer->function_builder = nullptr;
  lexer->line_number = 1;
  lexer->last_line = 1;
  lexer->source = source;
  lexer->env_name = str_new_cstring(T, "_ENV");
  gc_fix(gco(lexer->env_name));
  buffer_resize(T, lexer->buffer, MIN_BUFFER_SIZE);
}

// ---- numerals ----

static bool check_next_of(Lexer *lexer, const char *set) {
  // The set holds exactly two alternatives, and at most one character is consumed.
  if (lexer->current == set[0] || lexer->current == set[1]) {
    save_and_next(lexer);
    return true;
  }
  return false;
}

static void replace_in_buffer(Lexer *lexer, char from, char to) {
  if (from == to) return;
  ScratchBuffer *b = lexer->buffer;
  for (size_t i = 0; i < b->length; i++)
    if (b->data[i] == from) b->data[i] = to;
}

// Collects generously and leaves judgement to the conversion. In `12ab` the letters are
// hexadecimal digits, so the whole text is taken as one numeral instead of being split into a
// number and a name.
static void read_numeral(Lexer *lexer, TokenValue *value) {
  const char *exponent = "Ee";
  int first = lexer->current;
  save_and_next(lexer);
  if (first == '0' && check_next_of(lexer, "xX")) exponent = "Pp";
  for (;;) {
    // The exponent is tried before the digits because e is a hexadecimal digit too. A sign is
    // accepted only right after the exponent letter, so `3e-2` is one numeral and `3-2` is not. In
    // `0xE+1` the exponent letter is p, so the numeral ends before the plus.
    if (check_next_of(lexer, exponent)) check_next_of(lexer, "+-");
    if (is_xdigit(lexer->current) || lexer->current == '.')
      save_and_next(lexer);
    else
      break;
  }
  save(lexer, '\0');
  // decimal_point starts as a dot and keeps the locale's character after a retry, so later
  // numerals are converted with it straight away.
  replace_in_buffer(lexer, '.', lexer->decimal_point);
  ScratchBuffer *b = lexer->buffer;
  if (num_string_to_number(b->data, b->length - 1, &value->number)) return;
  // The conversion follows the locale: retry with its decimal point.
  char old = lexer->decimal_point;
  const struct lconv *locale = localeconv();
  lexer->decimal_point = (locale && locale->decimal_point[0]) ? locale->decimal_point[0] : '.';
  replace_in_buffer(lexer, old, lexer->decimal_point);
  if (!num_string_to_number(b->data, b->length - 1, &value->number)) {
    // The dots are put back so that the message shows the numeral as it was written.
    replace_in_buffer(lexer, lexer->decimal_point, '.');
    lex_error(lexer, "malformed number", TOKEN_NUMBER);
  }
}

// ---- long brackets ----

// With current on '[' or ']': the level of the bracket, or -count - 1 when
// the '=' signs are not followed by a second bracket of the same kind.
static int measure_bracket(Lexer *lexer) {
  // `[[` gives 0 and `[==[` gives 2, while a lone `[` gives -1 and `[=` before another character
  // gives -2. Failures are negative, so they cannot be confused with level 0. The second bracket
  // is left in current.
  int count = 0;
  int s = lexer->current;
  save_and_next(lexer);
  while (lexer->current == '=') {
    save_and_next(lexer);
    count++;
  }
  return lexer->current == s ? count : -count - 1;
}

// value is null when a comment is skipped.
static void read_long_string(Lexer *lexer, TokenValue *value, int level) {
  save_and_next(lexer);  // the second '['
  if (current_is_newline(lexer)) increment_line(lexer);  // a first line break is dropped
  for (;;) {
    switch (lexer->current) {
      case END_OF_STREAM:
        lex_error(lexer, value ? "unfinished long string" : "unfinished long comment", TOKEN_EOS);
      case ']':
        // When the level differs, the characters already saved simply stay as content. The bracket
        // that ended the measurement is still current and may itself begin the real end, as in
        // `]=]]` at level 0.
        if (measure_bracket(lexer) == level) {
          save_and_next(lexer);  // the closing ']'
          goto done;
        }
        break;
      case '\n':
      case '\r':
        // Every form of line break is stored as a single '\n'.
        save(lexer, '\n');
        increment_line(lexer);
        // A comment keeps no text, so the buffer is emptied at each line and does not grow with
        // the comment's length.
        if (!value) buffer_reset(lexer->buffer);
        break;
      default:
        if (value)
          save_and_next(lexer);
        else
          next_char(lexer);
    }
  }
done:
  if (value) {
    ScratchBuffer *b = lexer->buffer;
    // The buffer also holds both delimiters, each 2 + level characters long. For `[=[ab]=]` the
    // length is 8, so 3 are skipped and 8 - 6 = 2 remain.
    value->string = lex_new_string(lexer, b->data + (2 + level), b->length - 2 * (2 + level));
  }
}

// ---- short strings ----

// Shows the escape in the message: a backslash and the characters examined.
KEZ_NORETURN static void escape_error(Lexer *lexer, const int *chars, int n, const char *message) {
  // The string read so far is dropped so that the message quotes only the faulty escape.
  buffer_reset(lexer->buffer);
  save(lexer, '\\');
  for (int i = 0; i < n && chars[i] != END_OF_STREAM; i++) save(lexer, chars[i]);
  lex_error(lexer, message, TOKEN_STRING);
}

// Exactly two digits are required: `\x4F` gives 4 * 16 + 15 = 79. The second digit is left in
// current for read_string to skip.
static int read_hex_escape(Lexer *lexer) {
  int chars[3];
  int r = 0;
  chars[0] = 'x';
  for (int i = 1; i < 3; i++) {
    next_char(lexer);
    chars[i] = lexer->current;
    if (!is_xdigit(chars[i])) escape_error(lexer, chars, i + 1, "hexadecimal digit expected");
    r = (r << 4) + num_hex_digit_value(chars[i]);
  }
  return r;
}

// Takes at most three digits and stops on the character after them. `\0651` yields 65 followed by
// a plain 1, and `\300` is rejected because it does not fit in a byte.
static int read_decimal_escape(Lexer *lexer) {
  int chars[3];
  int r = 0;
  int i;
  for (i = 0; i < 3 && is_digit(lexer->current); i++) {
    chars[i] = lexer->current;
    r = 10 * r + chars[i] - '0';
    next_char(lexer);
  }
  if (r > 255) escape_error(lexer, chars, i, "decimal escape too large");
  return r;
}

static void read_string(Lexer *lexer, int delimiter, TokenValue *value) {
  // The opening delimiter is kept so that error messages show it; it is cut off again at the end.
  save_and_next(lexer);
  while (lexer->current != delimiter) {
    switch (lexer->current) {
      case END_OF_STREAM:
        lex_error(lexer, "unfinished string", TOKEN_EOS);
      case '\n':
      case '\r':
        lex_error(lexer, "unfinished string", TOKEN_STRING);
      case '\\': {
        int c;
        next_char(lexer);  // the backslash is not kept
        switch (lexer->current) {
          case 'a': c = '\a'; goto read_save;
          case 'b': c = '\b'; goto read_save;
          case 'f': c = '\f'; goto read_save;
          case 'n': c = '\n'; goto read_save;
          case 'r': c = '\r'; goto read_save;
          case 't': c = '\t'; goto read_save;
          case 'v': c = '\v'; goto read_save;
          case 'x': c = read_hex_escape(lexer); goto read_save;
          case '\n':
          case '\r':
            increment_line(lexer);
            // increment_line has already consumed the break, both characters of it if it has two,
            // so the code below must not advance again.
            c = '\n';
            goto only_save;
          case '\\':
          case '"':
          case '\'':
            c = lexer->current;
            goto read_save;
          case END_OF_STREAM:
            continue;  // reported as an unfinished string
          case 'z':
            // Whitespace after this escape is dropped, line breaks included, but those still go
            // through increment_line to keep the line count right.
            next_char(lexer);
            while (is_space(lexer->current)) {
              if (current_is_newline(lexer))
                increment_line(lexer);
              else
                next_char(lexer);
            }
            continue;
          default:
            if (!is_digit(lexer->current)) escape_error(lexer, &lexer->current, 1, "invalid escape sequence");
            c = read_decimal_escape(lexer);
            goto only_save;
        }
      read_save:
        // Escapes that end on a character still in current enter here to skip it; those that have
        // already moved past their last character enter at only_save.
        next_char(lexer);
      only_save:
        save(lexer, c);
        break;
      }
      default:
        save_and_next(lexer);
    }
  }
  save_and_next(lexer);  // the closing delimiter
  ScratchBuffer *b = lexer->buffer;
  // Both delimiters are in the buffer, so a two-letter string has length 4 and its content is the
  // 2 characters from position 1.
  value->string = lex_new_string(lexer, b->data + 1, b->length - 2);
}

// ---- tokens ----

static int read_token(Lexer *lexer, TokenValue *value) {
  buffer_reset(lexer->buffer);
  for (;;) {
    switch (lexer->current) {
      case '\n':
      case '\r':
        increment_line(lexer);
        break;
      case ' ':
      case '\f':
      case '\t':
      case '\v':
        next_char(lexer);
        break;
      case '-':
        next_char(lexer);
        if (lexer->current != '-') return '-';
        next_char(lexer);
        if (lexer->current == '[') {
          int level = measure_bracket(lexer);
          buffer_reset(lexer->buffer);
          // A failed bracket, as in `--[=x`, is just the beginning of a short comment. Measuring
          // stops before any line break, so the loop below still finds the end of the line.
          if (level >= 0) {
            read_long_string(lexer, nullptr, level);
            buffer_reset(lexer->buffer);
            break;
          }
        }
        while (!current_is_newline(lexer) && lexer->current != END_OF_STREAM) next_char(lexer);
        break;
      case '[': {
        int level = measure_bracket(lexer);
        if (level >= 0) {
          read_long_string(lexer, value, level);
          return TOKEN_STRING;
        }
        // A bracket without '=' is an ordinary token, but `[=` can begin nothing except a long
        // string, so it is an error.
        if (level == -1) return '[';
        lex_error(lexer, "invalid long string delimiter", TOKEN_STRING);
      }
      case '=':
        next_char(lexer);
        if (lexer->current != '=') return '=';
        next_char(lexer);
        return TOKEN_EQ;
      case '<':
        next_char(lexer);
        if (lexer->current != '=') return '<';
        next_char(lexer);
        return TOKEN_LE;
      case '>':
        next_char(lexer);
        if (lexer->current != '=') return '>';
        next_char(lexer);
        return TOKEN_GE;
      case '~':
        next_char(lexer);
        if (lexer->current != '=') return '~';
        next_char(lexer);
        return TOKEN_NE;
      case ':':
        next_char(lexer);
        if (lexer->current != ':') return ':';
        next_char(lexer);
        return TOKEN_DBCOLON;
      case '"':
      case '\'':
        read_string(lexer, lexer->current, value);
        return TOKEN_STRING;
      case '.':
        // The dot is saved because it may begin a numeral such as `.5`, whose text must include
        // it.
        save_and_next(lexer);
        if (lexer->current == '.') {
          save_and_next(lexer);
          if (lexer->current == '.') {
            save_and_next(lexer);
            return TOKEN_DOTS;
          }
          return TOKEN_CONCAT;
        }
        if (!is_digit(lexer->current)) return '.';
        read_numeral(lexer, value);
        return TOKEN_NUMBER;
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        read_numeral(lexer, value);
        return TOKEN_NUMBER;
      case END_OF_STREAM:
        // current is not advanced, so reading again gives the same token.
        return TOKEN_EOS;
      default: {
        if (char_is_alpha(lexer->current)) {
          do {
            save_and_next(lexer);
          } while (lexer->current >= 0 && char_is_alnum(lexer->current));
          String *s = lex_new_string(lexer, lexer->buffer->data, lexer->buffer->length);
          // The mark is consulted only for short strings. For a reserved word the token number
          // says everything, and value is left untouched.
          if (s->tag == VARIANT_SHORT_STRING && s->reserved > 0)
            return s->reserved - 1 + FIRST_RESERVED;
          value->string = s;
          return TOKEN_NAME;
        }
        // Any other character becomes a token of its own code, without a check here on whether the
        // language uses it.
        int c = lexer->current;
        next_char(lexer);
        return c;
      }
    }
  }
}

void lex_next(Lexer *lexer) {
  // Taken before the next token is read, which may move line_number on; code_emit uses it for line
  // information.
  lexer->last_line = lexer->line_number;
  // A lookahead that really was the end of the stream looks like an empty slot. That does no harm,
  // since read_token then reports the end again.
  if (lexer->lookahead.token != TOKEN_EOS) {
    lexer->token = lexer->lookahead;
    lexer->lookahead.token = TOKEN_EOS;
  } else {
    lexer->token.token = read_token(lexer, &lexer->token.value);
  }
}

// Reads one token further without giving up the current one. lex_next must run before this is
// called again, or the stored token would be overwritten. The buffer is reused, so afterwards it
// holds the text of the later token.
int lex_lookahead(Lexer *lexer) {
  kez_assert(lexer->lookahead.token == TOKEN_EOS);
  lexer->lookahead.token = read_token(lexer, &lexer->lookahead.value);
  return lexer->lookahead.token;
}
