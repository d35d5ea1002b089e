/*
 * Finds the folder of the running program through /proc, builds module paths from it, and passes
 * on the host helper's filter or its error.
 */
#include "tools/gifkit/filter_module.h"

#include <limits.h>
#include <unistd.h>

std::string executableFolder() {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return ".";
    std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    // "/usr/bin/gifkit" gives "/usr/bin"; "/gifkit" keeps its slash and gives "/".
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string toolModulePath(const char* fileName, const char* installedFolder) {
    const std::string folder = executableFolder();
    const std::string beside = folder + "/" + fileName;
    if (access(beside.c_str(), F_OK) == 0) return beside;
    return folder + "/" + installedFolder + "/" + fileName;
}

const FilterEntryPoints* filterEntryPoints(std::string* error) {
    const GifHostFilter* filter = gifhostFilter();
    if (!filter && error) *error = gifhostFilterError();
    return filter;
}
