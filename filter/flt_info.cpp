// fltInfo: locate page N of the open file and describe it to the host.
#include "filter/entry_points.h"
#include "gif/read/page_scanner.h"

extern "C" int32_t KERNEL_CALL fltInfo(InfoRequest* request) { return gif::locatePage(*request); }
