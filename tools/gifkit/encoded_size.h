// The size of a page's image data once LZW-compressed, measured with giflib's encoder: how
// the optimiser tells which of two ways of writing the same page is smaller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes of the compressed data of `indices` (width × height, `bits` per pixel); 0 on failure.
size_t encodedSize(const std::vector<uint8_t>& indices, int width, int height, int bits);
