// Parser support: token checks, limits, blocks and their locals, name
// resolution through enclosing functions, and gotos with labels.
#include <cstring>

#include "compiler/parse.h"
#include "core/mem.h"
#include "core/text.h"
#include "core/str.h"
#include "gc/gc.h"

// Keeps the scope state of the parser while it emits code: it turns names into registers, upvalues
// or fields of _ENV, and ties gotos to labels. Functions nested in each other share three lists
// through lexer->lists (active locals, pending gotos, labels), and a block remembers on entry
// where its own entries begin. A local is first declared by parse_new_local and becomes visible to
// lookups once parse_activate_locals has counted it. parse_enter_block and parse_leave_block must
// pair up, since leaving cuts the lists back and hands unresolved gotos to the enclosing block.
void parse_lists_free(KezThread *T, ParserLists *lists) {
  mem_free_vector(T, lists->active_vars.items, lists->active_vars.size);
  mem_free_vector(T, lists->pending_gotos.items, lists->pending_gotos.size);
  mem_free_vector(T, lists->labels.items, lists->labels.size);
  parse_lists_init(lists);
}

// ---- tokens ----

bool parse_test_next(Lexer *lexer, int c) {
  if (lexer->token.token != c) return false;
  lex_next(lexer);
  return true;
}

void parse_error_expected(Lexer *lexer, int c) {
  lex_syntax_error(lexer, text_pushformat(lexer->thread, "%s expected", lex_token_to_text(lexer, c)));
}

void parse_check(Lexer *lexer, int c) {
  if (lexer->token.token != c) parse_error_expected(lexer, c);
}

void parse_check_next(Lexer *lexer, int c) {
  parse_check(lexer, c);
  lex_next(lexer);
}

void parse_check_match(Lexer *lexer, int what, int who, int line) {
  if (parse_test_next(lexer, what)) return;
  // lex_syntax_error does not return, so the longer message below is reached just when the opening
  // token stood on another line, where naming it helps.
  if (line == lexer->line_number) parse_error_expected(lexer, what);
  KezThread *T = lexer->thread;
  const char *what_text = lex_token_to_text(lexer, what);
  const char *who_text = lex_token_to_text(lexer, who);
  lex_syntax_error(lexer, text_pushformat(T, "%s expected (to close %s at line %d)", what_text,
                                       who_text, line));
}

String *parse_check_name(Lexer *lexer) {
  parse_check(lexer, TOKEN_NAME);
  // The string has to be taken before lex_next replaces the current token.
  String *s = lexer->token.value.string;
  lex_next(lexer);
  return s;
}

void parse_semantic_error(Lexer *lexer, const char *message) {
  lexer->token.token = 0;  // no "near" part
  lex_syntax_error(lexer, message);
}

KEZ_NORETURN static void error_limit(FunctionBuilder *fb, int limit, const char *what) {
  KezThread *T = fb->lexer->thread;
  int line = fb->proto->line_defined;
  const char *where = line == 0 ? "main function" : text_pushformat(T, "function at line %d", line);
  lex_syntax_error(fb->lexer,
                   text_pushformat(T, "too many %s (limit is %d) in %s", what, limit, where));
}

// A value equal to the limit still passes.
void parse_check_limit(FunctionBuilder *fb, int value, int limit, const char *what) {
  if (value > limit) error_limit(fb, limit, what);
}

void parse_enter_level(Lexer *lexer) {
  KezThread *T = lexer->thread;
  // The depth is counted on the thread, and assignment() reads the same counter to bound its own
  // recursion. parse_statement pairs this call with parse_leave_level.
  ++T->native_call_count;
  parse_check_limit(lexer->function_builder, T->native_call_count, MAX_NATIVE_CALLS, "C levels");
}

// "until" is a special case: it ends the statements of a repeat body, but the condition after it
// still sees the body's locals. Callers that ask whether the scope is over therefore pass false.
bool parse_block_follow(Lexer *lexer, bool with_until) {
  switch (lexer->token.token) {
    case TOKEN_ELSE:
    case TOKEN_ELSEIF:
    case TOKEN_END:
    case TOKEN_EOS:
      return true;
    case TOKEN_UNTIL:
      return with_until;
    default:
      return false;
  }
}

