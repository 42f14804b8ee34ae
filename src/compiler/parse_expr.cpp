// Parser: expressions, table constructors, function bodies and the entry
// that compiles a whole chunk into its main function.
#include "compiler/compiler.h"
#include "compiler/parse.h"
#include "core/func.h"
#include "core/mem.h"
#include "core/number.h"
#include "core/str.h"
#include "core/tab.h"
#include "gc/gc.h"
#include "runtime/call.h"

static void code_string(Lexer *lexer, ExprDesc *e, String *s) {
  init_exp(e, EXPR_CONSTANT, code_string_constant(lexer->function_builder, s));
}

// The name becomes a string constant rather than a variable lookup, as needed for the x in t.x or
// {x = 1}.
static void check_name_to_exp(Lexer *lexer, ExprDesc *e) { code_string(lexer, e, parse_check_name(lexer)); }

// ---- opening and closing functions ----

static void open_function(Lexer *lexer, FunctionBuilder *fb, BlockScope *block) {
  KezThread *T = lexer->thread;
  // Makes the new builder the innermost one; close_function goes back through parent. The caller
  // must have set fb->proto already.
  fb->parent = lexer->function_builder;
  fb->lexer = lexer;
  lexer->function_builder = fb;
  fb->pc = 0;
  fb->last_target = 0;
  fb->pending_jumps = NO_JUMP;
  fb->free_register = 0;
  fb->constants_used = 0;
  fb->protos_used = 0;
  fb->upvalues_used = 0;
  fb->local_vars_used = 0;
  fb->active_count = 0;
  // The active-variable list is shared by all open functions, so this function's locals begin at
  // its current end.
  fb->first_local = lexer->lists->active_vars.count;
  fb->block = nullptr;
  Proto *f = fb->proto;
  f->source = lexer->source;
  f->max_stack_size = 2;  // registers 0 and 1 are always valid
  fb->constant_lookup = tab_new(T);
  // Anchored on the stack for as long as the function is open; leave room
  // for the lexer's and the constants' temporary anchors above it.
  stack_ensure(T, 2);
  set_table(T->top, fb->constant_lookup);
  T->top++;
  parse_enter_block(fb, block, false);
}

// Finishes the innermost function and makes its parent current again. The lookup table is popped
// only after the current token's string has a new anchor, and the collector gets its chance to run
// last.
static void close_function(Lexer *lexer) {
  KezThread *T = lexer->thread;
  FunctionBuilder *fb = lexer->function_builder;
  Proto *f = fb->proto;
  // Emitted even when the body already ends in a return statement.
  code_return(fb, 0, 0);  // every function ends with RETURN 0, 1
  parse_leave_block(fb);
  // Up to here the size fields hold capacities; from here on they equal the entries in use. Each
  // resize needs the old capacity, so it must come before the assignment to its field.
  f->code = mem_resize(T, f->code, f->code_size, fb->pc);
  f->code_size = fb->pc;
  f->line_info = mem_resize(T, f->line_info, f->line_info_size, fb->pc);
  f->line_info_size = fb->pc;
  f->constants = mem_resize(T, f->constants, f->constant_count, fb->constants_used);
  f->constant_count = fb->constants_used;
  f->protos = mem_resize(T, f->protos, f->proto_count, fb->protos_used);
  f->proto_count = fb->protos_used;
  f->local_vars = mem_resize(T, f->local_vars, f->local_var_count, fb->local_vars_used);
  f->local_var_count = fb->local_vars_used;
  f->upvalue_descs = mem_resize(T, f->upvalue_descs, f->upvalue_desc_count, fb->upvalues_used);
  f->upvalue_desc_count = fb->upvalues_used;
  kez_assert(fb->block == nullptr);
  // Null after the main function. The string branch below then does not run, because main_function
  // has checked that the token is TOKEN_EOS.
  lexer->function_builder = fb->parent;
  // The current token's string was anchored only in the closed function.
  if (lexer->token.token == TOKEN_NAME || lexer->token.token == TOKEN_STRING) {
    String *s = lexer->token.value.string;
    // Registers the string again with the parent now current. This has to precede the pop and
    // gc_check, or the collector could free a string the parser is about to use.
    lexer->token.value.string = lex_new_string(lexer, str_bytes(s), s->length);
  }
  T->top--;  // the constant lookup table
  gc_check(T);
}

