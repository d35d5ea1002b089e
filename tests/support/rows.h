// Rows as the filter hands them over and takes them in: palette indices packed most significant
// bit first, fields running across bytes at depths 1 to 7, one byte per pixel otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of one handed-over row of `width` pixels at `bits` per pixel, without padding.
size_t packedRowBytes(int32_t width, int32_t bits);

// Bytes of one stored row in a host's bitmap: rounded up to 4 bytes.
int32_t storedRowBytes(int32_t width, int32_t bits);

// Pixel x of a packed row.
uint8_t pixelOf(const uint8_t* row, int32_t bits, int32_t x);

// Sets pixel x of a packed row to the low `bits` of value; the row's other pixels stay.
void setPixel(uint8_t* row, int32_t bits, int32_t x, uint32_t value);
