/*
 * Picks a phrase for a filter result and appends the number, so that a code without its own phrase
 * can still be told apart.
 */
#include "tools/gifkit/result_text.h"

#include "filter/results.h"

std::string describeResult(int32_t result) {
    const char* words = nullptr;
    switch (result) {
        case ResultNoMemory: words = "out of memory"; break;
        case ResultWriteFailed: words = "could not write all of the file"; break;
        case ResultReadFailed: words = "the file is cut short or cannot be read"; break;
        case ResultBadFormat: words = "not a GIF file, or its blocks are damaged"; break;
        case ResultOpenFailed: words = "cannot open the file"; break;
        case ResultCreateFailed: words = "cannot create the file"; break;
        case ResultBadBitsPerPixel: words = "more than 8 bits per pixel asked for"; break;
        case ResultDecodeOverflow: words = "the image data is damaged (LZW stack overflow)"; break;
        // Keeps words from staying null, which std::string cannot be built from; a new code gets
        // this general phrase until it has a case.
        default: words = "the filter failed"; break;
    }
    return std::string(words) + " (result " + std::to_string(result) + ")";
}
