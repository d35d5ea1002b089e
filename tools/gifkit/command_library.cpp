#include "tools/gifkit/command_library.h"

#include <dlfcn.h>

#include <cstdlib>

#include "tools/gifkit/filter_module.h"

CommandEntry makeEditCommand(const char* entryName, std::string* error) {
    const std::string path = toolModulePath("libgifkit-make-edit.so", GIFKIT_MODULE_FOLDER);
    // The quantiser's OpenMP threads sleep between its short parallel loops instead of spinning,
    // which would take the cores from make's own threads; read once, as the runtime loads with
    // the library. A policy the user set is kept.
    setenv("OMP_WAIT_POLICY", "passive", 0);
    // Never closed: the command's threads and the OpenMP runtime live until the process exits.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        // The loader's reason names the file.
        *error =
            std::string("cannot load the library of make and edit: ") + (why ? why : path.c_str());
        return nullptr;
    }
    void* entry = dlsym(handle, entryName);
    if (!entry) {
        *error = path + " lacks the command " + entryName;
        return nullptr;
    }
    return reinterpret_cast<CommandEntry>(entry);
}
