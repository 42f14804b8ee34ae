// The binary chunk writer: the header, then the prototype tree field by
// field in native byte order.
#include <cstring>

#include "chunk/chunk.h"

namespace {

// Serialises a compiled function and everything nested in it through a caller-supplied writer
// callback. The public entry point sends the header and then walks the prototypes recursively, and
// the typed helpers all funnel into one block writer that shares the state below. Fields carry no
// tags, so their order is the format: any change here needs the matching change in the loader.
struct DumpState {
  KezThread *thread;
  KezWriter writer;
  void *data;
  int strip;
  int status;
};

// Every write goes through here; after the first failure nothing more is
// written, but the walk still completes so the caller sees one status.
void dump_block(DumpState *D, const void *bytes, size_t size) {
  if (D->status == 0) D->status = D->writer(D->thread, bytes, size, D->data);
}

void dump_byte(DumpState *D, int b) {
  uint8_t x = static_cast<uint8_t>(b);
  dump_block(D, &x, 1);
}

void dump_int(DumpState *D, int32_t x) { dump_block(D, &x, sizeof(x)); }

void dump_size(DumpState *D, uint64_t x) { dump_block(D, &x, sizeof(x)); }

void dump_string(DumpState *D, const String *s) {
  if (s == nullptr) {
    dump_size(D, 0);
    return;
  }
  // Counting the terminator keeps an empty string (size 1) distinct from an absent one (size 0).
  // "abc" goes out as size 4 and four bytes, and the loader takes one off again.
  size_t n = s->length + 1;  // the terminating zero travels too
  dump_size(D, n);
  dump_block(D, str_bytes(s), n);
}

void dump_function(DumpState *D, const Proto *p);

void dump_constants(DumpState *D, const Proto *p) {
  dump_int(D, p->constant_count);
  for (int i = 0; i < p->constant_count; i++) {
    const Value *k = &p->constants[i];
    int type = val_type(k);
    dump_byte(D, type);
    switch (type) {
      case KEZ_TYPE_BOOLEAN:
        dump_byte(D, val_boolean(k) ? 1 : 0);
        break;
      case KEZ_TYPE_NUMBER: {
        double n = val_number(k);
        dump_block(D, &n, sizeof(n));
        break;
      }
      case KEZ_TYPE_STRING:
        dump_string(D, val_string(k));
        break;
      // For nil the type byte is the whole record.
      default:
        break;
    }
  }
  dump_int(D, p->proto_count);
  // Each child is written whole, with its own constants and children, before the parent's upvalues
  // follow.
  for (int i = 0; i < p->proto_count; i++) dump_function(D, p->protos[i]);
}

void dump_upvalues(DumpState *D, const Proto *p) {
  dump_int(D, p->upvalue_desc_count);
  for (int i = 0; i < p->upvalue_desc_count; i++) {
    dump_byte(D, p->upvalue_descs[i].in_stack);
    dump_byte(D, p->upvalue_descs[i].index);
  }
}

void dump_debug(DumpState *D, const Proto *p) {
  dump_string(D, D->strip ? nullptr : p->source);
  // Stripping writes zero counts rather than omitting the fields, so the loader parses the same
  // layout either way. It accepts a line count of zero or exactly the code size.
  int n = D->strip ? 0 : p->line_info_size;
  dump_int(D, n);
  dump_block(D, p->line_info, sizeof(int32_t) * static_cast<size_t>(n));
  n = D->strip ? 0 : p->local_var_count;
  dump_int(D, n);
  for (int i = 0; i < n; i++) {
    dump_string(D, p->local_vars[i].name);
    dump_int(D, p->local_vars[i].start_pc);
    dump_int(D, p->local_vars[i].end_pc);
  }
  // Names travel apart from their descriptors so that stripping can drop them alone.
  n = D->strip ? 0 : p->upvalue_desc_count;
  dump_int(D, n);
  for (int i = 0; i < n; i++) dump_string(D, p->upvalue_descs[i].name);
}

void dump_function(DumpState *D, const Proto *p) {
  dump_int(D, p->line_defined);
  dump_int(D, p->last_line_defined);
  dump_byte(D, p->param_count);
  dump_byte(D, p->is_vararg);
  dump_byte(D, p->max_stack_size);
  dump_int(D, p->code_size);
  dump_block(D, p->code, sizeof(Instruction) * static_cast<size_t>(p->code_size));
  dump_constants(D, p);
  dump_upvalues(D, p);
  dump_debug(D, p);
}

}  // namespace

void dump_make_header(uint8_t *h) {
  std::memcpy(h, KEZ_SIGNATURE, 4);
  h[4] = 0x52;  // format version 5.2
  h[5] = 0;     // standard format
  h[6] = 1;     // little-endian
  // Values are copied raw from memory, so the loader must refuse a chunk whose widths differ from
  // its own.
  h[7] = sizeof(int32_t);
  h[8] = sizeof(uint64_t);
  h[9] = sizeof(Instruction);
  h[10] = sizeof(double);
  h[11] = 0;  // numbers are floating point
  static const uint8_t tail[6] = {0x19, 0x93, 0x0D, 0x0A, 0x1A, 0x0A};
  // Fills bytes 12 to 17, completing CHUNK_HEADER_SIZE.
  std::memcpy(h + 12, tail, sizeof(tail));
}

int dump_function(KezThread *T, const Proto *p, KezWriter writer, void *data, int strip) {
  DumpState D{T, writer, data, strip, 0};
  uint8_t header[CHUNK_HEADER_SIZE];
  dump_make_header(header);
  dump_block(&D, header, sizeof(header));
  dump_function(&D, p);
  // Zero, or the first nonzero result the writer gave.
  return D.status;
}