static Proto *add_prototype(Lexer *lexer) {
  KezThread *T = lexer->thread;
  FunctionBuilder *fb = lexer->function_builder;
  Proto *f = fb->proto;
  if (fb->protos_used + 1 > f->proto_count) {
    // mem_grow updates proto_count through the pointer, so the old capacity is kept to null the
    // new slots. Creating the child may run the collector, which must not meet uninitialised
    // pointers.
    int old_size = f->proto_count;
    // The limit is MAX_BX because OP_CLOSURE names the child by its index in Bx.
    f->protos = mem_grow(T, f->protos, &f->proto_count, MAX_BX, "functions");
    while (old_size < f->proto_count) f->protos[old_size++] = nullptr;
  }
  Proto *child = func_new_proto(T);
  f->protos[fb->protos_used++] = child;
  // The parent may already have been marked in this collection cycle, so the collector must be
  // told of its new reference.
  gc_barrier_object(T, gco(f), gco(child));
  return child;
}

// Declares the names first and activates them together after the list. A '...' creates no local
// and ends the loop, so a comma after it is left for the caller's ')' check to reject.
static void parameter_list(Lexer *lexer) {
  FunctionBuilder *fb = lexer->function_builder;
  Proto *f = fb->proto;
  int count = 0;
  f->is_vararg = 0;
  if (lexer->token.token != ')') {
    do {
      switch (lexer->token.token) {
        case TOKEN_NAME:
          parse_new_local(lexer, parse_check_name(lexer));
          count++;
          break;
        case TOKEN_DOTS:
          lex_next(lexer);
          f->is_vararg = 1;
          break;
        default:
          lex_syntax_error(lexer, "<name> or '...' expected");
      }
    } while (!f->is_vararg && parse_test_next(lexer, ','));
  }
  parse_activate_locals(lexer, count);
  // Includes the self that parse_body activated earlier: a method declared with (a, b) has three
  // parameters.
  f->param_count = fb->active_count;
  // Reserves self's register too, since parse_body activates self without reserving one.
  code_reserve_registers(fb, fb->active_count);
}

// Compiles from '(' to the closing end and leaves in e the new closure, placed in a register of
// the enclosing function.
void parse_body(Lexer *lexer, ExprDesc *e, bool is_method, int line) {
  FunctionBuilder fb;
  BlockScope block;
  // Must run before open_function, while the enclosing function is still current, so that the
  // child is attached to that one.
  fb.proto = add_prototype(lexer);
  fb.proto->line_defined = line;
  open_function(lexer, &fb, &block);
  parse_check_next(lexer, '(');
  if (is_method) {
    parse_new_local_literal(lexer, "self");
    parse_activate_locals(lexer, 1);
  }
  parameter_list(lexer);
  parse_check_next(lexer, ')');
  parse_statement_list(lexer);
  // Read before the next call consumes the end token and moves the lexer on, possibly to a later
  // line.
  fb.proto->last_line_defined = lexer->line_number;
  parse_check_match(lexer, TOKEN_END, TOKEN_FUNCTION, line);
  // The closure is made in the enclosing function and fixed at its top.
  FunctionBuilder *parent = fb.parent;
  // Functions nested in this body were added to its own prototype, so the parent's last entry is
  // still this one.
  init_exp(e, EXPR_RELOCATABLE, code_ABx(parent, OP_CLOSURE, 0, parent->protos_used - 1));
  code_exp_to_next_register(parent, e);
  close_function(lexer);
}

// ---- table constructors ----

struct ConstructorState {
  ExprDesc pending;  // the last list item, not yet placed
  // Placed in a register before the first item is read, so u.info is the table's register
  // throughout.
  ExprDesc *table;
  int hash_count;
  // Counts list items from the moment they are parsed, including the pending one; it also tells
  // code_set_list where a batch ends.
  int array_count;
  int to_store;  // list items in registers, not yet flushed
};

// Serves both an index such as t[k] and a constructor entry such as [k] = v. The current token
// must be '[', and the one after ']' is current on return.
static void index_key(Lexer *lexer, ExprDesc *key) {
  lex_next(lexer);  // '['
  parse_expression(lexer, key);
  code_exp_to_value(lexer->function_builder, key);
  parse_check_next(lexer, ']');
}

