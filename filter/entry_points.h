// The four operations the imaging kernel calls. Their visibility comes from these declarations,
// which every definition includes.
#pragma once

#include <cstdint>

#include "filter/records.h"

extern "C" {
FILTER_EXPORT int32_t KERNEL_CALL fltInfo(InfoRequest* request);
FILTER_EXPORT int32_t KERNEL_CALL fltLoad(LoadRequest* request);
FILTER_EXPORT int32_t KERNEL_CALL fltSave(SaveRequest* request);
FILTER_EXPORT int32_t KERNEL_CALL fltComment(CommentRequest* request);
}
