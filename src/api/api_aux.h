// Core paths for the auxiliary layer where the public interface would
// cost more than the work: metafield lookup by name without making the
// name a string.
#ifndef KEZ_API_API_AUX_H
#define KEZ_API_API_AUX_H

#include <stddef.h>

#include "kez.h"

// Pushes the field name (raw) of the metatable of the value at index and
// returns 1; returns 0 and pushes nothing when there is no metatable or
// the field is nil.
int api_getmetafield(KezThread *T, int index, const char *name, size_t length);

#endif