static void keyed_field(Lexer *lexer, ConstructorState *cc) {
  FunctionBuilder *fb = lexer->function_builder;
  // Key and value need registers only until the store is emitted; restoring this mark at the end
  // keeps later list items in consecutive registers.
  int reg = fb->free_register;
  ExprDesc key, value;
  if (lexer->token.token == TOKEN_NAME) {
    parse_check_limit(fb, cc->hash_count, COMPILER_MAX_INT, "items in a constructor");
    check_name_to_exp(lexer, &key);
  } else {
    index_key(lexer, &key);
  }
  cc->hash_count++;
  parse_check_next(lexer, '=');
  // The key is settled before the value is parsed, so its code runs first and the value's code
  // cannot take its register.
  int rk_key = code_exp_to_rk(fb, &key);
  parse_expression(lexer, &value);
  code_ABC(fb, OP_SETTABLE, cc->table->u.info, rk_key, code_exp_to_rk(fb, &value));
  fb->free_register = static_cast<uint8_t>(reg);
}

// Runs when another field follows, which proves that the pending item is not the last and so gives
// just one value. After a keyed field nothing is pending and it returns at once.
static void close_list_item(FunctionBuilder *fb, ConstructorState *cc) {
  if (cc->pending.kind == EXPR_VOID) return;
  code_exp_to_next_register(fb, &cc->pending);
  cc->pending.kind = EXPR_VOID;
  // With 120 items, batches go out at 50 and 100, and last_list_item stores the other 20. Exactly
  // 50 items cause no flush here, because the last is still pending when '}' arrives.
  if (cc->to_store == FIELDS_PER_FLUSH) {
    code_set_list(fb, cc->table->u.info, cc->array_count, cc->to_store);
    cc->to_store = 0;
  }
}

// Stores what remains after '}'. A final call or '...' is opened to give all its values; otherwise
// the pending item, if there is one, is placed as a single value. In {1, x = 2} the 1 is already
// in its register and only needs storing.
static void last_list_item(FunctionBuilder *fb, ConstructorState *cc) {
  if (cc->to_store == 0) return;
  if (expr_has_multret(cc->pending.kind)) {
    code_set_multiple_returns(fb, &cc->pending);
    // The flush takes the count with the open item and the decrement follows: {1, f()} passes 2
    // here but leaves 1 as the size hint.
    code_set_list(fb, cc->table->u.info, cc->array_count, KEZ_MULTIPLE_RESULTS);
    cc->array_count--;  // the open item is not counted
  } else {
    if (cc->pending.kind != EXPR_VOID) code_exp_to_next_register(fb, &cc->pending);
    code_set_list(fb, cc->table->u.info, cc->array_count, cc->to_store);
  }
}

static void list_field(Lexer *lexer, ConstructorState *cc) {
  // The item stays unplaced, because whether it gives one value or many depends on what follows
  // it.
  parse_expression(lexer, &cc->pending);
  parse_check_limit(lexer->function_builder, cc->array_count, COMPILER_MAX_INT, "items in a constructor");
  cc->array_count++;
  cc->to_store++;
}

static void table_constructor(Lexer *lexer, ExprDesc *t) {
  FunctionBuilder *fb = lexer->function_builder;
  int line = lexer->line_number;
  // The sizes are unknown until '}', so zeros are emitted and the instruction is patched through
  // pc at the end.
  int pc = code_ABC(fb, OP_NEWTABLE, 0, 0, 0);
  ConstructorState cc;
  cc.array_count = cc.hash_count = cc.to_store = 0;
  cc.table = t;
  init_exp(t, EXPR_RELOCATABLE, pc);
  init_exp(&cc.pending, EXPR_VOID, 0);
  // The table takes its register before any item, so the items line up directly above it.
  code_exp_to_next_register(fb, t);
  parse_check_next(lexer, '{');
  do {
    // Accepts an empty constructor and a trailing separator. It comes before close_list_item, so
    // the call in {f(),} still counts as last and gives all its values.
    if (lexer->token.token == '}') break;
    close_list_item(fb, &cc);
    switch (lexer->token.token) {
      case TOKEN_NAME:
        // A name alone is ambiguous: {x} is a list item and {x = 1} a keyed field, and only the
        // token after the name tells them apart.
        if (lex_lookahead(lexer) != '=')
          list_field(lexer, &cc);
        else
          keyed_field(lexer, &cc);
        break;
      case '[':
        keyed_field(lexer, &cc);
        break;
      default:
        list_field(lexer, &cc);
        break;
    }
  } while (parse_test_next(lexer, ',') || parse_test_next(lexer, ';'));
  parse_check_match(lexer, '}', '{', line);
  last_list_item(fb, &cc);
  // The address is taken only now, because the code array can move as it grows while the fields
  // are compiled.
  Instruction *i = &fb->proto->code[pc];
  set_B(i, num_int_to_float_byte(static_cast<unsigned>(cc.array_count)));
  set_C(i, num_int_to_float_byte(static_cast<unsigned>(cc.hash_count)));
}

