// Auxiliary layer: the string builder and plain substring replacement.
// A buffer starts in its inline area; once outgrown, its storage is the
// block of a full userdata kept on top of the stack, so an error raised
// meanwhile leaves nothing to free by hand.
#include <cstring>

#include "kezaux.h"

static inline bool aux_on_stack(const KezAuxBuffer *B) { return B->data != B->inline_area; }

void kezaux_startbuffer(KezThread *T, KezAuxBuffer *B) {
  B->thread = T;
  B->data = B->inline_area;
  B->length = 0;
  B->capacity = KEZ_AUX_BUFFER_SIZE;
}

char *kezaux_startbuffersized(KezThread *T, KezAuxBuffer *B, size_t size) {
  kezaux_startbuffer(T, B);
  return kezaux_reservebuffer(B, size);
}

char *kezaux_reservebuffer(KezAuxBuffer *B, size_t size) {
  if (B->capacity - B->length >= size) return B->data + B->length;
  KezThread *T = B->thread;
  size_t grown = B->capacity * 2;
  if (grown - B->length < size) grown = B->length + size;
  if (grown < B->length || grown - B->length < size) kezaux_error(T, "buffer too large");
  char *block = static_cast<char *>(kez_makeuserdata(T, grown));
  std::memcpy(block, B->data, B->length);
  if (aux_on_stack(B)) kez_remove(T, -2);  // the old storage
  B->data = block;
  B->capacity = grown;
  return B->data + B->length;
}

void kezaux_addchar(KezAuxBuffer *B, char c) {
  if (B->length >= B->capacity) kezaux_reservebuffer(B, 1);
  B->data[B->length++] = c;
}

void kezaux_addbytes(KezAuxBuffer *B, const char *bytes, size_t length) {
  if (length == 0) return;
  std::memcpy(kezaux_reservebuffer(B, length), bytes, length);
  B->length += length;
}

void kezaux_addstring(KezAuxBuffer *B, const char *text) { kezaux_addbytes(B, text, std::strlen(text)); }

void kezaux_commit(KezAuxBuffer *B, size_t count) { B->length += count; }

void kezaux_addstackvalue(KezAuxBuffer *B) {
  KezThread *T = B->thread;
  size_t length;
  const char *s = kez_tostring(T, -1, &length);
  if (aux_on_stack(B)) kez_insert(T, -2);  // keep the storage on top
  kezaux_addbytes(B, s, length);
  kez_remove(T, aux_on_stack(B) ? -2 : -1);
}

void kezaux_finishbuffer(KezAuxBuffer *B) {
  KezThread *T = B->thread;
  kez_pushbytes(T, B->data, B->length);
  if (aux_on_stack(B)) kez_remove(T, -2);
}

void kezaux_finishbuffersized(KezAuxBuffer *B, size_t count) {
  kezaux_commit(B, count);
  kezaux_finishbuffer(B);
}

const char *kezaux_gsub(KezThread *T, const char *text, const char *pattern, const char *replacement) {
  KezAuxBuffer b;
  size_t plen = std::strlen(pattern);
  const char *hit;
  kezaux_startbuffer(T, &b);
  while ((hit = std::strstr(text, pattern)) != nullptr) {
    kezaux_addbytes(&b, text, static_cast<size_t>(hit - text));
    kezaux_addstring(&b, replacement);
    text = hit + plen;
  }
  kezaux_addstring(&b, text);
  kezaux_finishbuffer(&b);
  return kez_tostring(T, -1, nullptr);
}