// ---- local variables ----

LocalVarInfo *parse_local(FunctionBuilder *fb, int i) {
  // Local i of this function is found in two steps: active_vars gives the index of its record in
  // the prototype, and first_local skips the entries of enclosing functions. With first_local 5,
  // local 2 is item 7.
  int index = fb->lexer->lists->active_vars.items[fb->first_local + i];
  kez_assert(index < fb->local_vars_used);
  return &fb->proto->local_vars[index];
}

static int register_local_var(Lexer *lexer, String *name) {
  KezThread *T = lexer->thread;
  FunctionBuilder *fb = lexer->function_builder;
  Proto *f = fb->proto;
  int old_size = f->local_var_count;
  if (fb->local_vars_used + 1 > f->local_var_count) {
    // mem_grow updates local_var_count in place, so old_size is what still tells where the added
    // slots begin. Their names are cleared because they hold no string yet.
    f->local_vars = mem_grow(T, f->local_vars, &f->local_var_count, MAX_LOCAL_RECORDS, "local variables");
    while (old_size < f->local_var_count) f->local_vars[old_size++].name = nullptr;
  }
  f->local_vars[fb->local_vars_used].name = name;
  // The prototype may already have been marked by the collector when it gets this reference to the
  // name, so the barrier must follow the store.
  gc_barrier_object(T, gco(f), gco(name));
  return fb->local_vars_used++;
}

void parse_new_local(Lexer *lexer, String *name) {
  FunctionBuilder *fb = lexer->function_builder;
  ActiveVarList *vars = &lexer->lists->active_vars;
  int index = register_local_var(lexer, name);
  // The list also holds locals of enclosing functions, so first_local is subtracted to count this
  // function's alone. With first_local 10 and 12 entries, the new local is this function's third.
  parse_check_limit(fb, vars->count + 1 - fb->first_local, MAX_LOCAL_VARS, "local variables");
  if (vars->count + 1 > vars->size)
    vars->items = mem_grow(lexer->thread, vars->items, &vars->size, COMPILER_MAX_INT, "local variables");
  vars->items[vars->count++] = static_cast<int16_t>(index);
}

void parse_new_local_literal(Lexer *lexer, const char *name) {
  parse_new_local(lexer, lex_new_string(lexer, name, std::strlen(name)));
}

void parse_activate_locals(Lexer *lexer, int n) {
  FunctionBuilder *fb = lexer->function_builder;
  // The count is raised first and the loop then walks the new locals upwards: from 2 active locals
  // and n = 3 it becomes 5, and locals 2, 3 and 4 start at the current pc.
  fb->active_count = static_cast<uint8_t>(fb->active_count + n);
  for (; n; n--) parse_local(fb, fb->active_count - n)->start_pc = fb->pc;
}

static void remove_locals(FunctionBuilder *fb, int level) {
  // The list is cut before the loop reads the dropped entries. That works because cutting changes
  // the count alone and nothing is appended until the loop is done.
  fb->lexer->lists->active_vars.count -= fb->active_count - level;
  while (fb->active_count > level) parse_local(fb, --fb->active_count)->end_pc = fb->pc;
}

// ---- names ----

static int search_upvalue(FunctionBuilder *fb, String *name) {
  UpvalueDesc *descs = fb->proto->upvalue_descs;
  for (int i = 0; i < fb->upvalues_used; i++)
    if (str_equal(descs[i].name, name)) return i;
  return -1;
}

