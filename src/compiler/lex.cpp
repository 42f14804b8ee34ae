// The lexer. Characters come one at a time through the stream's inline
// fast path; the text of the token being read collects in the scratch
// buffer, which also supplies the "near" part of error messages.
#include "compiler/lex.h"

#include <clocale>
#include <cstring>

#include "compiler/code.h"
#include "core/mem.h"
#include "core/obj.h"
#include "core/str.h"
#include "core/tab.h"
#include "gc/gc.h"
#include "runtime/call.h"

const char *const TOKEN_TEXTS[TOKEN_STRING - FIRST_RESERVED + 1] = {
    "and",    "break", "do",     "else", "elseif",   "end",   "false",    "for",      "function",
    "goto",   "if",    "in",     "local", "nil",     "not",   "or",       "repeat",   "return",
    "then",   "true",  "until",  "while", "..",      "...",   "==",       ">=",       "<=",
    "~=",     "::",    "<eof>",  "<number>", "<name>", "<string>"};

void lex_init(KezThread *T) {
  for (int i = 0; i < RESERVED_WORD_COUNT; i++) {
    String *s = str_new_cstring(T, TOKEN_TEXTS[i]);
    gc_fix(gco(s));  // reserved words are never collected
    s->reserved = static_cast<uint8_t>(i + 1);
  }
}

// ---- characters and the token buffer ----

static inline void next_char(Lexer *ls) { ls->current = stream_getc(ls->stream); }

static inline bool current_is_newline(const Lexer *ls) {
  return ls->current == '\n' || ls->current == '\r';
}

static void save(Lexer *ls, int c) {
  ScratchBuffer *b = ls->buffer;
  if (kez_unlikely(b->length + 1 > b->capacity)) {
    if (b->capacity >= MAX_BLOCK_SIZE / 2) lex_error(ls, "lexical element too long", 0);
    size_t new_size = b->capacity < MIN_BUFFER_SIZE ? MIN_BUFFER_SIZE : b->capacity * 2;
    buffer_resize(ls->thread, b, new_size);
  }
  b->data[b->length++] = static_cast<char>(c);
}

static inline void save_and_next(Lexer *ls) {
  save(ls, ls->current);
  next_char(ls);
}

// The character classes are fixed data; END_OF_STREAM belongs to none.
static inline bool is_xdigit(int c) { return c >= 0 && char_is_xdigit(c); }
static inline bool is_space(int c) { return c >= 0 && char_is_space(c); }
static inline bool is_digit(int c) { return c >= 0 && char_is_digit(c); }

// ---- messages ----

const char *lex_token_to_text(Lexer *ls, int token) {
  KezThread *T = ls->thread;
  if (token < FIRST_RESERVED) {
    if (token >= 0 && char_is_print(token)) return obj_push_format(T, "'%c'", token);
    return obj_push_format(T, "char(%d)", token);
  }
  const char *s = TOKEN_TEXTS[token - FIRST_RESERVED];
  if (token < TOKEN_EOS) return obj_push_format(T, "'%s'", s);
  return obj_push_format(T, "%s", s);
}

static const char *token_text(Lexer *ls, int token) {
  switch (token) {
    case TOKEN_NAME:
    case TOKEN_STRING:
    case TOKEN_NUMBER:
      save(ls, '\0');
      return obj_push_format(ls->thread, "'%s'", ls->buffer->data);
    default:
      return lex_token_to_text(ls, token);
  }
}

void lex_error(Lexer *ls, const char *message, int token) {
  char id[KEZ_CHUNK_ID_SIZE];
  obj_chunk_id(id, str_bytes(ls->source), KEZ_CHUNK_ID_SIZE);
  message = obj_push_format(ls->thread, "%s:%d: %s", id, ls->line_number, message);
  if (token) obj_push_format(ls->thread, "%s near %s", message, token_text(ls, token));
  call_throw(ls->thread, KEZ_STATUS_SYNTAX_ERROR);
}

void lex_syntax_error(Lexer *ls, const char *message) { lex_error(ls, message, ls->token.token); }

// ---- strings of names and literals ----

