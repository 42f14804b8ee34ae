// Values and the layouts of every object kind.
//
// A Value is a 16-byte record: an 8-byte payload and a 32-bit tag. The tag
// holds the basic type in bits 0-3, the variant in bits 4-5 and
// COLLECTABLE_BIT in bit 6. Every collectable object starts with the
// GcHeader fields (next link, tag byte, mark byte), so any object can be
// handled through a GcHeader pointer and its kind read from its tag.
#ifndef KEZ_CORE_OBJECT_H
#define KEZ_CORE_OBJECT_H

#include <cstddef>
#include <cstdint>

#include "api/kez.h"
#include "core/config.h"

// Extra type codes that never reach scripts.
constexpr int TYPE_PROTO = 9;
constexpr int TYPE_UPVAL = 10;
constexpr int TYPE_DEADKEY = 11;

constexpr int TAG_MASK_TYPE = 0x0F;
constexpr int TAG_MASK_VARIANT = 0x3F;
constexpr int COLLECTABLE_BIT = 0x40;

constexpr int VARIANT_SHORT_STRING = KEZ_TYPE_STRING | (0 << 4);
constexpr int VARIANT_LONG_STRING = KEZ_TYPE_STRING | (1 << 4);
constexpr int VARIANT_SCRIPT_CLOSURE = KEZ_TYPE_FUNCTION | (0 << 4);
constexpr int VARIANT_LIGHT_NATIVE = KEZ_TYPE_FUNCTION | (1 << 4);
constexpr int VARIANT_NATIVE_CLOSURE = KEZ_TYPE_FUNCTION | (2 << 4);

// Full tags as stored in values.
constexpr int TAG_NIL = KEZ_TYPE_NIL;
constexpr int TAG_BOOLEAN = KEZ_TYPE_BOOLEAN;
constexpr int TAG_LIGHTUSERDATA = KEZ_TYPE_LIGHTUSERDATA;
constexpr int TAG_NUMBER = KEZ_TYPE_NUMBER;
constexpr int TAG_LIGHT_NATIVE = VARIANT_LIGHT_NATIVE;
constexpr int TAG_SHORT_STRING = VARIANT_SHORT_STRING | COLLECTABLE_BIT;
constexpr int TAG_LONG_STRING = VARIANT_LONG_STRING | COLLECTABLE_BIT;
constexpr int TAG_TABLE = KEZ_TYPE_TABLE | COLLECTABLE_BIT;
constexpr int TAG_SCRIPT_CLOSURE = VARIANT_SCRIPT_CLOSURE | COLLECTABLE_BIT;
constexpr int TAG_NATIVE_CLOSURE = VARIANT_NATIVE_CLOSURE | COLLECTABLE_BIT;
constexpr int TAG_USERDATA = KEZ_TYPE_USERDATA | COLLECTABLE_BIT;
constexpr int TAG_THREAD = KEZ_TYPE_THREAD | COLLECTABLE_BIT;
constexpr int TAG_DEADKEY = TYPE_DEADKEY;

struct GcHeader;
struct String;
struct Table;
struct Proto;
struct Upval;
struct ScriptClosure;
struct NativeClosure;
struct Userdata;
struct GlobalState;

#define KEZ_GC_HEADER \
  GcHeader *next;     \
  uint8_t tag;        \
  uint8_t marked

// The common start of every collectable object.
struct GcHeader {
  KEZ_GC_HEADER;
};

union Payload {
  GcHeader *gc;
  void *p;
  KezNativeFunction f;
  int b;
  double n;
};

struct Value {
  Payload payload;
  int32_t tag;
};
static_assert(sizeof(Value) == 16, "Value is a 16-byte record");

