/* The GIF filter's four entry points. A host loads the module at run time (libgifflt.so by name,
 * gifflt.dll by number: DllMain at 1, the entry points at 100 to 103) or links against it.
 * C99 and C++. */
#ifndef GIFFLT_ENTRY_POINTS_H
#define GIFFLT_ENTRY_POINTS_H

#include <stdint.h>

#include "abi.h"
#include "records.h"

/* Windows export numbers of gifflt.dll. */
#define GIFFLT_ORDINAL_DLL_MAIN 1
#define GIFFLT_ORDINAL_INFO 100
#define GIFFLT_ORDINAL_LOAD 101
#define GIFFLT_ORDINAL_SAVE 102
#define GIFFLT_ORDINAL_COMMENT 103

/* The file name of the module on this system. */
#if defined(_WIN32)
#define GIFFLT_MODULE_NAME "gifflt.dll"
#else
#define GIFFLT_MODULE_NAME "libgifflt.so"
#endif

/* Only the filter module itself defines GIFFLT_BUILDING_FILTER, which exports the entry points
 * from the Linux module (the Windows module exports them through its .def file). */
#if defined(GIFFLT_BUILDING_FILTER) && !defined(_WIN32)
#define GIFFLT_ENTRY __attribute__((visibility("default")))
#else
#define GIFFLT_ENTRY
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Locates a page and describes the file and the page. */
GIFFLT_ENTRY int32_t KERNEL_CALL fltInfo(InfoRequest* request);
/* Loads the located page, handing each row to the request's callback. */
GIFFLT_ENTRY int32_t KERNEL_CALL fltLoad(LoadRequest* request);
/* Writes a page to a new file or appends it to a GIF file. */
GIFFLT_ENTRY int32_t KERNEL_CALL fltSave(SaveRequest* request);
/* Returns the length of the comment that belongs to a page and copies what fits. */
GIFFLT_ENTRY int32_t KERNEL_CALL fltComment(CommentRequest* request);

/* The entry points as a host finds them in the loaded module. */
typedef int32_t(KERNEL_CALL* FltInfoFunction)(InfoRequest* request);
typedef int32_t(KERNEL_CALL* FltLoadFunction)(LoadRequest* request);
typedef int32_t(KERNEL_CALL* FltSaveFunction)(SaveRequest* request);
typedef int32_t(KERNEL_CALL* FltCommentFunction)(CommentRequest* request);

#ifdef __cplusplus
}
#endif

#endif
