// The one-pass parser: shared records and the entries that its statement
// half (parse_stat.cpp), scope half (parse_scope.cpp) and expression half
// (parse_expr.cpp) offer each other.
#ifndef KEZ_COMPILER_PARSE_H
#define KEZ_COMPILER_PARSE_H

#include "compiler/code.h"
#include "compiler/lex.h"
#include "runtime/state.h"

// Limits of the parser.
constexpr int MAX_LOCAL_VARS = 200;      // active locals per function
constexpr int MAX_UPVALUES = 255;        // upvalues per function
constexpr int MAX_LOCAL_RECORDS = 32767; // local-variable records per function
constexpr int MAX_LABELS = 32767;        // pending gotos, and labels
constexpr int UNARY_PRIORITY = 8;

struct BlockScope {
  BlockScope *previous;  // null for the function's outermost block
  int16_t first_label;
  int16_t first_goto;
  uint8_t active_count;  // active locals when the block was entered
  uint8_t has_upvalue;   // some local of the block is captured
  uint8_t is_loop;
};

// A label, or a pending goto (then pc is its jump list).
struct LabelDesc {
  String *name;
  int pc;
  int line;
  uint8_t active_count;
};

struct LabelList {
  LabelDesc *items;
  int count;
  int size;
};

struct ActiveVarList {
  int16_t *items;  // indices into the prototype's local_vars
  int count;
  int size;
};

struct ParserLists {
  ActiveVarList active_vars;
  LabelList pending_gotos;
  LabelList labels;
};

inline void parse_lists_init(ParserLists *lists) {
  lists->active_vars = {nullptr, 0, 0};
  lists->pending_gotos = {nullptr, 0, 0};
  lists->labels = {nullptr, 0, 0};
}
void parse_lists_free(KezThread *T, ParserLists *lists);

// ---- tokens and limits (parse_scope.cpp) ----
bool parse_test_next(Lexer *lexer, int c);
void parse_check(Lexer *lexer, int c);
void parse_check_next(Lexer *lexer, int c);
KEZ_NORETURN void parse_error_expected(Lexer *lexer, int c);
void parse_check_match(Lexer *lexer, int what, int who, int line);
String *parse_check_name(Lexer *lexer);
KEZ_NORETURN void parse_semantic_error(Lexer *lexer, const char *message);
void parse_check_limit(FunctionBuilder *fb, int value, int limit, const char *what);
void parse_enter_level(Lexer *lexer);
inline void parse_leave_level(Lexer *lexer) { lexer->thread->native_call_count--; }
bool parse_block_follow(Lexer *lexer, bool with_until);

// ---- scopes, names, gotos and labels (parse_scope.cpp) ----
LocalVarInfo *parse_local(FunctionBuilder *fb, int i);
void parse_new_local(Lexer *lexer, String *name);
void parse_new_local_literal(Lexer *lexer, const char *name);
void parse_activate_locals(Lexer *lexer, int n);
void parse_enter_block(FunctionBuilder *fb, BlockScope *block, bool is_loop);
void parse_leave_block(FunctionBuilder *fb);
int parse_new_upvalue(FunctionBuilder *fb, String *name, const ExprDesc *v);
void parse_single_var(Lexer *lexer, ExprDesc *var);
void parse_goto_statement(Lexer *lexer, int jumps);
void parse_label_statement(Lexer *lexer, String *name, int line);

// ---- statements (parse_stat.cpp) ----
void parse_statement(Lexer *lexer);
void parse_statement_list(Lexer *lexer);
void parse_block(Lexer *lexer);
// Adjusts a list of expression_count expressions (last one e) to n values.
void parse_adjust_assign(Lexer *lexer, int n, int expression_count, ExprDesc *e);

// ---- expressions and function bodies (parse_expr.cpp) ----
void parse_expression(Lexer *lexer, ExprDesc *e);
int parse_expression_list(Lexer *lexer, ExprDesc *e);
void parse_suffixed_expression(Lexer *lexer, ExprDesc *e);
void parse_field_selection(Lexer *lexer, ExprDesc *e);
void parse_body(Lexer *lexer, ExprDesc *e, bool is_method, int line);

#endif
