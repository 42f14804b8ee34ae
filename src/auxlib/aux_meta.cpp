// Auxiliary layer: named metatables, metafields, the generic to-text
// conversion and the results of file and process operations.
#include <cerrno>
#include <cstring>

#include "api/api_aux.h"
#include "kezaux.h"

int kezaux_makemetatable(KezThread *T, const char *tname) {
  kezaux_getnamedmetatable(T, tname);
  if (!kez_isnil(T, -1)) return 0;  // already made: left on top
  kez_pop(T, 1);
  kez_maketable(T, 0, 0);
  kez_pushcopy(T, -1);
  kez_setnamedfield(T, KEZ_REGISTRY_INDEX, tname);
  return 1;
}

void kezaux_setnamedmetatable(KezThread *T, const char *tname) {
  kezaux_getnamedmetatable(T, tname);
  kez_setmetatable(T, -2);
}

// Every to-text conversion asks for "__tostring": the lookup goes by the
// name's bytes, without making it a string first.
int kezaux_getmetaentry(KezThread *T, int index, const char *field) {
  return api_getmetafield(T, index, field, std::strlen(field));
}

int kezaux_callmetamethod(KezThread *T, int index, const char *field) {
  index = kez_absoluteindex(T, index);
  if (!kezaux_getmetaentry(T, index, field)) return 0;
  kez_pushcopy(T, index);
  kez_call(T, 1, 1, 0, nullptr);
  return 1;
}

int kezaux_lengthof(KezThread *T, int index) {
  int ok;
  kez_len(T, index);
  int length = static_cast<int>(kez_tointeger(T, -1, &ok));
  if (!ok) kezaux_error(T, "object length is not a number");
  kez_pop(T, 1);
  return length;
}

const char *kezaux_tostring(KezThread *T, int index, size_t *length) {
  if (!kezaux_callmetamethod(T, index, "__tostring")) {
    switch (kez_type(T, index)) {
      case KEZ_TYPE_NUMBER:
      case KEZ_TYPE_STRING: kez_pushcopy(T, index); break;
      case KEZ_TYPE_BOOLEAN: kez_pushstring(T, kez_toboolean(T, index) ? "true" : "false"); break;
      case KEZ_TYPE_NIL: kez_pushliteral(T, "nil"); break;
      default:
        kez_pushfstring(T, "%s: %p", kezaux_typename(T, index), kez_toaddress(T, index));
        break;
    }
  }
  return kez_tostring(T, -1, length);
}

int kezaux_pushfilestatus(KezThread *T, int ok, const char *filename) {
  int en = errno;  // before any API call can change it
  if (ok) {
    kez_pushboolean(T, 1);
    return 1;
  }
  kez_pushnil(T);
  if (filename != nullptr)
    kez_pushfstring(T, "%s: %s", filename, std::strerror(en));
  else
    kez_pushstring(T, std::strerror(en));
  kez_pushinteger(T, en);
  return 3;
}

int kezaux_pushexitstatus(KezThread *T, int status) {
  if (status == -1) return kezaux_pushfilestatus(T, 0, nullptr);
  if (status == 0)
    kez_pushboolean(T, 1);
  else
    kez_pushnil(T);
  kez_pushliteral(T, "exit");
  kez_pushinteger(T, status);
  return 3;
}
