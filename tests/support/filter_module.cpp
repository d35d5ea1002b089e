/*
 * Loads the filter as a shared library and collects its entry points in a table of function
 * pointers, so tests call it across the same boundary as a host.
 */
#include "tests/support/filter_module.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

FilterModule loadModule() {
    // Starts with null pointers, so dllMain stays null where it is not looked up.
    FilterModule module{};
#if defined(_WIN32)
    HMODULE handle = LoadLibraryA("gifflt.dll");
    if (!handle) {
        std::fprintf(stderr, "cannot load gifflt.dll (error %lu)\n", GetLastError());
        std::abort();
    }
    // MAKEINTRESOURCEA turns the number into an ordinal lookup in place of a name.
    auto byNumber = [&](int number) {
        return reinterpret_cast<void*>(GetProcAddress(handle, MAKEINTRESOURCEA(number)));
    };
    module.dllMain = reinterpret_cast<decltype(module.dllMain)>(byNumber(1));
    module.info = reinterpret_cast<decltype(module.info)>(byNumber(100));
    module.load = reinterpret_cast<decltype(module.load)>(byNumber(101));
    module.save = reinterpret_cast<decltype(module.save)>(byNumber(102));
    module.comment = reinterpret_cast<decltype(module.comment)>(byNumber(103));
#else
    // RTLD_NOW resolves undefined symbols here, so a missing one stops the load and not a later
    // call.
    void* handle = dlopen(GIFFLT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "cannot load %s: %s\n", GIFFLT_MODULE_PATH, dlerror());
        std::abort();
    }
    module.info = reinterpret_cast<decltype(module.info)>(dlsym(handle, "fltInfo"));
    module.load = reinterpret_cast<decltype(module.load)>(dlsym(handle, "fltLoad"));
    module.save = reinterpret_cast<decltype(module.save)>(dlsym(handle, "fltSave"));
    module.comment = reinterpret_cast<decltype(module.comment)>(dlsym(handle, "fltComment"));
#endif
    return module;
}

}  // namespace

const FilterModule& filterModule() {
    // Runs the loader on the first call only, even with several threads.
    static const FilterModule module = loadModule();
    return module;
}