int parse_new_upvalue(FunctionBuilder *fb, String *name, const ExprDesc *v) {
  KezThread *T = fb->lexer->thread;
  Proto *f = fb->proto;
  int old_size = f->upvalue_desc_count;
  parse_check_limit(fb, fb->upvalues_used + 1, MAX_UPVALUES, "upvalues");
  if (fb->upvalues_used + 1 > f->upvalue_desc_count) {
    f->upvalue_descs = mem_grow(T, f->upvalue_descs, &f->upvalue_desc_count, MAX_UPVALUES, "upvalues");
    while (old_size < f->upvalue_desc_count) f->upvalue_descs[old_size++].name = nullptr;
  }
  UpvalueDesc *d = &f->upvalue_descs[fb->upvalues_used];
  // v describes the variable as the enclosing function sees it. For a local there, index is its
  // register; otherwise it is a position in the enclosing function's own upvalue list.
  d->in_stack = (v->kind == EXPR_LOCAL);
  d->index = static_cast<uint8_t>(v->u.info);
  d->name = name;
  gc_barrier_object(T, gco(f), gco(name));
  return fb->upvalues_used++;
}

static int search_var(FunctionBuilder *fb, String *name) {
  // Searching from the newest local down makes an inner declaration shadow an outer one. Declared
  // but inactive locals are not seen, so in "local x = x" the right side finds the outer x.
  for (int i = fb->active_count - 1; i >= 0; i--)
    if (str_equal(name, parse_local(fb, i)->name)) return i;
  return -1;
}

// Marks the block where the local at that level was declared as having a
// captured local, so that leaving it closes upvalues.
static void mark_upvalue(FunctionBuilder *fb, int level) {
  // A block's active_count is the number of locals on entry, so the owner of a local at level 3 is
  // the first block outwards whose count is 3 or less.
  BlockScope *block = fb->block;
  while (block->active_count > level) block = block->previous;
  block->has_upvalue = 1;
}

// Recurses outwards through the enclosing functions and adds upvalues while unwinding. A local
// found two functions out becomes an in_stack upvalue of the middle function and then an upvalue
// of the inner one that refers to the middle one's list. base is true just for the function that
// uses the name.
static int find_var(FunctionBuilder *fb, String *name, ExprDesc *var, bool base) {
  if (fb == nullptr) return EXPR_VOID;  // global
  int v = search_var(fb, name);
  if (v >= 0) {
    init_exp(var, EXPR_LOCAL, v);
    if (!base) mark_upvalue(fb, v);  // used by an inner function
    return EXPR_LOCAL;
  }
  int index = search_upvalue(fb, name);
  if (index < 0) {
    if (find_var(fb->parent, name, var, false) == EXPR_VOID) return EXPR_VOID;
    index = parse_new_upvalue(fb, name, var);
  }
  // Replaces the location in the enclosing function with this function's own upvalue index.
  init_exp(var, EXPR_UPVAL, index);
  return EXPR_UPVAL;
}

void parse_single_var(Lexer *lexer, ExprDesc *var) {
  String *name = parse_check_name(lexer);
  FunctionBuilder *fb = lexer->function_builder;
  if (find_var(fb, name, var, true) == EXPR_VOID) {
    // A free name is a field of whatever _ENV is in scope.
    ExprDesc key;
    // The environment name goes through the same lookup as other names, so a local _ENV takes over
    // the free names in its scope, and an outer one is captured as an upvalue.
    find_var(fb, lexer->env_name, var, true);
    kez_assert(var->kind == EXPR_LOCAL || var->kind == EXPR_UPVAL);
    init_exp(&key, EXPR_CONSTANT, code_string_constant(fb, name));
    code_indexed(fb, var, &key);
  }
}

// ---- gotos and labels ----

static bool is_reserved_word(const String *s) {
  return s->tag == VARIANT_SHORT_STRING && s->reserved > 0;
}

// "break" is handled as a goto to a label of that name. A written label cannot clash with it,
// because parse_check_name accepts names and not reserved words.
static String *break_name(Lexer *lexer) { return str_new_cstring(lexer->thread, "break"); }

static int new_label_entry(Lexer *lexer, LabelList *list, String *name, int line, int pc) {
  if (list->count + 1 > list->size)
    list->items = mem_grow(lexer->thread, list->items, &list->size, MAX_LABELS, "labels/gotos");
  LabelDesc *d = &list->items[list->count];
  d->name = name;
  d->line = line;
  // The number of locals active here is what close_goto and find_label later compare to see
  // whether a jump enters or leaves the scope of a local.
  d->active_count = lexer->function_builder->active_count;
  d->pc = pc;
  return list->count++;
}

