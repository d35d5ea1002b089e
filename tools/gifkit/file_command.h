// The start that gifkit's commands share.
#pragma once

#include <set>
#include <string>

#include "tools/gifkit/command_line.h"

// Parses the options (the flags include --help, -h, -q, --quiet, -v and --verbose), answers
// --help with `usage`, sets the verbosity and reads -j. Returns -1 when the command goes on, else the exit status it ends with.
int startCommand(const char* command, const char* usage, int argc, char** argv,
                 const std::set<std::string>& valueOptions,
                 const std::set<std::string>& flagOptions, CommandLine& line, int& threads);

// startCommand, and at least one file.
int startFileCommand(const char* command, const char* usage, int argc, char** argv,
                     const std::set<std::string>& valueOptions,
                     const std::set<std::string>& flagOptions, CommandLine& line, int& threads);
