// The size of a page's image data once LZW-compressed, measured with the writer's own encoder
// without writing anything: how the optimiser tells which of two ways of writing the same page
// is smaller, and the lossy step how much a choice of pixels saves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes of the compressed data of `indices` (width × height, `bits` per pixel, rows top to
// bottom), exactly as the writer writes them; 0 for an empty page.
size_t encodedSize(const uint8_t* indices, int width, int height, int bits);
size_t encodedSize(const std::vector<uint8_t>& indices, int width, int height, int bits);
