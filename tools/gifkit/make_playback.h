// How an animation that make writes plays and how large it shows: the loop ("once",
// "forever" or a count), the delay from a frame rate, and a box that the frames fit within.
#pragma once

#include <string>

#include "tools/gifkit/command_line.h"
#include "tools/gifkit/dithering.h"
#include "tools/gifkit/make_inputs.h"

// "--loop once|forever|N": `given` tells whether it was given at all; once is no loop
// extension, forever and 0 an endless loop, N that many times.
bool loopOption(const CommandLine& line, bool& given, bool& loop, int& count, std::string& error);

// "--fps N" (1 to 100, decimals allowed) as a delay in whole hundredths of a second; `rounded`
// tells when that is not exactly N frames a second.
bool frameRateOption(const CommandLine& line, bool& given, int& delayCs, bool& rounded,
                     std::string& error);

// "--width W", "--height H": the pages are scaled by one factor, so that the screen is as large
// as fits within the box (either side alone: that side), keeping its aspect.
struct FitBox {
    int width = 0, height = 0;  // 0: not given
    bool given() const { return width > 0 || height > 0; }
};
FitBox fitBoxOf(const CommandLine& line);  // the table has checked the numbers
double fitFactor(const FitBox& box, int screenWidth, int screenHeight);

// What -Q/--quality N (1 to 100) stands for: at most 256·(N/100)² colours (at least 2),
// Floyd-Steinberg dithering of strength (N-50)/50 from 50 up, none below, and lossy compression
// at level 2·(90-N) below 90, none from 90 up.
struct QualityDefaults {
    int colors = 256;
    Dither dither;
    int lossy = 0;
};
QualityDefaults qualityDefaults(int quality);

// A place or a length on the screen once scaled by `factor`; a length is never less than 1.
int scaledPlace(int place, double factor);
int scaledLength(int place, int length, double factor);

// The page scaled by `factor` (a box filter: the average of what each new pixel covers, so
// that whole factors up keep every pixel's colour), its place too.
bool scalePage(InputPage& page, double factor, std::string& error);
