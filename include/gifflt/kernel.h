/* The imaging kernel's services that a host of the GIF filter calls itself: opening and
 * closing the file fltInfo reads, releasing what the filter leaves in the host's keeping (the
 * holder's State, the row buffer of a save), and reading a loaded page's palette. They are
 * exported by libimgkernel.so by name and by imgkernel.dll by name and number. C99 and C++. */
#ifndef GIFFLT_KERNEL_H
#define GIFFLT_KERNEL_H

#include <stdint.h>

#include "abi.h"
#include "records.h"

/* Open flags (the C runtime's values, always binary) and permissions for kernelOpen. */
#define GIFFLT_OPEN_READ_ONLY 0x8000
#define GIFFLT_OPEN_READ_WRITE 0x8002
#define GIFFLT_OPEN_CREATE_TRUNCATE 0x8302
#define GIFFLT_PERMISSION_READ 0x100
#define GIFFLT_PERMISSION_WRITE 0x80

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a file: the name as the system takes it (UTF-8 or any bytes on Linux, the ANSI code
 * page on Windows). Returns a handle (0 or more) or a negative value. */
int32_t KERNEL_CALL kernelOpen(const char* name, int32_t flags, int32_t permission);
/* Closes a handle; returns 0, or -1 for a handle not open or written bytes it could not keep. */
int32_t KERNEL_CALL kernelClose(int32_t handle);
/* Releases a block the kernel allocated (the holder's State, a save's row buffer); null is
 * allowed. */
int32_t KERNEL_CALL kernelFree(void* block);
/* Copies up to `count` entries of a palette made by the filter (BitmapRecord.PaletteHandle) and
 * returns the number of entries it holds, or -1 for an unknown handle. */
int32_t KERNEL_CALL kernelPaletteEntries(uint32_t handle, PaletteEntry* entries, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
