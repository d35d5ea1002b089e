// The text of every result a helper call returns: the helper's own, then the filter's.
#include "gifhost.h"

extern "C" GIFHOST_API const char* gifhostResultText(int32_t result) {
    switch (result) {
        case GIFHOST_RESULT_NO_FILTER: return "the filter module cannot be loaded";
        case GIFHOST_RESULT_BAD_ARGUMENT: return "a missing or unusable argument";
        case GIFHOST_RESULT_BAD_ROW: return "the filter handed over a row outside the page";
        default: break;
    }
    const char* text = fltResultText(result);
    return text ? text : "unknown result";
}