// ---- tag tests ----
inline int val_tag(const Value *v) { return v->tag; }
inline int val_variant(const Value *v) { return v->tag & TAG_MASK_VARIANT; }
inline int val_type(const Value *v) { return v->tag & TAG_MASK_TYPE; }
inline bool val_is_nil(const Value *v) { return v->tag == TAG_NIL; }
inline bool val_is_boolean(const Value *v) { return v->tag == TAG_BOOLEAN; }
inline bool val_is_number(const Value *v) { return v->tag == TAG_NUMBER; }
inline bool val_is_string(const Value *v) { return val_type(v) == KEZ_TYPE_STRING; }
inline bool val_is_short_string(const Value *v) { return v->tag == TAG_SHORT_STRING; }
inline bool val_is_long_string(const Value *v) { return v->tag == TAG_LONG_STRING; }
inline bool val_is_table(const Value *v) { return v->tag == TAG_TABLE; }
inline bool val_is_function(const Value *v) { return val_type(v) == KEZ_TYPE_FUNCTION; }
inline bool val_is_script_closure(const Value *v) { return v->tag == TAG_SCRIPT_CLOSURE; }
inline bool val_is_native_closure(const Value *v) { return v->tag == TAG_NATIVE_CLOSURE; }
inline bool val_is_light_native(const Value *v) { return v->tag == TAG_LIGHT_NATIVE; }
inline bool val_is_native(const Value *v) {
  return v->tag == TAG_LIGHT_NATIVE || v->tag == TAG_NATIVE_CLOSURE;
}
inline bool val_is_userdata(const Value *v) { return v->tag == TAG_USERDATA; }
inline bool val_is_lightuserdata(const Value *v) { return v->tag == TAG_LIGHTUSERDATA; }
inline bool val_is_thread(const Value *v) { return v->tag == TAG_THREAD; }
inline bool val_is_deadkey(const Value *v) { return v->tag == TAG_DEADKEY; }
inline bool obj_is_collectable(const Value *v) { return (v->tag & COLLECTABLE_BIT) != 0; }

// ---- payload access ----
inline double val_number(const Value *v) { return v->payload.n; }
inline int val_boolean(const Value *v) { return v->payload.b; }
inline GcHeader *val_gc(const Value *v) { return v->payload.gc; }
inline void *val_pointer(const Value *v) { return v->payload.p; }
inline KezNativeFunction val_native(const Value *v) { return v->payload.f; }
inline String *val_string(const Value *v) { return reinterpret_cast<String *>(v->payload.gc); }
inline Table *val_table(const Value *v) { return reinterpret_cast<Table *>(v->payload.gc); }
inline ScriptClosure *val_script_closure(const Value *v) {
  return reinterpret_cast<ScriptClosure *>(v->payload.gc);
}
inline NativeClosure *val_native_closure(const Value *v) {
  return reinterpret_cast<NativeClosure *>(v->payload.gc);
}
inline Userdata *val_userdata(const Value *v) { return reinterpret_cast<Userdata *>(v->payload.gc); }
inline KezThread *val_thread(const Value *v) { return reinterpret_cast<KezThread *>(v->payload.gc); }

// ---- setters (no barriers; the caller applies them) ----
inline void set_nil(Value *v) { v->payload.p = nullptr; v->tag = TAG_NIL; }
inline void set_number(Value *v, double n) { v->payload.n = n; v->tag = TAG_NUMBER; }
inline void set_boolean(Value *v, int b) { v->payload.p = nullptr; v->payload.b = b != 0; v->tag = TAG_BOOLEAN; }
inline void set_lightuserdata(Value *v, void *p) { v->payload.p = p; v->tag = TAG_LIGHTUSERDATA; }
inline void set_light_native(Value *v, KezNativeFunction f) { v->payload.f = f; v->tag = TAG_LIGHT_NATIVE; }
inline void set_gc(Value *v, GcHeader *o) { v->payload.gc = o; v->tag = o->tag | COLLECTABLE_BIT; }
inline void set_string(Value *v, String *s) { set_gc(v, reinterpret_cast<GcHeader *>(s)); }
inline void set_table(Value *v, Table *t) { set_gc(v, reinterpret_cast<GcHeader *>(t)); }
inline void set_script_closure(Value *v, ScriptClosure *c) { set_gc(v, reinterpret_cast<GcHeader *>(c)); }
inline void set_native_closure(Value *v, NativeClosure *c) { set_gc(v, reinterpret_cast<GcHeader *>(c)); }
inline void set_userdata(Value *v, Userdata *u) { set_gc(v, reinterpret_cast<GcHeader *>(u)); }
inline void set_thread(Value *v, KezThread *t) { set_gc(v, reinterpret_cast<GcHeader *>(t)); }
// Field by field: a value just written as payload and tag is then read
// back the same way, which the processor forwards from its stores; a
// 16-byte block copy of it would wait for both stores to retire.
inline void set_value(Value *dst, const Value *src) {
  dst->payload = src->payload;
  dst->tag = src->tag;
}

// The shared read-only nil: returned for indices and keys that name
// nothing. Never written through.
extern const Value NIL_SENTINEL;

// Truthiness: only nil and false are false.
inline bool obj_is_false(const Value *v) {
  return v->tag == TAG_NIL || (v->tag == TAG_BOOLEAN && v->payload.b == 0);
}

// Raw equality (no metamethods).
bool obj_raw_equal(const Value *a, const Value *b);

// Type names indexed by type code + 1 (codes -1 to 10).
extern const char *const TYPE_NAMES[12];
inline const char *obj_type_name(int type) { return TYPE_NAMES[type + 1]; }
inline const char *obj_value_type_name(const Value *v) { return obj_type_name(val_type(v)); }

