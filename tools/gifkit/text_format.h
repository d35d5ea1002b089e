// Small text helpers for the commands' output: UTF-8 text from a GIF's bytes, JSON strings and
// shortened comments.
#pragma once

#include <string>

// GIF comments carry no declared encoding: text that is valid UTF-8 stays as it is, any other
// is read as Latin-1, each byte one character.
std::string utf8Text(const std::string& bytes);

// A JSON string literal of utf8Text(text): control characters escaped, the rest as UTF-8.
std::string jsonString(const std::string& text);

// At most `length` characters of utf8Text(text), control characters as '.', "..." when cut.
std::string shortened(const std::string& text, size_t length);

// "gifkit: FILE: message" on standard error, one line.
void reportError(const std::string& file, const std::string& message);

// How much a command says besides its errors: -q leaves out warnings and the progress bar, -v
// adds a line for each output written. Set once, before any work starts.
enum class Verbosity { Quiet, Normal, Verbose };
void setVerbosity(Verbosity verbosity);
Verbosity verbosity();
// "gifkit: FILE: warning: message", unless quiet.
void reportWarning(const std::string& file, const std::string& message);
// "gifkit: FILE: message", only when verbose.
void reportDone(const std::string& file, const std::string& message);
void reportUsageError(const std::string& command, const std::string& message);
