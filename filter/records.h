// The records that the imaging kernel passes to the filter by pointer: one definition of the
// layout, the public interface's (include/gifflt/records.h), with every offset checked there.
// Here only the constants under the names the filter's C++ code uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/abi.h"
#include "include/gifflt/records.h"

constexpr int kPaletteEntries = GIFFLT_PALETTE_ENTRIES;
constexpr uint32_t kPaletteIndexForm = GIFFLT_PALETTE_INDEX_FORM;

// FileInfoRecord.Flags bits.
constexpr uint32_t kInfoHasLoop = GIFFLT_INFO_HAS_LOOP;
constexpr uint32_t kInfoGlobalTable = GIFFLT_INFO_GLOBAL_TABLE;
constexpr uint32_t kInfoInterlaced = GIFFLT_INFO_INTERLACED;

// BitmapRecord.Flags bits and row order.
constexpr uint32_t kBitmapTransparent = GIFFLT_BITMAP_TRANSPARENT;
constexpr uint32_t kBitmapUserInput = GIFFLT_BITMAP_USER_INPUT;
constexpr uint32_t kBitmapInterlacedOrder = GIFFLT_BITMAP_INTERLACED_ORDER;
constexpr int32_t kRowOrderBottomUp = GIFFLT_ROW_ORDER_BOTTOM_UP;

// Row flags handed to the RowCallback.
constexpr int32_t kRowAlways = GIFFLT_ROW_ALWAYS;
constexpr int32_t kRowFirst = GIFFLT_ROW_FIRST;
constexpr int32_t kRowLast = GIFFLT_ROW_LAST;

// SaveRequest.Flags bits and the append bit of SaveRequest.Options.
constexpr uint32_t kSaveBackgroundGiven = GIFFLT_SAVE_BACKGROUND_GIVEN;
constexpr uint32_t kSavePaletteGiven = GIFFLT_SAVE_PALETTE_GIVEN;
constexpr uint32_t kSaveInterlaced = GIFFLT_SAVE_INTERLACED;
constexpr uint32_t kSaveLoop = GIFFLT_SAVE_LOOP;
constexpr uint32_t kOptionAppend = GIFFLT_OPTION_APPEND;

constexpr int32_t kCommentKind = GIFFLT_COMMENT_KIND;
