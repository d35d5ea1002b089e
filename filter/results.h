// Result codes of the filter, as its C++ code names them; the values are the public
// interface's (include/gifflt/results.h). Success is 1; named failures are negative. Values
// returned by host callbacks pass through unchanged.
#pragma once

#include <cstdint>

#include "include/gifflt/results.h"

constexpr int32_t ResultOk = GIFFLT_RESULT_OK;
constexpr int32_t ResultNoMemory = GIFFLT_RESULT_NO_MEMORY;
constexpr int32_t ResultWriteFailed = GIFFLT_RESULT_WRITE_FAILED;
constexpr int32_t ResultReadFailed = GIFFLT_RESULT_READ_FAILED;
constexpr int32_t ResultBadFormat = GIFFLT_RESULT_BAD_FORMAT;
constexpr int32_t ResultOpenFailed = GIFFLT_RESULT_OPEN_FAILED;
constexpr int32_t ResultCreateFailed = GIFFLT_RESULT_CREATE_FAILED;
constexpr int32_t ResultBadBitsPerPixel = GIFFLT_RESULT_BAD_BITS_PER_PIXEL;
constexpr int32_t ResultDecodeOverflow = GIFFLT_RESULT_DECODE_OVERFLOW;
