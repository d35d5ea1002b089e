// Output that appears only when complete: each file is written under a temporary name in the
// folder of its final name and takes the final name at the end; an existing file is replaced
// only when asked to.
#pragma once

#include <string>
#include <vector>

bool pathExists(const std::string& path);

// The folder must exist or be creatable (one level), and be writable.
bool prepareFolder(const std::string& folder, std::string& error);

// ".NAME.tmp-PID-N" beside the final name.
std::string temporaryNameFor(const std::string& finalPath);

// Gives the temporary file its final name. Without `overwrite`, an existing final file stays
// and the call fails (the check and the rename are one step: a hard link).
bool commitFile(const std::string& temporary, const std::string& finalPath, bool overwrite, std::string& error);

void removeFile(const std::string& path);

// "dir/name.gif" -> "name".
std::string fileStem(const std::string& path);
std::string joinPath(const std::string& folder, const std::string& name);
