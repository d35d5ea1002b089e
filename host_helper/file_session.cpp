// One open file and the paging protocol around fltInfo: the holder's TargetPage set before
// each call, its CachedPage kept after, the kept state released with the kernel's service.
#include "host_helper/file_session.h"

#include <climits>
#include <new>

extern "C" GIFHOST_API int32_t gifhostOpen(const char* fileName, GifHostFile** file) {
    if (!fileName || !file) return GIFHOST_RESULT_BAD_ARGUMENT;
    *file = nullptr;
    if (!gifhostFilter()) return GIFHOST_RESULT_NO_FILTER;
    GifHostFile* opened = new (std::nothrow) GifHostFile;
    if (!opened) return GIFFLT_RESULT_NO_MEMORY;
    opened->fileName = fileName;
    opened->handle = kernelOpen(fileName, GIFFLT_OPEN_READ_ONLY, GIFFLT_PERMISSION_READ);
    if (opened->handle < 0) {
        delete opened;
        return GIFFLT_RESULT_OPEN_FAILED;
    }
    *file = opened;
    return GIFFLT_RESULT_OK;
}

extern "C" GIFHOST_API void gifhostRelease(GifHostFile* file) {
    if (!file) return;
    kernelFree(file->holder.State);
    file->holder.State = nullptr;
    file->cachedPage = 0;
    file->located = false;
}

extern "C" GIFHOST_API void gifhostClose(GifHostFile* file) {
    if (!file) return;
    gifhostRelease(file);
    kernelClose(file->handle);
    delete file;
}

extern "C" GIFHOST_API int32_t gifhostLocate(GifHostFile* file, int32_t page,
                                             FileInfoRecord* info) {
    if (!file) return GIFHOST_RESULT_BAD_ARGUMENT;
    const GifHostFilter* filter = gifhostFilter();
    if (!filter) return GIFHOST_RESULT_NO_FILTER;
    // The host's record takes the answer straight from the filter, and the helper keeps a copy;
    // without one, the helper's own record takes it, cleared first because the filter only adds
    // flags (a failed call leaves it unread: the file is then not located).
    FileInfoRecord* answer = info;
    if (!answer) {
        file->info = FileInfoRecord{};
        answer = &file->info;
    }
    InfoRequest request{};
    request.FileHandle = file->handle;
    request.Info = answer;
    request.PageNumber = page;
    request.Holder = &file->holder;
    file->holder.CachedPage = file->cachedPage;
    file->holder.TargetPage = page;
    const int32_t result = filter->info(&request);
    if (result != GIFFLT_RESULT_OK) {
        // A failed call has released the kept state itself and written no information.
        file->cachedPage = 0;
        file->located = false;
        return result;
    }
    file->cachedPage = answer->PageNumber;
    if (answer != &file->info) file->info = *answer;
    file->located = true;
    return result;
}

extern "C" GIFHOST_API int32_t gifhostPageCount(GifHostFile* file, int32_t* count) {
    if (!file || !count) return GIFHOST_RESULT_BAD_ARGUMENT;
    if (file->holder.PageCount <= 0) {
        // A page number beyond any file's end walks to the trailer, which counts the pages.
        const int32_t result = gifhostLocate(file, INT_MAX, nullptr);
        if (result != GIFFLT_RESULT_OK) return result;
    }
    *count = file->holder.PageCount;
    return GIFFLT_RESULT_OK;
}

extern "C" GIFHOST_API const FileInfoRecord* gifhostInfo(const GifHostFile* file) {
    return file && file->located ? &file->info : nullptr;
}

extern "C" GIFHOST_API PageStateHolder* gifhostHolder(GifHostFile* file) {
    return file ? &file->holder : nullptr;
}

extern "C" GIFHOST_API int32_t gifhostFileHandle(const GifHostFile* file) {
    return file ? file->handle : -1;
}

extern "C" GIFHOST_API const char* gifhostFileName(const GifHostFile* file) {
    return file ? file->fileName.c_str() : nullptr;
}