String *lex_new_string(Lexer *ls, const char *bytes, size_t length) {
  KezThread *T = ls->thread;
  String *s = str_new(T, bytes, length);
  // Anchor on the stack while the lookup table may grow.
  set_string(T->top, s);
  T->top++;
  Value *slot = tab_set(T, ls->function_builder->constant_lookup, T->top - 1);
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

static void increment_line(Lexer *ls) {
  int old = ls->current;
  next_char(ls);  // skip '\n' or '\r'
  if (current_is_newline(ls) && ls->current != old) next_char(ls);  // "\n\r" or "\r\n"
  if (++ls->line_number >= MAX_LINE_NUMBER) lex_syntax_error(ls, "chunk has too many lines");
}

void lex_set_input(KezThread *T, Lexer *ls, InputStream *z, String *source, int first_char) {
  ls->decimal_point = '.';
  ls->thread = T;
  ls->current = first_char;
  ls->lookahead.token = TOKEN_EOS;
  ls->stream = z;
  ls->function_builder = nullptr;
  ls->line_number = 1;
  ls->last_line = 1;
  ls->source = source;
  ls->env_name = str_new_cstring(T, "_ENV");
  gc_fix(gco(ls->env_name));
  buffer_resize(T, ls->buffer, MIN_BUFFER_SIZE);
}

// ---- numerals ----

static bool check_next_of(Lexer *ls, const char *set) {
  if (ls->current == set[0] || ls->current == set[1]) {
    save_and_next(ls);
    return true;
  }
  return false;
}

static void replace_in_buffer(Lexer *ls, char from, char to) {
  if (from == to) return;
  ScratchBuffer *b = ls->buffer;
  for (size_t i = 0; i < b->length; i++)
    if (b->data[i] == from) b->data[i] = to;
}

static void read_numeral(Lexer *ls, TokenValue *value) {
  const char *exponent = "Ee";
  int first = ls->current;
  save_and_next(ls);
  if (first == '0' && check_next_of(ls, "xX")) exponent = "Pp";
  for (;;) {
    if (check_next_of(ls, exponent)) check_next_of(ls, "+-");
    if (is_xdigit(ls->current) || ls->current == '.')
      save_and_next(ls);
    else
      break;
  }
  save(ls, '\0');
  replace_in_buffer(ls, '.', ls->decimal_point);
  ScratchBuffer *b = ls->buffer;
  if (obj_string_to_number(b->data, b->length - 1, &value->number)) return;
  // The conversion follows the locale: retry with its decimal point.
  char old = ls->decimal_point;
  const struct lconv *locale = localeconv();
  ls->decimal_point = (locale && locale->decimal_point[0]) ? locale->decimal_point[0] : '.';
  replace_in_buffer(ls, old, ls->decimal_point);
  if (!obj_string_to_number(b->data, b->length - 1, &value->number)) {
    replace_in_buffer(ls, ls->decimal_point, '.');
    lex_error(ls, "malformed number", TOKEN_NUMBER);
  }
}

// ---- long brackets ----

// With current on '[' or ']': the level of the bracket, or -count - 1 when
// the '=' signs are not followed by a second bracket of the same kind.
static int measure_bracket(Lexer *ls) {
  int count = 0;
  int s = ls->current;
  save_and_next(ls);
  while (ls->current == '=') {
    save_and_next(ls);
    count++;
  }
  return ls->current == s ? count : -count - 1;
}

// value is null when a comment is skipped.
static void read_long_string(Lexer *ls, TokenValue *value, int level) {
  save_and_next(ls);  // the second '['
  if (current_is_newline(ls)) increment_line(ls);  // a first line break is dropped
  for (;;) {
    switch (ls->current) {
      case END_OF_STREAM:
        lex_error(ls, value ? "unfinished long string" : "unfinished long comment", TOKEN_EOS);
      case ']':
        if (measure_bracket(ls) == level) {
          save_and_next(ls);  // the closing ']'
          goto done;
        }
        break;
      case '\n':
      case '\r':
        save(ls, '\n');
        increment_line(ls);
        if (!value) buffer_reset(ls->buffer);
        break;
      default:
        if (value)
          save_and_next(ls);
        else
          next_char(ls);
    }
  }
done:
  if (value) {
    ScratchBuffer *b = ls->buffer;
    value->string = lex_new_string(ls, b->data + (2 + level), b->length - 2 * (2 + level));
  }
}

// ---- short strings ----

// Shows the escape in the message: a backslash and the characters examined.
KEZ_NORETURN static void escape_error(Lexer *ls, const int *chars, int n, const char *message) {
  buffer_reset(ls->buffer);
  save(ls, '\\');
  for (int i = 0; i < n && chars[i] != END_OF_STREAM; i++) save(ls, chars[i]);
  lex_error(ls, message, TOKEN_STRING);
}

static int read_hex_escape(Lexer *ls) {
  int chars[3];
  int r = 0;
  chars[0] = 'x';
  for (int i = 1; i < 3; i++) {
    next_char(ls);
    chars[i] = ls->current;
    if (!is_xdigit(chars[i])) escape_error(ls, chars, i + 1, "hexadecimal digit expected");
    r = (r << 4) + obj_hex_digit_value(chars[i]);
  }
  return r;
}

static int read_decimal_escape(Lexer *ls) {
  int chars[3];
  int r = 0;
  int i;
  for (i = 0; i < 3 && is_digit(ls->current); i++) {
    chars[i] = ls->current;
    r = 10 * r + chars[i] - '0';
    next_char(ls);
  }
  if (r > 255) escape_error(ls, chars, i, "decimal escape too large");
  return r;
}

static void read_string(Lexer *ls, int delimiter, TokenValue *value) {
  save_and_next(ls);
  while (ls->current != delimiter) {
    switch (ls->current) {
      case END_OF_STREAM:
        lex_error(ls, "unfinished string", TOKEN_EOS);
      case '\n':
      case '\r':
        lex_error(ls, "unfinished string", TOKEN_STRING);
      case '\\': {
        int c;
        next_char(ls);  // the backslash is not kept
        switch (ls->current) {
          case 'a': c = '\a'; goto read_save;
          case 'b': c = '\b'; goto read_save;
          case 'f': c = '\f'; goto read_save;
          case 'n': c = '\n'; goto read_save;
          case 'r': c = '\r'; goto read_save;
          case 't': c = '\t'; goto read_save;
          case 'v': c = '\v'; goto read_save;
          case 'x': c = read_hex_escape(ls); goto read_save;
          case '\n':
          case '\r':
            increment_line(ls);
            c = '\n';
            goto only_save;
          case '\\':
          case '"':
          case '\'':
            c = ls->current;
            goto read_save;
          case END_OF_STREAM:
            continue;  // reported as an unfinished string
          case 'z':
            next_char(ls);
            while (is_space(ls->current)) {
              if (current_is_newline(ls))
                increment_line(ls);
              else
                next_char(ls);
            }
            continue;
          default:
            if (!is_digit(ls->current)) escape_error(ls, &ls->current, 1, "invalid escape sequence");
            c = read_decimal_escape(ls);
            goto only_save;
        }
      read_save:
        next_char(ls);
      only_save:
        save(ls, c);
        break;
      }
      default:
        save_and_next(ls);
    }
  }
  save_and_next(ls);  // the closing delimiter
  ScratchBuffer *b = ls->buffer;
  value->string = lex_new_string(ls, b->data + 1, b->length - 2);
}

// ---- tokens ----

static int read_token(Lexer *ls, TokenValue *value) {
  buffer_reset(ls->buffer);
  for (;;) {
    switch (ls->current) {
      case '\n':
      case '\r':
        increment_line(ls);
        break;
      case ' ':
      case '\f':
      case '\t':
      case '\v':
        next_char(ls);
        break;
      case '-':
        next_char(ls);
        if (ls->current != '-') return '-';
        next_char(ls);
        if (ls->current == '[') {
          int level = measure_bracket(ls);
          buffer_reset(ls->buffer);
          if (level >= 0) {
            read_long_string(ls, nullptr, level);
            buffer_reset(ls->buffer);
            break;
          }
        }
        while (!current_is_newline(ls) && ls->current != END_OF_STREAM) next_char(ls);
        break;
      case '[': {
        int level = measure_bracket(ls);
        if (level >= 0) {
          read_long_string(ls, value, level);
          return TOKEN_STRING;
        }
        if (level == -1) return '[';
        lex_error(ls, "invalid long string delimiter", TOKEN_STRING);
      }
      case '=':
        next_char(ls);
        if (ls->current != '=') return '=';
        next_char(ls);
        return TOKEN_EQ;
      case '<':
        next_char(ls);
        if (ls->current != '=') return '<';
        next_char(ls);
        return TOKEN_LE;
      case '>':
        next_char(ls);
        if (ls->current != '=') return '>';
        next_char(ls);
        return TOKEN_GE;
      case '~':
        next_char(ls);
        if (ls->current != '=') return '~';
        next_char(ls);
        return TOKEN_NE;
      case ':':
        next_char(ls);
        if (ls->current != ':') return ':';
        next_char(ls);
        return TOKEN_DBCOLON;
      case '"':
      case '\'':
        read_string(ls, ls->current, value);
        return TOKEN_STRING;
      case '.':
        save_and_next(ls);
        if (ls->current == '.') {
          save_and_next(ls);
          if (ls->current == '.') {
            save_and_next(ls);
            return TOKEN_DOTS;
          }
          return TOKEN_CONCAT;
        }
        if (!is_digit(ls->current)) return '.';
        read_numeral(ls, value);
        return TOKEN_NUMBER;
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        read_numeral(ls, value);
        return TOKEN_NUMBER;
      case END_OF_STREAM:
        return TOKEN_EOS;
      default: {
        if (char_is_alpha(ls->current)) {
          do {
            save_and_next(ls);
          } while (ls->current >= 0 && char_is_alnum(ls->current));
          String *s = lex_new_string(ls, ls->buffer->data, ls->buffer->length);
          if (s->tag == VARIANT_SHORT_STRING && s->reserved > 0)
            return s->reserved - 1 + FIRST_RESERVED;
          value->string = s;
          return TOKEN_NAME;
        }
        int c = ls->current;
        next_char(ls);
        return c;
      }
    }
  }
}

void lex_next(Lexer *ls) {
  ls->last_line = ls->line_number;
  if (ls->lookahead.token != TOKEN_EOS) {
    ls->token = ls->lookahead;
    ls->lookahead.token = TOKEN_EOS;
  } else {
    ls->token.token = read_token(ls, &ls->token.value);
  }
}

int lex_lookahead(Lexer *ls) {
  kez_assert(ls->lookahead.token == TOKEN_EOS);
  ls->lookahead.token = read_token(ls, &ls->lookahead.value);
  return ls->lookahead.token;
}
