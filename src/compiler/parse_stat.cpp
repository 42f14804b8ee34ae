// Parser: statements.
#include "compiler/parse.h"

void parse_block(Lexer *ls) {
  FunctionBuilder *fb = ls->function_builder;
  BlockScope block;
  parse_enter_block(fb, &block, false);
  parse_statement_list(ls);
  parse_leave_block(fb);
}

void parse_statement_list(Lexer *ls) {
  while (!parse_block_follow(ls, true)) {
    if (ls->token.token == TOKEN_RETURN) {
      parse_statement(ls);
      return;  // return must be the last statement of a block
    }
    parse_statement(ls);
  }
}

void parse_adjust_assign(Lexer *ls, int n, int expression_count, ExprDesc *e) {
  FunctionBuilder *fb = ls->function_builder;
  int extra = n - expression_count;
  if (expr_has_multret(e->kind)) {
    extra++;  // the open expression itself
    if (extra < 0) extra = 0;
    code_set_returns(fb, e, extra);
    if (extra > 1) code_reserve_registers(fb, extra - 1);
  } else {
    if (e->kind != EXPR_VOID) code_exp_to_next_register(fb, e);
    if (extra > 0) {
      int reg = fb->free_register;
      code_reserve_registers(fb, extra);
      code_nil(fb, reg, extra);
    }
  }
}

// ---- assignment ----

// The targets of a multiple assignment, chained from the last to the first.
struct AssignTarget {
  AssignTarget *previous;
  ExprDesc v;
};

// An earlier indexed target that uses the new target v (a local or an
// upvalue) as table or key must see the value v had before the assignment.
static void check_conflict(Lexer *ls, AssignTarget *targets, const ExprDesc *v) {
  FunctionBuilder *fb = ls->function_builder;
  int extra = fb->free_register;
  bool conflict = false;
  for (; targets; targets = targets->previous) {
    ExprDesc *t = &targets->v;
    if (t->kind != EXPR_INDEXED) continue;
    if (t->u.indexed.table_kind == v->kind && t->u.indexed.table == v->u.info) {
      conflict = true;
      t->u.indexed.table_kind = EXPR_LOCAL;
      t->u.indexed.table = static_cast<uint8_t>(extra);
    }
    if (v->kind == EXPR_LOCAL && t->u.indexed.key == v->u.info) {
      conflict = true;
      t->u.indexed.key = static_cast<int16_t>(extra);
    }
  }
  if (conflict) {
    OpCode op = (v->kind == EXPR_LOCAL) ? OP_MOVE : OP_GETUPVAL;
    code_ABC(fb, op, extra, v->u.info, 0);
    code_reserve_registers(fb, 1);
  }
}

static void check_condition(Lexer *ls, bool c, const char *message) {
  if (!c) lex_syntax_error(ls, message);
}

static void assignment(Lexer *ls, AssignTarget *target, int n) {
  FunctionBuilder *fb = ls->function_builder;
  ExprDesc e;
  check_condition(ls, expr_is_var(target->v.kind), "syntax error");
  if (parse_test_next(ls, ',')) {
    AssignTarget next;
    next.previous = target;
    parse_suffixed_expression(ls, &next.v);
    if (next.v.kind != EXPR_INDEXED) check_conflict(ls, target, &next.v);
    parse_check_limit(fb, n + ls->thread->native_call_count, MAX_NATIVE_CALLS, "C levels");
    assignment(ls, &next, n + 1);
  } else {
    parse_check_next(ls, '=');
    int count = parse_expression_list(ls, &e);
    if (count != n) {
      parse_adjust_assign(ls, n, count, &e);
      if (count > n) fb->free_register = static_cast<uint8_t>(fb->free_register - (count - n));
    } else {
      code_set_one_return(fb, &e);
      code_store_var(fb, &target->v, &e);
      return;
    }
  }
  init_exp(&e, EXPR_IN_REGISTER, fb->free_register - 1);  // the value for this target
  code_store_var(fb, &target->v, &e);
}