// ---- primary and suffixed expressions ----

static void primary_expression(Lexer *lexer, ExprDesc *e) {
  switch (lexer->token.token) {
    case '(': {
      // Kept so that a missing ')' can be reported together with the line of its '('.
      int line = lexer->line_number;
      lex_next(lexer);
      parse_expression(lexer, e);
      parse_check_match(lexer, ')', '(', line);
      // One value, and no longer assignable.
      code_discharge_vars(lexer->function_builder, e);
      return;
    }
    case TOKEN_NAME:
      parse_single_var(lexer, e);
      return;
    default:
      lex_syntax_error(lexer, "unexpected symbol");
  }
}

// Compiles the three argument forms, f(...), f{...} and f"...", and turns f from the function's
// register into the call. The function must already be in the register just below its arguments.
static void call_arguments(Lexer *lexer, ExprDesc *f, int line) {
  FunctionBuilder *fb = lexer->function_builder;
  ExprDesc args;
  switch (lexer->token.token) {
    case '(':
      lex_next(lexer);
      if (lexer->token.token == ')') {
        init_exp(&args, EXPR_VOID, 0);
      } else {
        parse_expression_list(lexer, &args);
        // Only the last argument can be opened: f(a, g()) passes every result of g, while f(g(),
        // a) passes one.
        code_set_multiple_returns(fb, &args);
      }
      parse_check_match(lexer, ')', '(', line);
      break;
    case '{':
      table_constructor(lexer, &args);
      break;
    case TOKEN_STRING:
      // The string has to be read before lex_next replaces the current token.
      code_string(lexer, &args, lexer->token.value.string);
      lex_next(lexer);
      break;
    default:
      lex_syntax_error(lexer, "function arguments expected");
  }
  kez_assert(f->kind == EXPR_IN_REGISTER);
  int base = f->u.info;
  int count;
  if (expr_has_multret(args.kind)) {
    count = KEZ_MULTIPLE_RESULTS;  // open: up to the stack top
  } else {
    if (args.kind != EXPR_VOID) code_exp_to_next_register(fb, &args);
    // With the function in register 4 and two arguments in 5 and 6, free_register is 7 and the
    // count is 2. For a method call the object placed by code_self is counted as well.
    count = fb->free_register - (base + 1);
  }
  // Both operands are stored plus one: two arguments give B = 3, and C = 2 asks for one result.
  // Callers that want more results change the instruction later through e.
  init_exp(f, EXPR_CALL, code_ABC(fb, OP_CALL, base, count + 1, 2));
  // Gives the call the line where the whole suffixed expression began, not the line of its last
  // argument.
  code_fix_line(fb, line);
  fb->free_register = static_cast<uint8_t>(base + 1);  // the call leaves one result
}

void parse_field_selection(Lexer *lexer, ExprDesc *e) {
  FunctionBuilder *fb = lexer->function_builder;
  ExprDesc key;
  // The table must be reachable before the key is handled; an upvalue can be indexed where it is,
  // without a copy to a register.
  code_exp_to_any_register_or_upvalue(fb, e);
  lex_next(lexer);  // '.' or ':'
  check_name_to_exp(lexer, &key);
  // Leaves e as an indexed expression, not yet loaded, so it can still be the target of an
  // assignment.
  code_indexed(fb, e, &key);
}

void parse_suffixed_expression(Lexer *lexer, ExprDesc *e) {
  FunctionBuilder *fb = lexer->function_builder;
  int line = lexer->line_number;
  primary_expression(lexer, e);
  // Each pass folds one suffix into e, so a.b[1]:c(x) is compiled from left to right, each result
  // being the base of the next suffix.
  for (;;) {
    switch (lexer->token.token) {
      case '.':
        parse_field_selection(lexer, e);
        break;
      case '[': {
        ExprDesc key;
        code_exp_to_any_register_or_upvalue(fb, e);
        index_key(lexer, &key);
        code_indexed(fb, e, &key);
        break;
      }
      case ':': {
        ExprDesc key;
        lex_next(lexer);
        check_name_to_exp(lexer, &key);
        // Places the method and the object in registers ready for the call, so the object becomes
        // the first argument.
        code_self(fb, e, &key);
        call_arguments(lexer, e, line);
        break;
      }
      case '(':
      case TOKEN_STRING:
      case '{':
        // Moves the function to the next free register, since a call expects its arguments
        // directly above it.
        code_exp_to_next_register(fb, e);
        call_arguments(lexer, e, line);
        break;
      default:
        return;
    }
  }
}

