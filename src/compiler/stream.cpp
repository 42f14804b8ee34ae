// Input streams over host readers, the scratch buffer, and chunk loading:
// the choice between text and binary input, the protected parse and the
// host API's load entry.
#include "compiler/stream.h"

#include <cstring>

#include "chunk/chunk.h"
#include "compiler/compiler.h"
#include "compiler/parse.h"
#include "core/func.h"
#include "core/mem.h"
#include "core/text.h"
#include "core/tab.h"
#include "gc/gc.h"
#include "runtime/call.h"

void stream_init(KezThread *T, InputStream *z, KezReader reader, void *data) {
  z->thread = T;
  z->reader = reader;
  z->reader_data = data;
  z->available = 0;
  z->cursor = nullptr;
}

int stream_fill(InputStream *z) {
  size_t size = 0;
  const char *block = z->reader(z->thread, z->reader_data, &size);
  if (block == nullptr || size == 0) return END_OF_STREAM;
  z->available = size - 1;
  z->cursor = block;
  return static_cast<unsigned char>(*z->cursor++);
}

size_t stream_read(InputStream *z, void *destination, size_t n) {
  char *out = static_cast<char *>(destination);
  while (n > 0) {
    if (z->available == 0) {
      if (stream_fill(z) == END_OF_STREAM) return n;  // bytes still missing
      z->available++;  // put the fetched byte back
      z->cursor--;
    }
    size_t m = n <= z->available ? n : z->available;
    std::memcpy(out, z->cursor, m);
    z->available -= m;
    z->cursor += m;
    out += m;
    n -= m;
  }
  return 0;
}

// ---- loading ----

struct ParseJob {
  InputStream *stream;
  ScratchBuffer buffer;
  ParserLists lists;
  const char *mode;
  const char *name;
};

static void check_mode(KezThread *T, const char *mode, const char *kind) {
  if (mode && std::strchr(mode, kind[0]) == nullptr) {
    text_pushformat(T, "attempt to load a %s chunk (mode is '%s')", kind, mode);
    call_throw(T, KEZ_STATUS_SYNTAX_ERROR);
  }
}

static void parse_job(KezThread *T, void *ud) {
  ParseJob *job = static_cast<ParseJob *>(ud);
  ScriptClosure *cl;
  int c = stream_getc(job->stream);
  if (c == KEZ_SIGNATURE[0]) {
    check_mode(T, job->mode, "binary");
    cl = undump_chunk(T, job->stream, &job->buffer, job->name);
  } else {
    check_mode(T, job->mode, "text");
    cl = parse_chunk(T, job->stream, &job->buffer, &job->lists, job->name, c);
  }
  // Every upvalue starts as a fresh closed upvalue holding nil.
  for (int i = 0; i < cl->upvalue_count; i++) {
    Upval *uv = func_new_upval(T);
    cl->upvals[i] = uv;
    gc_barrier_object(T, gco(cl), gco(uv));
  }
}

int call_protected_parse(KezThread *T, InputStream *z, const char *chunk_name, const char *mode) {
  ParseJob job;
  T->nonyieldable_count++;  // no yield while a chunk is being compiled
  job.stream = z;
  job.mode = mode;
  job.name = chunk_name;
  buffer_init(&job.buffer);
  parse_lists_init(&job.lists);
  int status = call_protectedcall(T, parse_job, &job, stack_save(T, T->top), T->error_handler);
  buffer_free(T, &job.buffer);
  parse_lists_free(T, &job.lists);
  T->nonyieldable_count--;
  return status;
}

int kez_load(KezThread *T, KezReader reader, void *data, const char *chunkname, const char *mode) {
  InputStream z;
  if (chunkname == nullptr) chunkname = "?";
  stream_init(T, &z, reader, data);
  int status = call_protected_parse(T, &z, chunkname, mode);
  if (status == KEZ_STATUS_OK) {
    ScriptClosure *f = val_script_closure(T->top - 1);
    if (f->upvalue_count == 1) {
      // The one upvalue of a main chunk is its environment: the globals.
      const Value *globals = tab_get_int(val_table(&G(T)->registry), KEZ_REGISTRY_GLOBALS);
      Upval *uv = f->upvals[0];
      set_value(uv->value_ref, globals);
      gc_barrier(T, gco(uv), globals);
    }
  }
  return status;
}
