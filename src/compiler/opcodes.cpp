/*
 * Expands the same opcode list twice, so modes and names share one order; a null ends the names.
 */
#include "compiler/opcodes.h"

const uint8_t OPCODE_MODES[OPCODE_COUNT] = {
#define OPCODE(name, mode, meaning) mode,
#include "compiler/opcodes.def"
#undef OPCODE
};

const char *const OPCODE_NAMES[OPCODE_COUNT + 1] = {
#define OPCODE(name, mode, meaning) #name,
#include "compiler/opcodes.def"
#undef OPCODE
    nullptr};
