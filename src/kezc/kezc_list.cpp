// The code listing: one block per function, its instructions with their
// lines and operands, and on request its constant, local and upvalue
// tables. Registers are written R0, R1, ..., constants K0, K1, ... and
// upvalues U0, U1, ...; instructions and jump targets count from 1.
#include <string>

#include "compiler/opcodes.h"
#include "core/number.h"
#include "core/text.h"
#include "kezc/kezc.h"

namespace {

// num_to_text returns how many characters it wrote, and the string is built from that count.
std::string number_text(double n) {
  char buffer[64];
  int length = num_to_text(n, buffer);
  return std::string(buffer, static_cast<size_t>(length));
}

// A string constant as a Kez literal that reads back as the same bytes.
std::string quoted(const String *s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  const char *bytes = str_bytes(s);
  // The loop runs by length and not to a terminator, so a zero byte inside the string is listed
  // too, as \x00.
  for (size_t i = 0; i < s->length; i++) {
    // Without the unsigned type, a byte from 128 up could turn negative where char is signed and
    // index hex out of bounds below.
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Bytes outside printable ASCII get exactly two hex digits: 233 gives 233 >> 4 = 14 and
        // 233 & 15 = 9, so \xe9.
        if (c < 32 || c >= 127) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// k must be a valid index into p's constants, as it is not checked here. Nil has no case of its
// own and falls to the default.
std::string constant_text(const Proto *p, int k) {
  const Value *v = &p->constants[k];
  switch (val_type(v)) {
    case KEZ_TYPE_BOOLEAN: return val_boolean(v) ? "true" : "false";
    case KEZ_TYPE_NUMBER: return number_text(val_number(v));
    case KEZ_TYPE_STRING: return quoted(val_string(v));
    default: return "nil";
  }
}

// An index past the descriptor table and a descriptor without a name both give "?", so a listing
// does not depend on names being present.
std::string upvalue_name(const Proto *p, int n) {
  const String *name = n < p->upvalue_desc_count ? p->upvalue_descs[n].name : nullptr;
  return name != nullptr ? std::string(str_bytes(name), name->length) : "?";
}

std::string where(const Proto *p) {
  char id[KEZ_CHUNK_ID_SIZE];
  text_chunkid(id, p->source != nullptr ? str_bytes(p->source) : "=?", sizeof(id));
  return "<" + std::string(id) + ":" + std::to_string(p->line_defined) + "," +
         std::to_string(p->last_line_defined) + ">";
}

// Only a count of 1 is singular: "1 local", but "0 locals" and "2 locals".
std::string plural(int n, const char *word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// One instruction's operands and its note (what the operands stand for).
struct Operands {
  // The function the instruction belongs to; upvalue and constant look up names and values in it
  // for the note.
  const Proto *p;
  std::string text;
  std::string note;

  // The blank goes in only between pieces, so the column never starts with one. annotate does the
  // same for the note.
  void add(const std::string &s) {
    if (!text.empty()) text += ' ';
    text += s;
  }
  void annotate(const std::string &s) {
    if (!note.empty()) note += ' ';
    note += s;
  }
  void number(int n) { add(std::to_string(n)); }
  void reg(int r) { add("R" + std::to_string(r)); }
  void upvalue(int u) {
    add("U" + std::to_string(u));
    annotate(upvalue_name(p, u));
  }
  // An instruction with two constant operands gets both values in its note, in the order the
  // operands were added.
  void constant(int k) {
    add("K" + std::to_string(k));
    annotate(constant_text(p, k));
  }
  // Operands of this kind share one field between registers and constants; is_constant tells them
  // apart and constant_index extracts the table index.
  void rk(int x) {
    if (is_constant(x))
      constant(constant_index(x));
    else
      reg(x);
  }
  // The offset counts from the instruction after the jump, and pc counts from 0 while the listing
  // counts from 1, hence the 2. At pc 4, listed as 5, an offset of 3 leads to 4 + 2 + 3 = 9 in the
  // listing.
  void jump(int pc, int offset) {
    add((offset >= 0 ? "+" : "") + std::to_string(offset));
    annotate("to " + std::to_string(pc + 2 + offset));
  }
};

// Decodes the instruction at index pc, which must lie inside p's code. The cases are grouped by
// the shape of their operands; those with a wider field read Bx, sBx or Ax and leave b and c
// unused.
Operands operands(const Proto *p, int pc) {
  Instruction i = p->code[pc];
  int a = get_A(i), b = get_B(i), c = get_C(i);
  Operands o{p, "", ""};
  switch (get_opcode(i)) {
    case OP_MOVE: case OP_UNM: case OP_NOT: case OP_LEN:
      o.reg(a), o.reg(b);
      break;
    case OP_LOADK:
      o.reg(a), o.constant(get_Bx(i));
      break;
    case OP_LOADKX:
      o.reg(a);
      // The constant's index does not fit this instruction and sits in the OP_EXTRAARG that
      // follows. The bound check comes first so that an OP_LOADKX at the very end does not read
      // past the code.
      if (pc + 1 < p->code_size && get_opcode(p->code[pc + 1]) == OP_EXTRAARG)
        o.annotate(constant_text(p, get_Ax(p->code[pc + 1])));
      break;
    case OP_LOADBOOL:
      o.reg(a), o.number(b), o.number(c);
      o.annotate(b ? "true" : "false");
      if (c) o.annotate("and skip");
      break;
    case OP_LOADNIL:
      o.reg(a), o.number(b);
      break;
    case OP_GETUPVAL:
    case OP_SETUPVAL:
      o.reg(a), o.upvalue(b);
      break;
    case OP_GETTABUP:
      o.reg(a), o.upvalue(b), o.rk(c);
      break;
    case OP_SETTABUP:
      o.upvalue(a), o.rk(b), o.rk(c);
      break;
    case OP_GETTABLE: case OP_SELF:
      o.reg(a), o.reg(b), o.rk(c);
      break;
    case OP_SETTABLE: case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_MOD:
    case OP_POW:
      o.reg(a), o.rk(b), o.rk(c);
      break;
    case OP_NEWTABLE:
      o.reg(a), o.number(b), o.number(c);
      // Both sizes are stored in a compact encoded form. The operand column shows the raw fields
      // and the note the decoded sizes.
      o.annotate("array " + std::to_string(num_float_byte_to_int(b)) + ", hash " +
                 std::to_string(num_float_byte_to_int(c)));
      break;
    case OP_CONCAT:
      o.reg(a), o.reg(b), o.reg(c);
      break;
    case OP_JMP:
      o.number(a), o.jump(pc, get_sBx(i));
      // Zero means that nothing is closed, so the register is stored plus one: a = 3 closes from
      // R2.
      if (a) o.annotate("closing from R" + std::to_string(a - 1));
      break;
    case OP_EQ: case OP_LT: case OP_LE:
      o.number(a), o.rk(b), o.rk(c);
      break;
    case OP_TEST:
      o.reg(a), o.number(c);
      break;
    case OP_TESTSET:
      o.reg(a), o.reg(b), o.number(c);
      break;
    case OP_CALL: case OP_TAILCALL: case OP_SETLIST:
      o.reg(a), o.number(b), o.number(c);
      break;
    case OP_RETURN: case OP_VARARG:
      o.reg(a), o.number(b);
      break;
    case OP_FORLOOP: case OP_FORPREP: case OP_TFORLOOP:
      o.reg(a), o.jump(pc, get_sBx(i));
      break;
    case OP_TFORCALL:
      o.reg(a), o.number(c);
      break;
    case OP_CLOSURE:
      o.reg(a), o.number(get_Bx(i));
      // The note has the same form as the heading of the nested function's own block, so a reader
      // can find it further down.
      if (get_Bx(i) < p->proto_count) o.annotate("function " + where(p->protos[get_Bx(i)]));
      break;
    case OP_EXTRAARG:
      o.number(get_Ax(i));
      break;
    default:
      o.number(a), o.number(b), o.number(c);
      break;
  }
  return o;
}

void list_code(std::FILE *out, const Proto *p) {
  for (int pc = 0; pc < p->code_size; pc++) {
    // The line table may be shorter than the code; instructions beyond its end show "-".
    std::string line = pc < p->line_info_size ? std::to_string(p->line_info[pc]) : "-";
    Operands o = operands(p, pc);
    std::string text = "  " + std::to_string(pc + 1);
    // Right-aligns the number in six columns: instruction 7 makes three characters and gets three
    // more blanks in front. From 10000 on the text is wider and is left alone.
    text.insert(0, text.size() < 6 ? 6 - text.size() : 0, ' ');
    text += "  [" + line + "]";
    // Pads to a fixed column, or adds a single blank when the text already reaches it, so
    // neighbouring fields never run together. The later columns work the same way.
    text.append(text.size() < 16 ? 16 - text.size() : 1, ' ');
    text += OPCODE_NAMES[get_opcode(p->code[pc])];
    text.append(text.size() < 27 ? 27 - text.size() : 1, ' ');
    text += o.text;
    if (!o.note.empty()) {
      text.append(text.size() < 42 ? 42 - text.size() : 1, ' ');
      text += "; " + o.note;
    }
    std::fprintf(out, "%s\n", text.c_str());
  }
}

void list_tables(std::FILE *out, const Proto *p) {
  std::fprintf(out, "constants (%d):\n", p->constant_count);
  for (int k = 0; k < p->constant_count; k++)
    std::fprintf(out, "  K%d  %s\n", k, constant_text(p, k).c_str());
  std::fprintf(out, "locals (%d):\n", p->local_var_count);
  for (int n = 0; n < p->local_var_count; n++) {
    const LocalVarInfo &v = p->local_vars[n];
    std::string name = v.name != nullptr ? std::string(str_bytes(v.name), v.name->length) : "?";
    // start_pc counts from 0 and is raised to the listing's count. end_pc is taken as exclusive,
    // so it already is the number of the last instruction covered: 2 and 5 print as "from 3 to 5".
    std::fprintf(out, "  %d  %s  from %d to %d\n", n, name.c_str(), v.start_pc + 1, v.end_pc);
  }
  std::fprintf(out, "upvalues (%d):\n", p->upvalue_desc_count);
  for (int u = 0; u < p->upvalue_desc_count; u++) {
    const UpvalueDesc &d = p->upvalue_descs[u];
    // Where a closure of p finds it when it is made: a register or an
    // upvalue of the enclosing function.
    std::fprintf(out, "  U%d  %s  from %s%d\n", u, upvalue_name(p, u).c_str(),
                 d.in_stack ? "R" : "U", d.index);
  }
}

void list_function(std::FILE *out, const Proto *p, int detail, bool is_main) {
  std::fprintf(out, "%s %s, %s\n", is_main ? "main" : "function", where(p).c_str(),
               plural(p->code_size, "instruction").c_str());
  // The temporary strings made by plural live until the whole call ends, so their c_str pointers
  // stay valid while fprintf reads them.
  std::fprintf(out, "%s%s, %s, %s, %s, %s, %s\n", plural(p->param_count, "param").c_str(),
               p->is_vararg ? " + vararg" : "", plural(p->max_stack_size, "register").c_str(),
               plural(p->upvalue_desc_count, "upvalue").c_str(),
               plural(p->local_var_count, "local").c_str(),
               plural(p->constant_count, "constant").c_str(),
               plural(p->proto_count, "function").c_str());
  list_code(out, p);
  if (detail > 1) list_tables(out, p);
  // Nested functions follow their parent in prototype order, each with its own nested ones before
  // the next sibling.
  for (int k = 0; k < p->proto_count; k++) {
    std::fprintf(out, "\n");
    list_function(out, p->protos[k], detail, false);
  }
}

}  // namespace

// Only the function passed in here is headed "main"; the recursion passes false for the nested
// ones.
void kezc_list(std::FILE *out, const Proto *p, int detail) { list_function(out, p, detail, true); }