static void expression_statement(Lexer *ls) {
  FunctionBuilder *fb = ls->function_builder;
  AssignTarget target;
  parse_suffixed_expression(ls, &target.v);
  if (ls->token.token == '=' || ls->token.token == ',') {
    target.previous = nullptr;
    assignment(ls, &target, 1);
  } else {
    check_condition(ls, target.v.kind == EXPR_CALL, "syntax error");
    set_C(code_instruction(fb, &target.v), 1);  // a call statement keeps no results
  }
}

// ---- conditions and loops ----

// The false list of a condition.
static int condition(Lexer *ls) {
  ExprDesc v;
  parse_expression(ls, &v);
  if (v.kind == EXPR_NIL) v.kind = EXPR_FALSE;
  code_go_if_true(ls->function_builder, &v);
  return v.false_list;
}

static void test_then_block(Lexer *ls, int *escapes) {
  FunctionBuilder *fb = ls->function_builder;
  BlockScope block;
  ExprDesc v;
  int false_exit;
  lex_next(ls);  // if or elseif
  parse_expression(ls, &v);
  parse_check_next(ls, TOKEN_THEN);
  if (ls->token.token == TOKEN_GOTO || ls->token.token == TOKEN_BREAK) {
    // The condition's own jumps are the goto.
    code_go_if_false(fb, &v);
    parse_enter_block(fb, &block, false);
    parse_goto_statement(ls, v.true_list);
    while (ls->token.token == ';' || ls->token.token == TOKEN_DBCOLON) parse_statement(ls);
    if (parse_block_follow(ls, false)) {
      parse_leave_block(fb);
      return;
    }
    false_exit = code_jump(fb);
  } else {
    code_go_if_true(fb, &v);
    parse_enter_block(fb, &block, false);
    false_exit = v.false_list;
  }
  parse_statement_list(ls);
  parse_leave_block(fb);
  if (ls->token.token == TOKEN_ELSE || ls->token.token == TOKEN_ELSEIF)
    code_concat(fb, escapes, code_jump(fb));
  code_patch_to_here(fb, false_exit);
}

static void if_statement(Lexer *ls, int line) {
  FunctionBuilder *fb = ls->function_builder;
  int escapes = NO_JUMP;
  test_then_block(ls, &escapes);
  while (ls->token.token == TOKEN_ELSEIF) test_then_block(ls, &escapes);
  if (parse_test_next(ls, TOKEN_ELSE)) parse_block(ls);
  parse_check_match(ls, TOKEN_END, TOKEN_IF, line);
  code_patch_to_here(fb, escapes);
}

static void while_statement(Lexer *ls, int line) {
  FunctionBuilder *fb = ls->function_builder;
  BlockScope block;
  lex_next(ls);
  int start = code_get_label(fb);
  int exit = condition(ls);
  parse_enter_block(fb, &block, true);
  parse_check_next(ls, TOKEN_DO);
  parse_block(ls);
  code_patch_list(fb, code_jump(fb), start);
  parse_check_match(ls, TOKEN_END, TOKEN_WHILE, line);
  parse_leave_block(fb);
  code_patch_to_here(fb, exit);
}

static void repeat_statement(Lexer *ls, int line) {
  FunctionBuilder *fb = ls->function_builder;
  BlockScope loop, scope;
  int start = code_get_label(fb);
  parse_enter_block(fb, &loop, true);
  parse_enter_block(fb, &scope, false);
  lex_next(ls);
  parse_statement_list(ls);
  parse_check_match(ls, TOKEN_UNTIL, TOKEN_REPEAT, line);
  int exit = condition(ls);  // sees the body's locals
  if (scope.has_upvalue) code_patch_close(fb, exit, scope.active_count);
  parse_leave_block(fb);
  code_patch_list(fb, exit, start);
  parse_leave_block(fb);
}

