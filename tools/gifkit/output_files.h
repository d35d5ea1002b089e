// Output that appears only when complete: each file is written under a temporary name and takes
// its final name at the end; an existing file is replaced only when asked to.
//
// What a final name may be:
// - a plain name, new or existing: the temporary file lies in the same folder and is renamed;
// - a symbolic link: written through, the temporary file beside the link's final target, so the
//   rename replaces the target and the link stays;
// - something that is not a regular file (a character device such as /dev/stdout, a FIFO) or
//   "-" (standard output): never renamed over; the finished file is copied into it from a
//   temporary regular file in the system's temporary folder.
//
// Every temporary file and every folder created here is recorded, so that an interrupted run
// (SIGINT, SIGTERM, SIGHUP) removes them before it exits with 128 + the signal's number.
#pragma once

#include <string>
#include <vector>

bool pathExists(const std::string& path);

// Whether the file starts with "GIF"; `empty`, when given, tells whether it holds no byte at all.
bool startsWithGifSignature(const std::string& path, bool* empty = nullptr);

// Blocks the three signals in every thread and lets one thread of its own wait for them; a
// closed pipe makes writes fail instead of ending the process. Call once in each copy of this
// code, before any other thread exists: from main for info and extract, from the make-and-edit
// library's entry points for make and edit.
void installInterruptCleanup();

// The folder must exist or be creatable (one level), and be writable. `created` tells whether
// this call made it; a folder made here is removed again by removeFolderIfEmpty or by an
// interruption.
bool prepareFolder(const std::string& folder, std::string& error, bool* created = nullptr);
void removeFolderIfEmpty(const std::string& folder);

// A temporary name for the file that will become `finalPath`, inside a private folder of its
// own (mkdtemp, mode 0700) made where the file lies (see above): the filter opens the name
// again for every page, and no other user can swap what the name leads to inside that folder.
// The name is recorded for removal on interruption until commitFile or removeTemporary. False
// with `error` (the system's reason) when the folder cannot be made.
bool temporaryFileFor(const std::string& finalPath, std::string& temporary, std::string& error);

// Gives the temporary file its final name, or copies it into a device, FIFO or standard output.
// Without `overwrite`, an existing regular final file stays and the call fails (the check and
// the rename are one step: a hard link). The file is flushed to the disk before it takes its
// name, and its folder after, so that a power loss leaves the old file or the new one. A chain
// of links that loops is refused. The temporary file and its folder are gone afterwards.
bool commitFile(const std::string& temporary, const std::string& finalPath, bool overwrite,
                std::string& error, bool syncFolder = true);

// The temporary file's data flushed to the disk ahead of commitFile (which then has nothing
// left to flush): a set of outputs flushes all of them first, so that the renames that follow
// take no time an interruption could fall into.
bool flushTemporary(const std::string& temporary, const std::string& finalPath, std::string& error);
// The folder that `finalPath` names a file in, flushed: once after a set's renames.
void syncFolderOf(const std::string& finalPath);

// A temporary file and its private folder.
void removeTemporary(const std::string& path);
void removeFile(const std::string& path);

// Whether `finalPath` is written by copying into it ("-", a device, a FIFO) rather than renamed.
bool isStreamOutput(const std::string& finalPath);

// The checks on the GIF file that `make` writes, before any work: OUT must not be one of the
// inputs (the same file however named), must not end in ".png", and an existing OUT must be a
// GIF file; those hold even with `overwrite`. Without it, an existing regular OUT is refused.
bool checkGifOutput(const std::string& out, const std::vector<std::string>& inputs, bool overwrite,
                    std::string& error);

// An input file that the filter can read by name, as often as it likes: a regular file is used
// as it is; "-" (standard input) and anything else that is not a regular file (a pipe,
// /dev/stdin) are first copied into a temporary file, recorded like the others.
struct InputFile {
    std::string given;     // as on the command line
    std::string readable;  // the name to read
    bool copied = false;
};
bool openInputFile(const std::string& given, InputFile& input, std::string& error);
void closeInputFile(InputFile& input);

// What the system says about a name that cannot be read as a file, in words: "is a
// directory", "does not exist", ... Empty when it looks readable.
std::string inputProblem(const std::string& path);

// "dir/name.gif" -> "name"; "-" -> "stdin".
std::string fileStem(const std::string& path);
std::string joinPath(const std::string& folder, const std::string& name);
