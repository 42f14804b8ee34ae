// Joining several compiled files into one chunk. The main function is
// compiled from a generated text with one call of an empty function per
// file; the files' main functions then take those empty functions' places.
// The code that calls them is the compiler's own, so it passes the chunk
// loader's checks like any other.
#include <string>

#include "gc/gc.h"
#include "kezc/kezc.h"
#include "kezaux.h"

namespace {

Proto *proto_at(KezThread *T, int k) { return val_script_closure(T->top - k)->proto; }

}  // namespace

int kezc_combine(KezThread *T, int n) {
  if (n == 1) return KEZ_STATUS_OK;
  std::string text;
  for (int i = 0; i < n; i++) text += "(function(...) end)(...);\n";
  int status = kezaux_loadbytes(T, text.data(), text.size(), "=(kezc)", "t");
  if (status != KEZ_STATUS_OK) return status;
  Proto *main = proto_at(T, 1);
  for (int i = 0; i < n; i++) {
    Proto *file = proto_at(T, n + 1 - i);
    // A file's main function reaches the globals through its one upvalue;
    // nested under the new main, it takes that from the main's _ENV.
    if (file->upvalue_desc_count > 1) {
      kez_pushfstring(T, "cannot join a function with %d upvalues", file->upvalue_desc_count);
      return KEZ_STATUS_RUNTIME_ERROR;
    }
    if (file->upvalue_desc_count == 1) {
      file->upvalue_descs[0].in_stack = 0;
      file->upvalue_descs[0].index = 0;
    }
    main->protos[i] = file;
    gc_barrier_object(T, gco(main), gco(file));
  }
  kez_insert(T, -(n + 1));
  kez_pop(T, n);
  return KEZ_STATUS_OK;
}
