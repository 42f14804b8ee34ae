// Parser: statements.
#include "compiler/parse.h"

// Parses statements by recursive descent and emits their instructions at once, without building a
// tree. parse_statement picks a handler by the current token, and nested bodies come back to it
// through parse_block and parse_statement_list. Jumps whose target is not yet known are kept in
// lists and patched when the code reaches that place. The handlers share the FunctionBuilder's
// registers and pc; values stack up above the active locals, and parse_statement drops what is
// left of them at the end.
void parse_block(Lexer *lexer) {
  FunctionBuilder *fb = lexer->function_builder;
  BlockScope block;
  parse_enter_block(fb, &block, false);
  parse_statement_list(lexer);
  parse_leave_block(fb);
}

void parse_statement_list(Lexer *lexer) {
  while (!parse_block_follow(lexer, true)) {
    if (lexer->token.token == TOKEN_RETURN) {
      parse_statement(lexer);
      return;  // return must be the last statement of a block
    }
    parse_statement(lexer);
  }
}

// Makes expression_count values fit n targets, where e is the last expression and not yet in a
// register. Surplus values are left to the caller, which lowers free_register.
void parse_adjust_assign(Lexer *lexer, int n, int expression_count, ExprDesc *e) {
  FunctionBuilder *fb = lexer->function_builder;
  int extra = n - expression_count;
  if (expr_has_multret(e->kind)) {
    // With n = 3 and two expressions, the last being a call, extra goes from 1 to 2: the call
    // delivers two results, and one more register is reserved for the second. With n = 1 and three
    // expressions it would be -1, so it is raised to 0.
    extra++;  // the open expression itself
    if (extra < 0) extra = 0;
    code_set_returns(fb, e, extra);
    if (extra > 1) code_reserve_registers(fb, extra - 1);
  } else {
    // EXPR_VOID means that there was no expression, as in "local a, b"; the targets are then
    // filled with nil alone.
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
static void check_conflict(Lexer *lexer, AssignTarget *targets, const ExprDesc *v) {
  FunctionBuilder *fb = lexer->function_builder;
  // The copy will go into the first free register. The targets are redirected to it before the
  // instruction that fills it is emitted below.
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
    // An upvalue can conflict as a table but not as a key, so the key is compared for locals
    // alone.
    if (v->kind == EXPR_LOCAL && t->u.indexed.key == v->u.info) {
      conflict = true;
      t->u.indexed.key = static_cast<int16_t>(extra);
    }
  }
  if (conflict) {
    OpCode op = (v->kind == EXPR_LOCAL) ? OP_MOVE : OP_GETUPVAL;
    // One copy serves all conflicts: in "a[1], a[2], a = ..." with a in register 0 and register 3
    // free, a single move from 0 to 3 covers both tables. It runs before the right side is
    // evaluated.
    code_ABC(fb, op, extra, v->u.info, 0);
    code_reserve_registers(fb, 1);
  }
}

static void check_condition(Lexer *lexer, bool c, const char *message) {
  if (!c) lex_syntax_error(lexer, message);
}

// Recurses once per further target, with n counting the targets so far. The innermost call parses
// the right side, and the stores happen while unwinding, from the last target to the first.
static void assignment(Lexer *lexer, AssignTarget *target, int n) {
  FunctionBuilder *fb = lexer->function_builder;
  ExprDesc e;
  check_condition(lexer, expr_is_var(target->v.kind), "syntax error");
  if (parse_test_next(lexer, ',')) {
    AssignTarget next;
    next.previous = target;
    parse_suffixed_expression(lexer, &next.v);
    if (next.v.kind != EXPR_INDEXED) check_conflict(lexer, target, &next.v);
    // These recursive calls do not pass through parse_enter_level, so the number of targets is
    // added to the current depth to bound the native stack.
    parse_check_limit(fb, n + lexer->thread->native_call_count, MAX_NATIVE_CALLS, "C levels");
    assignment(lexer, &next, n + 1);
  } else {
    parse_check_next(lexer, '=');
    int count = parse_expression_list(lexer, &e);
    if (count != n) {
      parse_adjust_assign(lexer, n, count, &e);
      // Drops the surplus so that the top register belongs to the last target: with 2 targets and
      // 3 values, free_register goes down by 1.
      if (count > n) fb->free_register = static_cast<uint8_t>(fb->free_register - (count - n));
    } else {
      code_set_one_return(fb, &e);
      // With matching counts the last expression can be stored directly, without first going
      // through a register of its own.
      code_store_var(fb, &target->v, &e);
      return;
    }
  }
  init_exp(&e, EXPR_IN_REGISTER, fb->free_register - 1);  // the value for this target
  code_store_var(fb, &target->v, &e);
}

static void expression_statement(Lexer *lexer) {
  FunctionBuilder *fb = lexer->function_builder;
  AssignTarget target;
  parse_suffixed_expression(lexer, &target.v);
  if (lexer->token.token == '=' || lexer->token.token == ',') {
    target.previous = nullptr;
    assignment(lexer, &target, 1);
  } else {
    check_condition(lexer, target.v.kind == EXPR_CALL, "syntax error");
    set_C(code_instruction(fb, &target.v), 1);  // a call statement keeps no results
  }
}

// ---- conditions and loops ----

// The false list of a condition.
static int condition(Lexer *lexer) {
  ExprDesc v;
  parse_expression(lexer, &v);
  // Nil and false both fail a condition, so they are treated alike from here on.
  if (v.kind == EXPR_NIL) v.kind = EXPR_FALSE;
  code_go_if_true(lexer->function_builder, &v);
  return v.false_list;
}

static void test_then_block(Lexer *lexer, int *escapes) {
  FunctionBuilder *fb = lexer->function_builder;
  BlockScope block;
  ExprDesc v;
  int false_exit;
  lex_next(lexer);  // if or elseif
  parse_expression(lexer, &v);
  parse_check_next(lexer, TOKEN_THEN);
  if (lexer->token.token == TOKEN_GOTO || lexer->token.token == TOKEN_BREAK) {
    // The condition's own jumps are the goto.
    code_go_if_false(fb, &v);
    parse_enter_block(fb, &block, false);
    // The jumps taken when the condition holds are handed over as the goto itself, so no separate
    // jump is emitted. The block is entered first, so that the goto is recorded as belonging to
    // it.
    parse_goto_statement(lexer, v.true_list);
    while (lexer->token.token == ';' || lexer->token.token == TOKEN_DBCOLON) parse_statement(lexer);
    // Nothing follows the goto in this block, so a false condition simply falls through to the
    // code after it.
    if (parse_block_follow(lexer, false)) {
      parse_leave_block(fb);
      return;
    }
    // More statements follow the goto, and a false condition has to jump over them.
    false_exit = code_jump(fb);
  } else {
    code_go_if_true(fb, &v);
    parse_enter_block(fb, &block, false);
    false_exit = v.false_list;
  }
  parse_statement_list(lexer);
  parse_leave_block(fb);
  // A finished branch needs a jump past the rest just when another branch follows. These jumps are
  // gathered in escapes and patched after "end".
  if (lexer->token.token == TOKEN_ELSE || lexer->token.token == TOKEN_ELSEIF)
    code_concat(fb, escapes, code_jump(fb));
  code_patch_to_here(fb, false_exit);
}

static void if_statement(Lexer *lexer, int line) {
  FunctionBuilder *fb = lexer->function_builder;
  int escapes = NO_JUMP;
  test_then_block(lexer, &escapes);
  while (lexer->token.token == TOKEN_ELSEIF) test_then_block(lexer, &escapes);
  if (parse_test_next(lexer, TOKEN_ELSE)) parse_block(lexer);
  parse_check_match(lexer, TOKEN_END, TOKEN_IF, line);
  code_patch_to_here(fb, escapes);
}

static void while_statement(Lexer *lexer, int line) {
  FunctionBuilder *fb = lexer->function_builder;
  BlockScope block;
  lex_next(lexer);
  // Taken before the condition, so that each round evaluates it again.
  int start = code_get_label(fb);
  int exit = condition(lexer);
  parse_enter_block(fb, &block, true);
  parse_check_next(lexer, TOKEN_DO);
  // The body gets a block of its own inside the loop block, so captured locals are closed at its
  // end, before the jump back.
  parse_block(lexer);
  // Must be emitted before the loop block is left, because breaks are patched to the pc at that
  // point and have to land behind this jump.
  code_patch_list(fb, code_jump(fb), start);
  parse_check_match(lexer, TOKEN_END, TOKEN_WHILE, line);
  parse_leave_block(fb);
  code_patch_to_here(fb, exit);
}

static void repeat_statement(Lexer *lexer, int line) {
  FunctionBuilder *fb = lexer->function_builder;
  // Two blocks are needed: loop receives the breaks, while scope holds the body's locals and stays
  // open until the condition has been parsed.
  BlockScope loop, scope;
  int start = code_get_label(fb);
  parse_enter_block(fb, &loop, true);
  parse_enter_block(fb, &scope, false);
  lex_next(lexer);
  parse_statement_list(lexer);
  parse_check_match(lexer, TOKEN_UNTIL, TOKEN_REPEAT, line);
  int exit = condition(lexer);  // sees the body's locals
  // The jump back leaves from the condition and bypasses the close that parse_leave_block emits
  // for the way out, so it must carry its own.
  if (scope.has_upvalue) code_patch_close(fb, exit, scope.active_count);
  parse_leave_block(fb);
  code_patch_list(fb, exit, start);
  parse_leave_block(fb);
}

static void expression_to_next_register(Lexer *lexer) {
  ExprDesc e;
  parse_expression(lexer, &e);
  code_exp_to_next_register(lexer->function_builder, &e);
}

static void for_body(Lexer *lexer, int base, int line, int n, bool numeric) {
  FunctionBuilder *fb = lexer->function_builder;
  BlockScope block;
  // Activated here, after the control expressions were parsed, so that those cannot see them.
  parse_activate_locals(lexer, 3);  // the hidden control variables
  parse_check_next(lexer, TOKEN_DO);
  // Enters the loop by jumping to the instruction at its end, where prep is patched, so the body
  // may run zero times.
  int prep = numeric ? code_AsBx(fb, OP_FORPREP, base, NO_JUMP) : code_jump(fb);
  // Not marked as a loop: for_statement has opened the block that receives the breaks.
  parse_enter_block(fb, &block, false);
  parse_activate_locals(lexer, n);
  code_reserve_registers(fb, n);
  parse_block(lexer);
  parse_leave_block(fb);
  code_patch_to_here(fb, prep);
  int end;
  if (numeric) {
    end = code_AsBx(fb, OP_FORLOOP, base, NO_JUMP);
  } else {
    code_ABC(fb, OP_TFORCALL, base, 0, n);
    // By now the lexer has passed the body, so the generator call is set back to the line of its
    // expression list.
    code_fix_line(fb, line);
    end = code_AsBx(fb, OP_TFORLOOP, base + 2, NO_JUMP);
  }
  // prep + 1 is the first instruction of the body.
  code_patch_list(fb, end, prep + 1);
  code_fix_line(fb, line);
}

static void numeric_for(Lexer *lexer, String *name, int line) {
  FunctionBuilder *fb = lexer->function_builder;
  // The three control values must fill consecutive registers from base on, with the declared
  // variable right above them at base + 3.
  int base = fb->free_register;
  parse_new_local_literal(lexer, "(for index)");
  parse_new_local_literal(lexer, "(for limit)");
  parse_new_local_literal(lexer, "(for step)");
  parse_new_local(lexer, name);
  parse_check_next(lexer, '=');
  expression_to_next_register(lexer);
  parse_check_next(lexer, ',');
  expression_to_next_register(lexer);
  if (parse_test_next(lexer, ',')) {
    expression_to_next_register(lexer);
  } else {
    // A missing step counts as 1, placed in the register where a written step would have gone.
    code_load_constant(fb, fb->free_register, code_number_constant(fb, 1));
    code_reserve_registers(fb, 1);
  }
  for_body(lexer, base, line, 1, true);
}

static void generic_for(Lexer *lexer, String *first_name) {
  FunctionBuilder *fb = lexer->function_builder;
  ExprDesc e;
  int names = 1;
  int base = fb->free_register;
  parse_new_local_literal(lexer, "(for generator)");
  parse_new_local_literal(lexer, "(for state)");
  parse_new_local_literal(lexer, "(for control)");
  parse_new_local(lexer, first_name);
  while (parse_test_next(lexer, ',')) {
    parse_new_local(lexer, parse_check_name(lexer));
    names++;
  }
  parse_check_next(lexer, TOKEN_IN);
  int line = lexer->line_number;
  int count = parse_expression_list(lexer, &e);
  // For a single call after "in", as in "in f(t)", this asks the call for three results: 3 - 1,
  // plus one for the call itself.
  parse_adjust_assign(lexer, 3, count, &e);
  // Values beyond the three are evaluated and dropped, so that the body's
  // locals start right above the control variables.
  if (count > 3) fb->free_register = static_cast<uint8_t>(fb->free_register - (count - 3));
  code_check_stack(fb, 3);  // room to call the generator
  for_body(lexer, base, line, names, false);
}

static void for_statement(Lexer *lexer, int line) {
  FunctionBuilder *fb = lexer->function_builder;
  BlockScope block;
  // This outer loop block holds the hidden control variables and takes the breaks; the declared
  // variables live in a second block in for_body.
  parse_enter_block(fb, &block, true);
  lex_next(lexer);
  String *name = parse_check_name(lexer);
  switch (lexer->token.token) {
    case '=':
      numeric_for(lexer, name, line);
      break;
    case ',':
    case TOKEN_IN:
      generic_for(lexer, name);
      break;
    default:
      lex_syntax_error(lexer, "'=' or 'in' expected");
  }
  parse_check_match(lexer, TOKEN_END, TOKEN_FOR, line);
  parse_leave_block(fb);
}

// ---- functions, locals and return ----

static void function_statement(Lexer *lexer, int line) {
  FunctionBuilder *fb = lexer->function_builder;
  ExprDesc target, body;
  bool is_method = false;
  lex_next(lexer);
  parse_single_var(lexer, &target);
  while (lexer->token.token == '.') parse_field_selection(lexer, &target);
  if (lexer->token.token == ':') {
    is_method = true;
    // A method name ends the path: after it the body must follow, and is_method tells parse_body
    // which form was written.
    parse_field_selection(lexer, &target);
  }
  parse_body(lexer, &body, is_method, line);
  code_store_var(fb, &target, &body);
  // The lexer now stands after the body, so without this the store would be reported at the end of
  // the function.
  code_fix_line(fb, line);
}

static void local_function(Lexer *lexer) {
  FunctionBuilder *fb = lexer->function_builder;
  ExprDesc body;
  parse_new_local(lexer, parse_check_name(lexer));
  parse_activate_locals(lexer, 1);  // the body may refer to itself
  // The closure has to end up in the new local's own register, since body.u.info is used below as
  // the number of that local.
  parse_body(lexer, &body, false, lexer->line_number);
  // Debug information sees the variable once its closure exists.
  parse_local(fb, body.u.info)->start_pc = fb->pc;
}

static void local_statement(Lexer *lexer) {
  ExprDesc e;
  int names = 0;
  int count;
  do {
    parse_new_local(lexer, parse_check_name(lexer));
    names++;
  } while (parse_test_next(lexer, ','));
  if (parse_test_next(lexer, '=')) {
    count = parse_expression_list(lexer, &e);
  } else {
    init_exp(&e, EXPR_VOID, 0);
    count = 0;
  }
  parse_adjust_assign(lexer, names, count, &e);
  parse_activate_locals(lexer, names);  // the values were computed outside their scope
}

static void return_statement(Lexer *lexer) {
  FunctionBuilder *fb = lexer->function_builder;
  ExprDesc e;
  int first, count;
  if (parse_block_follow(lexer, true) || lexer->token.token == ';') {
    first = count = 0;
  } else {
    count = parse_expression_list(lexer, &e);
    if (expr_has_multret(e.kind)) {
      code_set_multiple_returns(fb, &e);
      // Just a lone call, as in "return f(x)", becomes a tail call. In "return a, f(x)" the first
      // value still has to be returned along with the results.
      if (e.kind == EXPR_CALL && count == 1) {
        set_opcode(code_instruction(fb, &e), OP_TAILCALL);
        kez_assert(get_A(*code_instruction(fb, &e)) == fb->active_count);
      }
      // The values begin right above the locals, because a statement starts with no temporaries in
      // use.
      first = fb->active_count;
      count = KEZ_MULTIPLE_RESULTS;
    } else if (count == 1) {
      // A single value needs no fixed place, so a local can be returned straight from its
      // register.
      first = code_exp_to_any_register(fb, &e);
    } else {
      // Several values must lie side by side; this puts the last one behind those already placed.
      code_exp_to_next_register(fb, &e);
      first = fb->active_count;
      kez_assert(count == fb->free_register - first);
    }
  }
  code_return(fb, first, count);
  parse_test_next(lexer, ';');
}

void parse_statement(Lexer *lexer) {
  int line = lexer->line_number;
  parse_enter_level(lexer);
  switch (lexer->token.token) {
    case ';':
      lex_next(lexer);
      break;
    case TOKEN_IF:
      if_statement(lexer, line);
      break;
    case TOKEN_WHILE:
      while_statement(lexer, line);
      break;
    case TOKEN_DO:
      lex_next(lexer);
      parse_block(lexer);
      parse_check_match(lexer, TOKEN_END, TOKEN_DO, line);
      break;
    case TOKEN_FOR:
      for_statement(lexer, line);
      break;
    case TOKEN_REPEAT:
      repeat_statement(lexer, line);
      break;
    case TOKEN_FUNCTION:
      function_statement(lexer, line);
      break;
    case TOKEN_LOCAL:
      lex_next(lexer);
      if (parse_test_next(lexer, TOKEN_FUNCTION))
        local_function(lexer);
      else
        local_statement(lexer);
      break;
    case TOKEN_DBCOLON:
      lex_next(lexer);
      parse_label_statement(lexer, parse_check_name(lexer), line);
      break;
    case TOKEN_RETURN:
      lex_next(lexer);
      return_statement(lexer);
      break;
    case TOKEN_BREAK:
    case TOKEN_GOTO:
      // The jump is emitted here, before the target is known, and recorded as pending if no label
      // matches yet.
      parse_goto_statement(lexer, code_jump(lexer->function_builder));
      break;
    default:
      expression_statement(lexer);
      break;
  }
  FunctionBuilder *fb = lexer->function_builder;
  kez_assert(fb->proto->max_stack_size >= fb->free_register && fb->free_register >= fb->active_count);
  // Values of a local statement survive this, because activating the locals has already raised
  // active_count over their registers.
  fb->free_register = fb->active_count;  // temporaries are released
  parse_leave_level(lexer);
}