static void simple_expression(Lexer *lexer, ExprDesc *e) {
  FunctionBuilder *fb = lexer->function_builder;
  switch (lexer->token.token) {
    case TOKEN_NUMBER:
      init_exp(e, EXPR_NUMBER, 0);
      // The number stays in the descriptor; no constant or instruction is made for it at this
      // point.
      e->u.number = lexer->token.value.number;
      break;
    case TOKEN_STRING:
      code_string(lexer, e, lexer->token.value.string);
      break;
    case TOKEN_NIL:
      init_exp(e, EXPR_NIL, 0);
      break;
    case TOKEN_TRUE:
      init_exp(e, EXPR_TRUE, 0);
      break;
    case TOKEN_FALSE:
      init_exp(e, EXPR_FALSE, 0);
      break;
    case TOKEN_DOTS:
      // Looks only at the innermost function, so a plain function nested in a vararg one cannot
      // use the outer '...'.
      if (!fb->proto->is_vararg) lex_syntax_error(lexer, "cannot use '...' outside a vararg function");
      // Keeps the instruction's position in e, so that the number of values can be set once the
      // context is known.
      init_exp(e, EXPR_VARARG, code_ABC(fb, OP_VARARG, 0, 1, 0));
      break;
    case '{':
      table_constructor(lexer, e);
      return;
    case TOKEN_FUNCTION:
      lex_next(lexer);
      parse_body(lexer, e, false, lexer->line_number);
      return;
    default:
      parse_suffixed_expression(lexer, e);
      return;
  }
  // Reached only by the one-token cases; the branches that return have already consumed their
  // tokens.
  lex_next(lexer);
}

// ---- operators ----

static UnaryOp unary_op(int token) {
  switch (token) {
    case TOKEN_NOT: return UNOP_NOT;
    case '-': return UNOP_MINUS;
    case '#': return UNOP_LEN;
    // Tells parse_subexpression that an operand starts here, not a prefix operator.
    default: return UNOP_NONE;
  }
}

// The '-' is also a unary operator; position decides, as this is asked only after a complete
// operand.
static BinaryOp binary_op(int token) {
  switch (token) {
    case '+': return BINOP_ADD;
    case '-': return BINOP_SUB;
    case '*': return BINOP_MUL;
    case '/': return BINOP_DIV;
    case '%': return BINOP_MOD;
    case '^': return BINOP_POW;
    case TOKEN_CONCAT: return BINOP_CONCAT;
    case TOKEN_NE: return BINOP_NE;
    case TOKEN_EQ: return BINOP_EQ;
    case '<': return BINOP_LT;
    case TOKEN_LE: return BINOP_LE;
    case '>': return BINOP_GT;
    case TOKEN_GE: return BINOP_GE;
    case TOKEN_AND: return BINOP_AND;
    case TOKEN_OR: return BINOP_OR;
    default: return BINOP_NONE;
  }
}

// Left and right priority of each binary operator, in BinaryOp order.
static const struct {
  // Compared with the caller's limit to decide whether the operator may take the operand on its
  // left.
  uint8_t left;
  // Becomes the limit for the right operand. A value below left makes the operator right
  // associative.
  uint8_t right;
} PRIORITY[] = {
    {6, 6}, {6, 6}, {7, 7}, {7, 7}, {7, 7},  // + - * / %
    {10, 9}, {5, 4},                         // ^ and .. (right associative)
    {3, 3}, {3, 3}, {3, 3},                  // == < <=
    {3, 3}, {3, 3}, {3, 3},                  // ~= > >=
    {2, 2}, {1, 1}                           // and, or
};

