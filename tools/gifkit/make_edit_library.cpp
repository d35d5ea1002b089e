// The entry points of libgifkit-make-edit.so. The library holds its own copy of gifkit's code,
// hidden inside it, so the interruption cleanup that sees its temporary files is the one it
// starts here.
#include "tools/gifkit/commands.h"
#include "tools/gifkit/output_files.h"

#define GIFKIT_EXPORT extern "C" __attribute__((visibility("default")))

GIFKIT_EXPORT int gifkitRunMake(int argc, char** argv) {
    installInterruptCleanup();
    return runMake(argc, argv);
}

GIFKIT_EXPORT int gifkitRunEdit(int argc, char** argv) {
    installInterruptCleanup();
    return runEdit(argc, argv);
}
