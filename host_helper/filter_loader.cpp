// Finds and loads the filter module once per process: the file beside the helper library
// itself, unless the host named another first. Linux finds the entry points by name, Windows by
// their fixed numbers.
#include <atomic>
#include <mutex>
#include <string>

#include "gifhost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// State shared by the four exported functions. A table can come from loadInto or from the host
// through gifhostUseEntryPoints; whichever comes first sets attempted, which closes the choice for
// the rest of the process. Apart from ready, the fields are read and written only with lock held.
struct LoaderState {
    std::mutex lock;
    // The loaded entry points, published once: every call of the helper asks for them, so
    // after the first load they are read without taking the lock.
    std::atomic<const GifHostFilter*> ready{nullptr};
    std::string requestedPath;  // empty: beside the helper
    // Set before the load and not cleared on failure, so a failed load is not retried.
    bool attempted = false;
    bool loaded = false;
    GifHostFilter filter{};
    std::string error;
};

LoaderState& loaderState() {
    // Built on first use, and by one thread only even if several arrive together. It lives until
    // the process exits, so pointers to its filter stay usable.
    static LoaderState state;
    return state;
}

#if defined(_WIN32)

// The length of -1 makes the count include the terminator: "a.dll" yields 6, and the resize trims
// the string back to 5 characters. A failed conversion yields an empty string.
std::wstring widen(const std::string& text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(length > 0 ? static_cast<size_t>(length) : 1u, L'\0');
    if (length > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], length);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

std::wstring besideHelper() {
    HMODULE self = nullptr;
    // Finds the module that contains this function's address, so the result is the helper and not
    // the host program. The reference count is left alone, so there is no handle to free.
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&gifhostFilter), &self);
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(self, path, sizeof path / sizeof path[0]);
    std::wstring folder(path, length);
    const size_t slash = folder.find_last_of(L"\\/");
    folder = slash == std::wstring::npos ? L"." : folder.substr(0, slash);
    return folder + L"\\" + widen(GIFFLT_MODULE_NAME);
}

void loadInto(LoaderState& state) {
    const std::wstring path =
        state.requestedPath.empty() ? besideHelper() : widen(state.requestedPath);
    // The module's own folder is searched for its imports (the kernel), as for the helper.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        state.error =
            "cannot load the filter module (error " + std::to_string(GetLastError()) + ")";
        return;
    }
    // An export number travels in the name argument as a small integer. A number that is not
    // exported gives null, which gifhostFilter checks for afterwards.
    auto byNumber = [&](int number) {
        return reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(number)));
    };
    GifHostFilter& filter = state.filter;
    filter.moduleEntry =
        reinterpret_cast<FltModuleEntryFunction>(byNumber(GIFFLT_ORDINAL_DLL_MAIN));
    filter.info = reinterpret_cast<FltInfoFunction>(byNumber(GIFFLT_ORDINAL_INFO));
    filter.load = reinterpret_cast<FltLoadFunction>(byNumber(GIFFLT_ORDINAL_LOAD));
    filter.save = reinterpret_cast<FltSaveFunction>(byNumber(GIFFLT_ORDINAL_SAVE));
    filter.comment = reinterpret_cast<FltCommentFunction>(byNumber(GIFFLT_ORDINAL_COMMENT));
}

#else

std::string besideHelper() {
    Dl_info self{};
    std::string folder = ".";
    // If the lookup fails, the folder stays "." and the module is sought in the current directory.
    if (dladdr(reinterpret_cast<void*>(&gifhostFilter), &self) && self.dli_fname) {
        folder = self.dli_fname;
        const size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? "." : folder.substr(0, slash == 0 ? 1 : slash);
    }
    return folder + "/" + GIFFLT_MODULE_NAME;
}

void loadInto(LoaderState& state) {
    const std::string path = state.requestedPath.empty() ? besideHelper() : state.requestedPath;
    // RTLD_NOW resolves every function reference here, so an unresolved one fails the load instead
    // of a later call. The handle is not kept: nothing here unloads the module, and its entry
    // points stay valid.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // Reading dlerror also clears it, so it is called once and its result kept.
        const char* why = dlerror();
        state.error =
            "cannot load the filter module " + path + ": " + (why ? why : "unknown error");
        return;
    }
    GifHostFilter& filter = state.filter;
    filter.info = reinterpret_cast<FltInfoFunction>(dlsym(module, "fltInfo"));
    filter.load = reinterpret_cast<FltLoadFunction>(dlsym(module, "fltLoad"));
    filter.save = reinterpret_cast<FltSaveFunction>(dlsym(module, "fltSave"));
    filter.comment = reinterpret_cast<FltCommentFunction>(dlsym(module, "fltComment"));
}

#endif

}  // namespace

extern "C" GIFHOST_API const GifHostFilter* gifhostFilter(void) {
    LoaderState& state = loaderState();
    // The acquire pairs with the release stores below: a thread that sees the pointer also sees
    // the filled table behind it.
    if (const GifHostFilter* loaded = state.ready.load(std::memory_order_acquire)) return loaded;
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.attempted) {
        state.attempted = true;
        loadInto(state);
        const GifHostFilter& filter = state.filter;
        // A load error is kept rather than overwritten. moduleEntry is not checked, since the
        // Linux loader leaves it null.
        if (state.error.empty() && !(filter.info && filter.load && filter.save && filter.comment))
            state.error = "the filter module lacks one of its four entry points";
        state.loaded = state.error.empty();
        if (state.loaded) state.ready.store(&state.filter, std::memory_order_release);
    }
    return state.loaded ? &state.filter : nullptr;
}

// Does not start a load; the text is empty until one has failed.
extern "C" GIFHOST_API const char* gifhostFilterError(void) {
    LoaderState& state = loaderState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.error.c_str();
}

extern "C" GIFHOST_API int32_t gifhostUseFilter(const char* path) {
    LoaderState& state = loaderState();
    std::lock_guard<std::mutex> guard(state.lock);
    // Once a load was tried or a table supplied, a new path could have no effect, so it is
    // refused.
    if (!path || state.attempted) return GIFHOST_RESULT_BAD_ARGUMENT;
    state.requestedPath = path;
    return GIFFLT_RESULT_OK;
}

extern "C" GIFHOST_API int32_t gifhostUseEntryPoints(const GifHostFilter* entryPoints) {
    LoaderState& state = loaderState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!entryPoints || state.attempted || !entryPoints->info || !entryPoints->load ||
        !entryPoints->save || !entryPoints->comment)
        return GIFHOST_RESULT_BAD_ARGUMENT;
    // The table is copied, so the host's struct need not outlive the call, though the functions it
    // points to must.
    state.filter = *entryPoints;
    state.attempted = true;
    state.loaded = true;
    state.ready.store(&state.filter, std::memory_order_release);
    return GIFFLT_RESULT_OK;
}