static void expression_to_next_register(Lexer *ls) {
  ExprDesc e;
  parse_expression(ls, &e);
  code_exp_to_next_register(ls->function_builder, &e);
}

static void for_body(Lexer *ls, int base, int line, int n, bool numeric) {
  FunctionBuilder *fb = ls->function_builder;
  BlockScope block;
  parse_activate_locals(ls, 3);  // the hidden control variables
  parse_check_next(ls, TOKEN_DO);
  int prep = numeric ? code_AsBx(fb, OP_FORPREP, base, NO_JUMP) : code_jump(fb);
  parse_enter_block(fb, &block, false);
  parse_activate_locals(ls, n);
  code_reserve_registers(fb, n);
  parse_block(ls);
  parse_leave_block(fb);
  code_patch_to_here(fb, prep);
  int end;
  if (numeric) {
    end = code_AsBx(fb, OP_FORLOOP, base, NO_JUMP);
  } else {
    code_ABC(fb, OP_TFORCALL, base, 0, n);
    code_fix_line(fb, line);
    end = code_AsBx(fb, OP_TFORLOOP, base + 2, NO_JUMP);
  }
  code_patch_list(fb, end, prep + 1);
  code_fix_line(fb, line);
}

static void numeric_for(Lexer *ls, String *name, int line) {
  FunctionBuilder *fb = ls->function_builder;
  int base = fb->free_register;
  parse_new_local_literal(ls, "(for index)");
  parse_new_local_literal(ls, "(for limit)");
  parse_new_local_literal(ls, "(for step)");
  parse_new_local(ls, name);
  parse_check_next(ls, '=');
  expression_to_next_register(ls);
  parse_check_next(ls, ',');
  expression_to_next_register(ls);
  if (parse_test_next(ls, ',')) {
    expression_to_next_register(ls);
  } else {
    code_load_constant(fb, fb->free_register, code_number_constant(fb, 1));
    code_reserve_registers(fb, 1);
  }
  for_body(ls, base, line, 1, true);
}

static void generic_for(Lexer *ls, String *first_name) {
  FunctionBuilder *fb = ls->function_builder;
  ExprDesc e;
  int names = 1;
  int base = fb->free_register;
  parse_new_local_literal(ls, "(for generator)");
  parse_new_local_literal(ls, "(for state)");
  parse_new_local_literal(ls, "(for control)");
  parse_new_local(ls, first_name);
  while (parse_test_next(ls, ',')) {
    parse_new_local(ls, parse_check_name(ls));
    names++;
  }
  parse_check_next(ls, TOKEN_IN);
  int line = ls->line_number;
  int count = parse_expression_list(ls, &e);
  parse_adjust_assign(ls, 3, count, &e);
  // Values beyond the three are evaluated and dropped, so that the body's
  // locals start right above the control variables.
  if (count > 3) fb->free_register = static_cast<uint8_t>(fb->free_register - (count - 3));
  code_check_stack(fb, 3);  // room to call the generator
  for_body(ls, base, line, names, false);
}

static void for_statement(Lexer *ls, int line) {
  FunctionBuilder *fb = ls->function_builder;
  BlockScope block;
  parse_enter_block(fb, &block, true);
  lex_next(ls);
  String *name = parse_check_name(ls);
  switch (ls->token.token) {
    case '=':
      numeric_for(ls, name, line);
      break;
    case ',':
    case TOKEN_IN:
      generic_for(ls, name);
      break;
    default:
      lex_syntax_error(ls, "'=' or 'in' expected");
  }
  parse_check_match(ls, TOKEN_END, TOKEN_FOR, line);
  parse_leave_block(fb);
}

// ---- functions, locals and return ----

