// Text of the core's messages: the formatted-message engine (a small
// printf that pushes its result as a string) and printable chunk names.
#ifndef KEZ_CORE_TEXT_H
#define KEZ_CORE_TEXT_H

#include <cstdarg>
#include <cstddef>

#include "core/object.h"

const char *text_pushvformat(KezThread *T, const char *format, va_list args);
const char *text_pushformat(KezThread *T, const char *format, ...);
void text_chunkid(char *out, const char *source, size_t size);

#endif
