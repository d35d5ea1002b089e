// The five reading operations every walk over a GIF file is built from. Each reads from the
// handle's current position through the kernel and returns a result code.
#pragma once

#include <cstdint>

#include "filter/records.h"
#include "gif/read/gif_format.h"

namespace gif {

// Header and logical screen descriptor from offset 0: the "GIF" signature is checked, the
// version is not.
int32_t readHeader(int32_t handle, uint8_t header[kHeaderBytes]);

// Colour table of size field s into entries 0 .. 2^(s+1)-1; a short read leaves it unchanged.
int32_t readColorTable(int32_t handle, int sizeField, PaletteEntry* palette);

// One of 0x21, 0x2C, 0x3B; any other byte is consumed and refused.
int32_t readIntroducer(int32_t handle, uint8_t* introducer);

// A block whose count byte must be exactly `size`, then its bytes.
int32_t readSizedBlock(int32_t handle, int size, uint8_t* destination);

// A chain of sub-blocks up to and including its terminator. With `data` the bytes are collected
// into one kernel block that the caller then owns (null when the chain is empty); without it
// they are skipped with seeks. `length`, when given, receives the total.
int32_t readSubBlocks(int32_t handle, uint8_t** data, uint32_t* length);

// Palette entries from red, green, blue triples.
void convertTriples(const uint8_t* triples, int count, PaletteEntry* palette);

// The handle's position from the start of the file.
int32_t currentOffset(int32_t handle);

}  // namespace gif
