// Auxiliary layer: loading chunks from files, standard input and memory.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kezaux.h"

namespace {

struct FileReader {
  int pending;  // bytes of block not yet handed to the loader
  FILE *file;
  char block[KEZ_AUX_BUFFER_SIZE];
};

const char *file_reader(KezThread *T, void *data, size_t *size) {
  (void)T;
  FileReader *r = static_cast<FileReader *>(data);
  if (r->pending > 0) {
    *size = static_cast<size_t>(r->pending);
    r->pending = 0;
  } else {
    if (std::feof(r->file)) return nullptr;
    *size = std::fread(r->block, 1, sizeof(r->block), r->file);
  }
  return r->block;
}

// Reports a file failure: "cannot <action> <name>: <system text>", with
// the name taken from the chunk name at name_index (without its '@' or '=').
int file_error(KezThread *T, const char *action, int name_index) {
  const char *reason = std::strerror(errno);
  const char *name = kez_tostring(T, name_index, nullptr) + 1;
  kez_pushfstring(T, "cannot %s %s: %s", action, name, reason);
  kez_remove(T, name_index);
  return KEZ_STATUS_FILE_ERROR;
}

// Skips a UTF-8 byte order mark; a partial one stays in the block as
// chunk text. Returns the first byte after it.
int skip_bom(FileReader *r) {
  static const unsigned char BOM[] = {0xEF, 0xBB, 0xBF};
  r->pending = 0;
  for (unsigned char expected : BOM) {
    int c = std::getc(r->file);
    if (c == EOF || c != expected) return c;
    r->block[r->pending++] = static_cast<char>(c);
  }
  r->pending = 0;
  return std::getc(r->file);
}

// Skips a byte order mark and a first line starting with '#'; stores the
// next byte in *c and returns whether a line was skipped.
bool skip_comment(FileReader *r, int *c) {
  *c = skip_bom(r);
  if (*c != '#') return false;
  do {
    *c = std::getc(r->file);
  } while (*c != EOF && *c != '\n');
  *c = std::getc(r->file);
  return true;
}

struct MemoryReader {
  const char *bytes;
  size_t size;
};

const char *memory_reader(KezThread *T, void *data, size_t *size) {
  (void)T;
  MemoryReader *r = static_cast<MemoryReader *>(data);
  if (r->size == 0) return nullptr;
  *size = r->size;
  r->size = 0;
  return r->bytes;
}

}  // namespace

int kezaux_loadfile(KezThread *T, const char *filename, const char *mode) {
  FileReader r;
  int c;
  int name_index = kez_topindex(T) + 1;
  if (filename == nullptr) {
    kez_pushliteral(T, "=stdin");
    r.file = stdin;
  } else {
    kez_pushfstring(T, "@%s", filename);
    r.file = std::fopen(filename, "r");
    if (r.file == nullptr) return file_error(T, "open", name_index);
  }
  if (skip_comment(&r, &c)) r.block[r.pending++] = '\n';  // keeps line numbers right
  if (c == KEZ_SIGNATURE[0] && filename != nullptr) {
    r.file = std::freopen(filename, "rb", r.file);
    if (r.file == nullptr) return file_error(T, "reopen", name_index);
    skip_comment(&r, &c);
  }
  if (c != EOF) r.block[r.pending++] = static_cast<char>(c);
  int status = kez_load(T, file_reader, &r, kez_tostring(T, name_index, nullptr), mode);
  int read_failed = std::ferror(r.file);
  if (filename != nullptr) std::fclose(r.file);
  if (read_failed) {
    kez_settopindex(T, name_index);
    return file_error(T, "read", name_index);
  }
  kez_remove(T, name_index);
  return status;
}

int kezaux_loadbytes(KezThread *T, const char *bytes, size_t size, const char *name,
                     const char *mode) {
  MemoryReader r{bytes, size};
  return kez_load(T, memory_reader, &r, name, mode);
}
