// Result codes of the filter in words, for messages that a user can act on.
#pragma once

#include <cstdint>
#include <string>

// "the file is cut short or cannot be read (result -7)" and the like.
std::string describeResult(int32_t result);
