/* Result codes of the GIF filter's entry points and their texts. Success is 1; named failures
 * are negative. A value a host callback returns to end a load or a save passes through
 * unchanged, so a host may use its own codes (below -1000, say) to tell its stops apart.
 * C99 and C++. */
#ifndef GIFFLT_RESULTS_H
#define GIFFLT_RESULTS_H

#include <stdint.h>

#define GIFFLT_RESULT_OK 1
#define GIFFLT_RESULT_NO_MEMORY (-1)
#define GIFFLT_RESULT_WRITE_FAILED (-5)
#define GIFFLT_RESULT_READ_FAILED (-7)
#define GIFFLT_RESULT_BAD_FORMAT (-9)
#define GIFFLT_RESULT_OPEN_FAILED (-10)
#define GIFFLT_RESULT_CREATE_FAILED (-14)
#define GIFFLT_RESULT_BAD_BITS_PER_PIXEL (-27)
#define GIFFLT_RESULT_DECODE_OVERFLOW (-77)

/* The text of a result code, or null for a code the filter does not name. */
static inline const char* fltResultText(int32_t result) {
    switch (result) {
        case GIFFLT_RESULT_OK: return "success";
        case GIFFLT_RESULT_NO_MEMORY: return "out of memory";
        case GIFFLT_RESULT_WRITE_FAILED: return "cannot write the file";
        case GIFFLT_RESULT_READ_FAILED:
            return "cannot read the file (it ends early or a read failed)";
        case GIFFLT_RESULT_BAD_FORMAT: return "not a GIF file, or a damaged or unusable one";
        case GIFFLT_RESULT_OPEN_FAILED: return "cannot open the file";
        case GIFFLT_RESULT_CREATE_FAILED:
            return "cannot create the file, or it is in use by another writer";
        case GIFFLT_RESULT_BAD_BITS_PER_PIXEL: return "unsupported number of bits per pixel";
        case GIFFLT_RESULT_DECODE_OVERFLOW:
            return "the image data is damaged (a code out of range)";
        default: return 0;
    }
}

#endif