static void close_goto(Lexer *lexer, int g, const LabelDesc *label) {
  FunctionBuilder *fb = lexer->function_builder;
  LabelList *gotos = &lexer->lists->pending_gotos;
  LabelDesc *gt = &gotos->items[g];
  kez_assert(str_equal(gt->name, label->name));
  // Fewer locals at the goto than at the label means that the jump would skip a declaration. With
  // 2 at the goto and 3 at the label, local 2 is the one named in the message.
  if (gt->active_count < label->active_count) {
    String *local = parse_local(fb, gt->active_count)->name;
    parse_semantic_error(
        lexer, text_pushformat(lexer->thread, "<goto %s> at line %d jumps into the scope of local '%s'",
                            str_bytes(gt->name), gt->line, str_bytes(local)));
  }
  code_patch_list(fb, gt->pc, label->pc);
  // The later entries move down one place, so a caller that walks the list must look at index g
  // again and not step on.
  for (int i = g; i < gotos->count - 1; i++) gotos->items[i] = gotos->items[i + 1];
  gotos->count--;
}

// Resolves pending goto g against the labels of the current block.
static bool find_label(Lexer *lexer, int g) {
  FunctionBuilder *fb = lexer->function_builder;
  BlockScope *block = fb->block;
  LabelList *labels = &lexer->lists->labels;
  LabelDesc *gt = &lexer->lists->pending_gotos.items[g];
  for (int i = block->first_label; i < labels->count; i++) {
    LabelDesc *label = &labels->items[i];
    if (str_equal(label->name, gt->name)) {
      // The jump leaves the scope of some locals, so it must also close upvalues from the label's
      // level up: with 4 locals at the goto and 2 at the label, from level 2.
      if (gt->active_count > label->active_count) code_patch_close(fb, gt->pc, label->active_count);
      close_goto(lexer, g, label);
      return true;
    }
  }
  return false;
}

// Resolves the pending gotos of the current block that name this label.
static void find_gotos(Lexer *lexer, int label_index) {
  LabelList *gotos = &lexer->lists->pending_gotos;
  int i = lexer->function_builder->block->first_goto;
  while (i < gotos->count) {
    const LabelDesc *label = &lexer->lists->labels.items[label_index];
    if (str_equal(gotos->items[i].name, label->name))
      close_goto(lexer, i, label);
    else
      i++;
  }
}

// The block has just closed: its pending gotos now leave its scope.
static void move_gotos_out(FunctionBuilder *fb, BlockScope *block) {
  Lexer *lexer = fb->lexer;
  LabelList *gotos = &lexer->lists->pending_gotos;
  int i = block->first_goto;
  while (i < gotos->count) {
    LabelDesc *gt = &gotos->items[i];
    // The block's locals are gone, so the goto now counts as standing at the block's entry level.
    // Without this, a later label in the enclosing block would be compared with a stale count.
    if (gt->active_count > block->active_count) {
      if (block->has_upvalue) code_patch_close(fb, gt->pc, block->active_count);
      gt->active_count = block->active_count;
    }
    // fb->block is already the enclosing block here, so its labels are searched. A match removes
    // entry i, and the next goto takes its place.
    if (!find_label(lexer, i)) i++;
  }
}

KEZ_NORETURN static void undefined_goto(Lexer *lexer, const LabelDesc *gt) {
  const char *format = is_reserved_word(gt->name) ? "<%s> at line %d not inside a loop"
                                                  : "no visible label '%s' for <goto> at line %d";
  parse_semantic_error(lexer, text_pushformat(lexer->thread, format, str_bytes(gt->name), gt->line));
}

