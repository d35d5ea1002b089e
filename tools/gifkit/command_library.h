// make and edit live in a library of their own (libgifkit-make-edit.so, see toolModulePath),
// with libimagequant, OpenMP, pixman and giflib: info and extract, which need none of them,
// start without loading them.
#pragma once

#include <string>

using CommandEntry = int (*)(int argc, char** argv);

// The command `entryName` of the make-and-edit library, loaded once per process. On failure
// returns null and fills `error` in words.
CommandEntry makeEditCommand(const char* entryName, std::string* error);
