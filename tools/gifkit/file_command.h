// The start that gifkit's commands share.
#pragma once

#include <string>

#include "tools/gifkit/command_line.h"
#include "tools/gifkit/option_table.h"

// Parses the options by the command's table, answers --help with the help made from it, sets
// the verbosity and reads -j. Returns -1 when the command goes on, else the exit status it ends
// with.
int startCommand(const CommandSpec& command, int argc, char** argv, CommandLine& line,
                 int& threads);

// startCommand, and at least one file.
int startFileCommand(const CommandSpec& command, int argc, char** argv, CommandLine& line,
                     int& threads);
