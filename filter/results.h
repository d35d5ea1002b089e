// Result codes of the filter. Success is 1; named failures are negative. Values returned by
// host callbacks pass through unchanged.
#pragma once

#include <cstdint>

constexpr int32_t ResultOk = 1;
constexpr int32_t ResultNoMemory = -1;
constexpr int32_t ResultWriteFailed = -5;
constexpr int32_t ResultReadFailed = -7;
constexpr int32_t ResultBadFormat = -9;
constexpr int32_t ResultOpenFailed = -10;
constexpr int32_t ResultCreateFailed = -14;
constexpr int32_t ResultBadBitsPerPixel = -27;
constexpr int32_t ResultDecodeOverflow = -77;