static void function_statement(Lexer *ls, int line) {
  FunctionBuilder *fb = ls->function_builder;
  ExprDesc target, body;
  bool is_method = false;
  lex_next(ls);
  parse_single_var(ls, &target);
  while (ls->token.token == '.') parse_field_selection(ls, &target);
  if (ls->token.token == ':') {
    is_method = true;
    parse_field_selection(ls, &target);
  }
  parse_body(ls, &body, is_method, line);
  code_store_var(fb, &target, &body);
  code_fix_line(fb, line);
}

static void local_function(Lexer *ls) {
  FunctionBuilder *fb = ls->function_builder;
  ExprDesc body;
  parse_new_local(ls, parse_check_name(ls));
  parse_activate_locals(ls, 1);  // the body may refer to itself
  parse_body(ls, &body, false, ls->line_number);
  // Debug information sees the variable once its closure exists.
  parse_local(fb, body.u.info)->start_pc = fb->pc;
}

static void local_statement(Lexer *ls) {
  ExprDesc e;
  int names = 0;
  int count;
  do {
    parse_new_local(ls, parse_check_name(ls));
    names++;
  } while (parse_test_next(ls, ','));
  if (parse_test_next(ls, '=')) {
    count = parse_expression_list(ls, &e);
  } else {
    init_exp(&e, EXPR_VOID, 0);
    count = 0;
  }
  parse_adjust_assign(ls, names, count, &e);
  parse_activate_locals(ls, names);  // the values were computed outside their scope
}

static void return_statement(Lexer *ls) {
  FunctionBuilder *fb = ls->function_builder;
  ExprDesc e;
  int first, count;
  if (parse_block_follow(ls, true) || ls->token.token == ';') {
    first = count = 0;
  } else {
    count = parse_expression_list(ls, &e);
    if (expr_has_multret(e.kind)) {
      code_set_multiple_returns(fb, &e);
      if (e.kind == EXPR_CALL && count == 1) {
        set_opcode(code_instruction(fb, &e), OP_TAILCALL);
        kez_assert(get_A(*code_instruction(fb, &e)) == fb->active_count);
      }
      first = fb->active_count;
      count = KEZ_MULTIPLE_RESULTS;
    } else if (count == 1) {
      first = code_exp_to_any_register(fb, &e);
    } else {
      code_exp_to_next_register(fb, &e);
      first = fb->active_count;
      kez_assert(count == fb->free_register - first);
    }
  }
  code_return(fb, first, count);
  parse_test_next(ls, ';');
}

void parse_statement(Lexer *ls) {
  int line = ls->line_number;
  parse_enter_level(ls);
  switch (ls->token.token) {
    case ';':
      lex_next(ls);
      break;
    case TOKEN_IF:
      if_statement(ls, line);
      break;
    case TOKEN_WHILE:
      while_statement(ls, line);
      break;
    case TOKEN_DO:
      lex_next(ls);
      parse_block(ls);
      parse_check_match(ls, TOKEN_END, TOKEN_DO, line);
      break;
    case TOKEN_FOR:
      for_statement(ls, line);
      break;
    case TOKEN_REPEAT:
      repeat_statement(ls, line);
      break;
    case TOKEN_FUNCTION:
      function_statement(ls, line);
      break;
    case TOKEN_LOCAL:
      lex_next(ls);
      if (parse_test_next(ls, TOKEN_FUNCTION))
        local_function(ls);
      else
        local_statement(ls);
      break;
    case TOKEN_DBCOLON:
      lex_next(ls);
      parse_label_statement(ls, parse_check_name(ls), line);
      break;
    case TOKEN_RETURN:
      lex_next(ls);
      return_statement(ls);
      break;
    case TOKEN_BREAK:
    case TOKEN_GOTO:
      parse_goto_statement(ls, code_jump(ls->function_builder));
      break;
    default:
      expression_statement(ls);
      break;
  }
  FunctionBuilder *fb = ls->function_builder;
  kez_assert(fb->proto->max_stack_size >= fb->free_register && fb->free_register >= fb->active_count);
  fb->free_register = fb->active_count;  // temporaries are released
  parse_leave_level(ls);
}
