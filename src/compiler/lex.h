// The lexer: turns the bytes of a text chunk into tokens, keeps the line
// number and one token of lookahead, and builds every syntax-error message
// of the compiler.
#ifndef KEZ_COMPILER_LEX_H
#define KEZ_COMPILER_LEX_H

#include "compiler/stream.h"
#include "core/object.h"

// Codes 0-255 are single-character tokens; the reserved words come first
// after them, in the order of their numbers (1 to 22).
enum TokenCode {
  FIRST_RESERVED = 257,
  TOKEN_AND = FIRST_RESERVED,
  TOKEN_BREAK,
  TOKEN_DO,
  TOKEN_ELSE,
  TOKEN_ELSEIF,
  TOKEN_END,
  TOKEN_FALSE,
  TOKEN_FOR,
  TOKEN_FUNCTION,
  TOKEN_GOTO,
  TOKEN_IF,
  TOKEN_IN,
  TOKEN_LOCAL,
  TOKEN_NIL,
  TOKEN_NOT,
  TOKEN_OR,
  TOKEN_REPEAT,
  TOKEN_RETURN,
  TOKEN_THEN,
  TOKEN_TRUE,
  TOKEN_UNTIL,
  TOKEN_WHILE,
  TOKEN_CONCAT,
  TOKEN_DOTS,
  TOKEN_EQ,
  TOKEN_GE,
  TOKEN_LE,
  TOKEN_NE,
  TOKEN_DBCOLON,
  TOKEN_EOS,
  TOKEN_NUMBER,
  TOKEN_NAME,
  TOKEN_STRING
};

constexpr int RESERVED_WORD_COUNT = TOKEN_WHILE - FIRST_RESERVED + 1;
// The line break that would make this line number fails.
constexpr int MAX_LINE_NUMBER = 2147483645;

union TokenValue {
  double number;
  String *string;
};

struct Token {
  int token;
  TokenValue value;
};

struct FunctionBuilder;
struct ParserLists;

struct Lexer {
  int current;
  int line_number;
  int last_line;
  Token token;
  Token lookahead;
  FunctionBuilder *function_builder;
  KezThread *thread;
  InputStream *stream;
  ScratchBuffer *buffer;
  ParserLists *lists;
  String *source;
  String *env_name;
  char decimal_point;
};

// Token texts indexed by code - FIRST_RESERVED.
extern const char *const TOKEN_TEXTS[TOKEN_STRING - FIRST_RESERVED + 1];

void lex_set_input(KezThread *T, Lexer *lexer, InputStream *z, String *source, int first_char);
void lex_next(Lexer *lexer);
int lex_lookahead(Lexer *lexer);
String *lex_new_string(Lexer *lexer, const char *bytes, size_t length);
const char *lex_token_to_text(Lexer *lexer, int token);
KEZ_NORETURN void lex_error(Lexer *lexer, const char *message, int token);
KEZ_NORETURN void lex_syntax_error(Lexer *lexer, const char *message);

#endif