// Reads an operand, then takes operators while their left priority is above limit. It returns the
// first operator it did not take, still the current token, so that the caller can go on with it.
static BinaryOp parse_subexpression(Lexer *lexer, ExprDesc *e, int limit) {
  parse_enter_level(lexer);
  FunctionBuilder *fb = lexer->function_builder;
  UnaryOp uop = unary_op(lexer->token.token);
  if (uop != UNOP_NONE) {
    int line = lexer->line_number;
    lex_next(lexer);
    // The unary limit of 8 lies between '^' and '*': -x^2 negates the power, as 10 > 8, while -x*y
    // negates x first, as 7 is not above 8.
    parse_subexpression(lexer, e, UNARY_PRIORITY);
    code_prefix(fb, uop, e, line);
  } else {
    simple_expression(lexer, e);
  }
  BinaryOp op = binary_op(lexer->token.token);
  // In a - b - c the inner call has limit 6 and refuses the second '-' (6 > 6 fails), giving (a -
  // b) - c. In a ^ b ^ c the limit is 9 and 10 > 9, giving a ^ (b ^ c).
  while (op != BINOP_NONE && PRIORITY[op].left > limit) {
    ExprDesc e2;
    int line = lexer->line_number;
    lex_next(lexer);
    // Has to come before the right operand is parsed, so that the left one is prepared, and the
    // jump of an 'and' or 'or' emitted, ahead of the right operand's code.
    code_infix(fb, op, e);
    BinaryOp next = parse_subexpression(lexer, &e2, PRIORITY[op].right);
    code_postfix(fb, op, e, &e2, line);
    op = next;
  }
  // Pairs with parse_enter_level; a return without it would leave the nesting count too high.
  parse_leave_level(lexer);
  return op;
}

// Zero is below every left priority, so all binary operators are accepted.
void parse_expression(Lexer *lexer, ExprDesc *e) { parse_subexpression(lexer, e, 0); }

// Places every expression but the last in consecutive registers. The last stays in e, so that the
// caller can open it to many values or cut it to one. Returns the number of expressions, at least
// 1.
int parse_expression_list(Lexer *lexer, ExprDesc *e) {
  int n = 1;
  parse_expression(lexer, e);
  while (parse_test_next(lexer, ',')) {
    code_exp_to_next_register(lexer->function_builder, e);
    parse_expression(lexer, e);
    n++;
  }
  return n;
}

// ---- the chunk ----

static void main_function(Lexer *lexer, FunctionBuilder *fb) {
  BlockScope block;
  ExprDesc env;
  open_function(lexer, fb, &block);
  fb->proto->is_vararg = 1;  // a main chunk takes variable arguments
  // _ENV is the chunk's one upvalue, as if it captured register 0 of an
  // outer function.
  init_exp(&env, EXPR_LOCAL, 0);
  // Must exist before any statement is parsed, because global names are looked up through it.
  parse_new_upvalue(fb, lexer->env_name, &env);
  // Reads the first token only after open_function, since the lexer anchors strings in the current
  // function.
  lex_next(lexer);
  parse_statement_list(lexer);
  // A statement list also stops at words that close a block, so a stray end at the top level is
  // reported here.
  parse_check(lexer, TOKEN_EOS);
  close_function(lexer);
}

ScriptClosure *parse_chunk(KezThread *T, InputStream *z, ScratchBuffer *buffer, ParserLists *lists,
                           const char *chunk_name, int first_char) {
  Lexer lexer;
  FunctionBuilder fb;
  stack_ensure(T, 1);
  // Each new object is made reachable before the next is created: the closure through the stack,
  // the prototype through the closure, the source name through the prototype. Another order could
  // let the collector free one of them.
  ScriptClosure *cl = func_new_script_closure(T, 1);
  set_script_closure(T->top, cl);  // stays on the stack as the result
  T->top++;
  Proto *f = func_new_proto(T);
  cl->proto = f;
  gc_barrier_object(T, gco(cl), gco(f));
  fb.proto = f;
  f->source = str_new_cstring(T, chunk_name);
  lexer.buffer = buffer;
  lexer.lists = lists;
  // Only the counts are reset, so arrays already allocated by the caller's lists are used again.
  lists->active_vars.count = lists->pending_gotos.count = lists->labels.count = 0;
  lex_set_input(T, &lexer, z, f->source, first_char);
  main_function(&lexer, &fb);
  // Every open_function must have been matched by a close_function, and the main function must
  // have ended with _ENV as its single upvalue.
  kez_assert(!fb.parent && fb.upvalues_used == 1 && !fb.block);
  kez_assert(lists->active_vars.count == 0 && lists->pending_gotos.count == 0 &&
             lists->labels.count == 0);
  return cl;
}
