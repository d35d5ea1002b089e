// The entry points of libgifkit-make-edit.so. The library holds its own copy of gifkit's code,
// hidden inside it, so the interruption cleanup that sees its temporary files is the one it
// starts here.
#include <new>
#include <stdexcept>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "tools/gifkit/commands.h"
#include "tools/gifkit/output_files.h"
#include "tools/gifkit/text_format.h"

#define GIFKIT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A frame of 480x360 is 691 KB of RGBA, above the C library's largest threshold for giving
// memory its own mapping on a 32-bit system: each frame of make and edit would be mapped,
// faulted in page by page and unmapped again. Frames come from the heap instead, which keeps
// them for reuse. With `oneHeap`, every thread takes them from the one heap: a thread's own
// heap holds at most 1 MB on a 32-bit system, so edit's frames, made and freed on many threads,
// were mapped afresh all the same (a third of the time of a frame enlarged twice).
void keepFramesOffTheMap(bool oneHeap) {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    if (oneHeap) mallopt(M_ARENA_MAX, 1);
#else
    (void)oneHeap;
#endif
}

// No input makes the command abort: memory that runs out fails it in one line.
int runGuarded(int (*command)(int, char**), int argc, char** argv, bool oneHeap) {
    installInterruptCleanup();
    keepFramesOffTheMap(oneHeap);
    try {
        return command(argc, argv);
    } catch (const std::bad_alloc&) {
        reportError("", "out of memory (the pages or the screen are too large)");
    } catch (const std::length_error&) {
        reportError("", "out of memory (the pages or the screen are too large)");
    }
    return kExitFailed;
}

}  // namespace

GIFKIT_EXPORT int gifkitRunMake(int argc, char** argv) {
    return runGuarded(runMake, argc, argv, false);
}

GIFKIT_EXPORT int gifkitRunEdit(int argc, char** argv) {
    return runGuarded(runEdit, argc, argv, true);
}
