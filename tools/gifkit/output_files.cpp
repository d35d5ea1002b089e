#include "tools/gifkit/output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

bool pathExists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

bool prepareFolder(const std::string& folder, std::string& error) {
    struct stat status;
    if (stat(folder.c_str(), &status) != 0) {
        if (mkdir(folder.c_str(), 0777) != 0) {
            error = "cannot create the output folder " + folder + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    if (!S_ISDIR(status.st_mode)) {
        error = "the output folder " + folder + " is not a folder";
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        error = "the output folder " + folder + " is not writable: " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string temporaryNameFor(const std::string& finalPath) {
    static std::atomic<unsigned> counter{0};
    const size_t slash = finalPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    return folder + "." + name + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

bool commitFile(const std::string& temporary, const std::string& finalPath, bool overwrite, std::string& error) {
    if (overwrite) {
        if (std::rename(temporary.c_str(), finalPath.c_str()) == 0) return true;
        error = "cannot rename to " + finalPath + ": " + std::strerror(errno);
    } else if (link(temporary.c_str(), finalPath.c_str()) == 0) {
        unlink(temporary.c_str());
        return true;
    } else if (errno == EEXIST) {
        error = finalPath + " exists already (use --force to replace it)";
    } else {
        error = "cannot create " + finalPath + ": " + std::strerror(errno);
    }
    unlink(temporary.c_str());
    return false;
}

void removeFile(const std::string& path) { unlink(path.c_str()); }

std::string fileStem(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder == ".") return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}
