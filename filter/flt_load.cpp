// fltLoad: the page that the holder's ScanState describes, row by row to the host.
#include "filter/entry_points.h"
#include "gif/decode/page_loader.h"

extern "C" int32_t KERNEL_CALL fltLoad(LoadRequest* request) { return gif::loadPage(*request); }