// ---- strings (see core/str.h) ----
constexpr size_t MAX_SHORT_STRING_LENGTH = 40;

struct String {
  KEZ_GC_HEADER;
  uint8_t reserved;  // short: reserved-word number or 0; long: 1 once hashed
  uint32_t hash;
  size_t length;
  // length + 1 bytes follow
};
inline char *str_bytes(String *s) { return reinterpret_cast<char *>(s + 1); }
inline const char *str_bytes(const String *s) { return reinterpret_cast<const char *>(s + 1); }
inline const char *val_text(const Value *v) { return str_bytes(val_string(v)); }

struct alignas(16) Userdata {
  KEZ_GC_HEADER;
  Table *metatable;
  Table *user_value;
  size_t length;
  // length bytes follow
};
inline void *udata_block(Userdata *u) { return reinterpret_cast<void *>(u + 1); }

// ---- tables (see core/tab.h) ----
struct TableNode {
  Value value;
  Value key;
  TableNode *next;
};

struct Table {
  KEZ_GC_HEADER;
  uint8_t absent_metamethods;
  uint8_t log2_node_count;
  uint32_t node_mask;  // node count - 1, kept for the lookups' masking
  Table *metatable;
  Value *array;
  TableNode *nodes;
  TableNode *last_free;
  GcHeader *gray_link;
  int32_t array_size;
  uint32_t border_hint;  // the last border found in the array part (see tab_length)
};

// ---- prototypes, closures and upvalues (see core/func.h) ----
struct LocalVarInfo {
  String *name;
  int32_t start_pc;
  int32_t end_pc;
};

struct UpvalueDesc {
  String *name;
  uint8_t in_stack;
  uint8_t index;
};

typedef uint32_t Instruction;

struct Proto {
  KEZ_GC_HEADER;
  Value *constants;
  Instruction *code;
  Proto **protos;
  int32_t *line_info;
  LocalVarInfo *local_vars;
  UpvalueDesc *upvalue_descs;
  ScriptClosure *cache;
  String *source;
  int32_t upvalue_desc_count;
  int32_t constant_count;
  int32_t code_size;
  int32_t line_info_size;
  int32_t proto_count;
  int32_t local_var_count;
  int32_t line_defined;
  int32_t last_line_defined;
  GcHeader *gray_link;
  uint8_t param_count;
  uint8_t is_vararg;
  uint8_t max_stack_size;
};

struct Upval {
  KEZ_GC_HEADER;
  Value *value_ref;  // the stack slot while open, &closed_value once closed
  union {
    Value closed_value;
    struct {
      Upval *ring_prev;
      Upval *ring_next;
    } open;
  } u;
};
inline bool upval_is_open(const Upval *uv) { return uv->value_ref != &uv->u.closed_value; }

struct ScriptClosure {
  KEZ_GC_HEADER;
  uint8_t upvalue_count;
  GcHeader *gray_link;
  Proto *proto;
  Upval *upvals[1];  // upvalue_count entries
};

struct NativeClosure {
  KEZ_GC_HEADER;
  uint8_t upvalue_count;
  GcHeader *gray_link;
  KezNativeFunction function;
  Value upvalues[1];  // upvalue_count entries
};

inline size_t script_closure_size(int n) {
  return offsetof(ScriptClosure, upvals) + sizeof(Upval *) * (n > 0 ? n : 1);
}
inline size_t native_closure_size(int n) {
  return offsetof(NativeClosure, upvalues) + sizeof(Value) * (n > 0 ? n : 1);
}

// ---- casts between the generic header and each kind ----
template <typename T>
inline GcHeader *gco(T *o) { return reinterpret_cast<GcHeader *>(o); }
inline String *gco_string(GcHeader *o) { return reinterpret_cast<String *>(o); }
inline Table *gco_table(GcHeader *o) { return reinterpret_cast<Table *>(o); }
inline Proto *gco_proto(GcHeader *o) { return reinterpret_cast<Proto *>(o); }
inline Upval *gco_upval(GcHeader *o) { return reinterpret_cast<Upval *>(o); }
inline ScriptClosure *gco_script_closure(GcHeader *o) { return reinterpret_cast<ScriptClosure *>(o); }
inline NativeClosure *gco_native_closure(GcHeader *o) { return reinterpret_cast<NativeClosure *>(o); }
inline Userdata *gco_userdata(GcHeader *o) { return reinterpret_cast<Userdata *>(o); }
inline KezThread *gco_thread(GcHeader *o) { return reinterpret_cast<KezThread *>(o); }

#endif
