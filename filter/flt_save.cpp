// fltSave: the kernel's request to write a bitmap as a GIF page.
#include "filter/entry_points.h"
#include "gif/write/gif_writer.h"

extern "C" int32_t KERNEL_CALL fltSave(SaveRequest* request) { return gif::savePage(*request); }
