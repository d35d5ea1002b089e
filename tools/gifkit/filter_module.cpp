#include "tools/gifkit/filter_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>

namespace {

struct LoadedModule {
    FilterEntryPoints entries{};
    bool loaded = false;
    std::string error;
};

LoadedModule loadModule() {
    LoadedModule module;
    const std::string path = toolModulePath("libgifflt.so", GIFKIT_FILTER_FOLDER);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        module.error =
            "cannot load the filter module " + path + ": " + (why ? why : "unknown error");
        return module;
    }
    auto find = [&](const char* name) { return dlsym(handle, name); };
    module.entries.info = reinterpret_cast<decltype(module.entries.info)>(find("fltInfo"));
    module.entries.load = reinterpret_cast<decltype(module.entries.load)>(find("fltLoad"));
    module.entries.save = reinterpret_cast<decltype(module.entries.save)>(find("fltSave"));
    module.entries.comment = reinterpret_cast<decltype(module.entries.comment)>(find("fltComment"));
    std::string missing;
    if (!module.entries.info) missing += " fltInfo";
    if (!module.entries.load) missing += " fltLoad";
    if (!module.entries.save) missing += " fltSave";
    if (!module.entries.comment) missing += " fltComment";
    if (!missing.empty()) {
        module.error = "the filter module " + path + " lacks the entry points" + missing;
        return module;
    }
    module.loaded = true;
    return module;
}

}  // namespace

std::string executableFolder() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return ".";
    std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string toolModulePath(const char* fileName, const char* installedFolder) {
    const std::string folder = executableFolder();
    const std::string beside = folder + "/" + fileName;
    if (access(beside.c_str(), F_OK) == 0) return beside;
    return folder + "/" + installedFolder + "/" + fileName;
}

const FilterEntryPoints* filterEntryPoints(std::string* error) {
    static const LoadedModule module = loadModule();
    if (!module.loaded) {
        if (error) *error = module.error;
        return nullptr;
    }
    return &module.entries;
}
