// The test build's service table: the built-in implementations, or a table a test installed.
#if !defined(IMGKERNEL_TESTING)
#error "kernel/service_table.cpp belongs to the test build of the kernel only"
#endif

#include "kernel/service_table.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include "kernel/builtin.h"

namespace {

#define KERNEL_BUILTIN_ENTRY(name, number, Name, field, result, params, args, implementation) \
    implementation,
const KernelServices kBuiltin = {KERNEL_SERVICES(KERNEL_BUILTIN_ENTRY)};
#undef KERNEL_BUILTIN_ENTRY

// Installed tables are copied and the copies are never freed or overwritten: a thread that has
// just read the active table may still call through it after the next installation. Equal
// tables share one copy, so a test that installs the same table many times keeps only one.
struct InstalledTables {
    std::mutex lock;
    std::deque<KernelServices> copies;
};

InstalledTables& installed() {
    static InstalledTables instance;
    return instance;
}

std::atomic<const KernelServices*> gActive{&kBuiltin};

// A table with gaps gets the built-in service in each gap.
KernelServices completed(const KernelServices& table) {
    KernelServices filled = table;
#define KERNEL_FILL_GAP(name, number, Name, field, result, params, args, implementation) \
    if (!filled.field) filled.field = kBuiltin.field;
    KERNEL_SERVICES(KERNEL_FILL_GAP)
#undef KERNEL_FILL_GAP
    return filled;
}

const KernelServices* keptCopy(const KernelServices& table) {
    InstalledTables& all = installed();
    std::lock_guard<std::mutex> guard(all.lock);
    for (const KernelServices& copy : all.copies) {
        if (std::memcmp(&copy, &table, sizeof(table)) == 0) return &copy;
    }
    all.copies.push_back(table);
    return &all.copies.back();
}

}  // namespace

const KernelServices& kernel::activeServices() { return *gActive.load(std::memory_order_acquire); }

extern "C" {

void kernelBuiltinServices(KernelServices* table) {
    if (table) *table = kBuiltin;
}

void kernelInstallServices(const KernelServices* table) {
    const KernelServices* next = &kBuiltin;
    if (table) {
        try {
            next = keptCopy(completed(*table));
        } catch (const std::bad_alloc&) {
            return;  // the table in force stays
        }
    }
    gActive.store(next, std::memory_order_release);
}

}  // extern "C"
