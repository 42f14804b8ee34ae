// The nil sentinel, the type names and raw equality.
#include <cstring>

#include "core/object.h"

// Holds the shared nil, the type names and raw equality, which compares tags first and then the
// payload member the tag selects.
const Value NIL_SENTINEL = {{nullptr}, TAG_NIL};

const char *const TYPE_NAMES[12] = {
    "no value", "nil",      "boolean",  "userdata", "number", "string",
    "table",    "function", "userdata", "thread",   "proto",  "upval",
};

bool obj_raw_equal(const Value *a, const Value *b) {
  if (a->tag != b->tag) return false;
  // The mask drops COLLECTABLE_BIT, so the labels can be plain variants; both tags are already
  // known to be equal.
  switch (a->tag & TAG_MASK_VARIANT) {
    case KEZ_TYPE_NIL:
      return true;
    case KEZ_TYPE_BOOLEAN:
      return a->payload.b == b->payload.b;
    case KEZ_TYPE_NUMBER:
      return a->payload.n == b->payload.n;  // NaN unequal, -0 == +0
    case VARIANT_LONG_STRING: {
      const String *x = val_string(a), *y = val_string(b);
      // Two long strings with the same text may be separate objects, so identity is only a
      // shortcut before comparing length and bytes.
      return x == y ||
             (x->length == y->length && std::memcmp(str_bytes(x), str_bytes(y), x->length) == 0);
    }
    case VARIANT_LIGHT_NATIVE:
      return a->payload.f == b->payload.f;
    case KEZ_TYPE_LIGHTUSERDATA:
      return a->payload.p == b->payload.p;
    default:  // interned strings and objects: identity
      return a->payload.gc == b->payload.gc;
  }
}
