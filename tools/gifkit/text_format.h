// Small text helpers for the commands' output: JSON strings and shortened comments.
#pragma once

#include <string>

// A JSON string literal; bytes above 0x7F are taken as Latin-1 characters.
std::string jsonString(const std::string& text);

// At most `length` characters, control characters as '.', "..." when cut.
std::string shortened(const std::string& text, size_t length);

// "gifkit: FILE: message" on standard error, one line.
void reportError(const std::string& file, const std::string& message);
void reportUsageError(const std::string& command, const std::string& message);