// jumps is a list of jumps already emitted: a fresh one from parse_statement, or the true list of
// a condition from test_then_block.
void parse_goto_statement(Lexer *lexer, int jumps) {
  int line = lexer->line_number;
  String *name;
  if (parse_test_next(lexer, TOKEN_GOTO)) {
    name = parse_check_name(lexer);
  } else {
    lex_next(lexer);  // break
    name = break_name(lexer);
  }
  int g = new_label_entry(lexer, &lexer->lists->pending_gotos, name, line, jumps);
  // This can match just labels already seen in the current block. Otherwise the goto stays pending
  // until a label or the end of the block picks it up.
  find_label(lexer, g);
}

static void skip_noop_statements(Lexer *lexer) {
  while (lexer->token.token == ';' || lexer->token.token == TOKEN_DBCOLON) parse_statement(lexer);
}

void parse_label_statement(Lexer *lexer, String *name, int line) {
  FunctionBuilder *fb = lexer->function_builder;
  LabelList *labels = &lexer->lists->labels;
  // Labels of closed inner blocks have been cut from the list, and those of enclosing blocks lie
  // before first_label, so a name may be reused there.
  for (int i = fb->block->first_label; i < labels->count; i++) {
    if (str_equal(name, labels->items[i].name)) {
      parse_semantic_error(lexer, text_pushformat(lexer->thread, "label '%s' already defined on line %d",
                                               str_bytes(name), labels->items[i].line));
    }
  }
  parse_check_next(lexer, TOKEN_DBCOLON);
  // Gotos written later may jump back here: this pc is a jump target.
  int l = new_label_entry(lexer, labels, name, line, code_get_label(fb));
  skip_noop_statements(lexer);
  if (parse_block_follow(lexer, false)) {
    // At the end of a block its locals count as already gone, so a goto
    // may jump forward over local declarations to it.
    labels->items[l].active_count = fb->block->active_count;
  }
  // Must come after the adjustment of active_count, which decides whether close_goto accepts the
  // jump.
  find_gotos(lexer, l);
}

// ---- blocks ----

void parse_enter_block(FunctionBuilder *fb, BlockScope *block, bool is_loop) {
  ParserLists *lists = fb->lexer->lists;
  block->is_loop = is_loop;
  block->active_count = fb->active_count;
  block->first_label = static_cast<int16_t>(lists->labels.count);
  block->first_goto = static_cast<int16_t>(lists->pending_gotos.count);
  block->has_upvalue = 0;
  // The BlockScope belongs to the caller's stack frame and is linked in here, so it must stay
  // alive until parse_leave_block.
  block->previous = fb->block;
  fb->block = block;
  kez_assert(fb->free_register == fb->active_count);
}

void parse_leave_block(FunctionBuilder *fb) {
  BlockScope *block = fb->block;
  Lexer *lexer = fb->lexer;
  if (block->previous && block->has_upvalue) {
    // Close the upvalues of the block's locals on the normal way out.
    int j = code_jump(fb);
    code_patch_close(fb, j, block->active_count);
    code_patch_to_here(fb, j);
  }
  if (block->is_loop) {
    // Breaks land at the current pc. The label has to be made while the loop is still fb->block,
    // because find_gotos starts from that block's first_goto.
    int l = new_label_entry(lexer, &lexer->lists->labels, break_name(lexer), 0, fb->pc);
    find_gotos(lexer, l);
  }
  fb->block = block->previous;
  remove_locals(fb, block->active_count);
  kez_assert(block->active_count == fb->active_count);
  fb->free_register = fb->active_count;
  // The labels are dropped before the gotos move out, so that a goto outside cannot reach a label
  // inside the closed block.
  lexer->lists->labels.count = block->first_label;
  if (block->previous) {
    // Runs after fb->block and the local count have been set back, since it resolves against the
    // enclosing block.
    move_gotos_out(fb, block);
  } else if (block->first_goto < lexer->lists->pending_gotos.count) {
    // This was the function's outermost block, so no label can follow for its gotos. Entries of
    // enclosing functions lie before first_goto and stay pending.
    undefined_goto(lexer, &lexer->lists->pending_gotos.items[block->first_goto]);
  }
}
