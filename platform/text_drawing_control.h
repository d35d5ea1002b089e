// What tests may ask of the text-drawing stand-in beyond the drawing operations themselves:
// make the next creations fail, as a system out of resources would, and count the objects that
// are still alive. Only the test build of the stand-in has them (gifplatform_testing, compiled
// with TEXT_DRAWING_TESTING); the filter module links the one without.
#pragma once

#if !defined(TEXT_DRAWING_TESTING)
#error \
    "platform/text_drawing_control.h is for the test build of the stand-in: link gifplatform_testing"
#endif

enum class DrawingCreation { Bitmap, Font };

// The next `times` calls of CreateBitmap or CreateFontA, from any thread, give nothing.
void textDrawingFailNext(DrawingCreation creation, int times = 1);

// Surfaces, fonts and contexts created and not yet deleted.
int textDrawingLiveObjects();

// The font file the glyphs come from.
const char* textDrawingFontPath();
