// The characters of the OEM code page 437, the character set of the console fonts that text
// pages are drawn in.
#pragma once

#include <cstdint>

// The Unicode code point a byte stands for; 0x00 is a blank (code point 0), the other control
// bytes are the code page's graphic symbols.
uint32_t codePage437ToUnicode(uint8_t byte);
