// The shipped kernel is closed: it exports every service and host extra, and nothing that
// would let code in a host's process replace a service. Loaded into a namespace of its own,
// apart from the test build the test program runs on.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "kernel/kernel_testing.h"
#include "tests/support/save_host.h"
#include "tests/support/test_files.h"

namespace {

std::vector<std::string> listedNames() {
    std::vector<std::string> names;
#define LISTED_NAME(name, number, Name, field, result, params, args, implementation) \
    names.push_back(#name);
    KERNEL_SERVICES(LISTED_NAME)
    KERNEL_HOST_EXTRAS(LISTED_NAME)
#undef LISTED_NAME
    return names;
}

const char* const kTestOnlyNames[] = {"kernelBuiltinServices", "kernelInstallServices"};

TEST(ShippedKernel, ExportsTheServicesAndExtrasButNoTestControl) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer does not run in a second namespace of libraries";
#endif
    void* shipped = dlmopen(LM_ID_NEWLM, IMGKERNEL_SHIPPED_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(shipped, nullptr) << dlerror();
    for (const std::string& name : listedNames()) {
        EXPECT_NE(dlsym(shipped, name.c_str()), nullptr) << name;
    }
    for (const char* name : kTestOnlyNames) { EXPECT_EQ(dlsym(shipped, name), nullptr) << name; }
    dlclose(shipped);
}

TEST(ShippedKernel, UnloadingGivesBackEveryDescriptorItKept) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer does not run in a second namespace of libraries";
#endif
    TempFile file(noiseIndices(3000, 8, 1), ".bin");
    const int before = openDescriptors();
    void* shipped = dlmopen(LM_ID_NEWLM, IMGKERNEL_SHIPPED_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(shipped, nullptr) << dlerror();
    using Open = int32_t (*)(const char*, int32_t, int32_t);
    using Close = int32_t (*)(int32_t);
    const auto open = reinterpret_cast<Open>(dlsym(shipped, "kernelOpen"));
    const auto close = reinterpret_cast<Close>(dlsym(shipped, "kernelClose"));
    ASSERT_TRUE(open && close);
    for (int round = 0; round < 3; ++round) {
        const int32_t handle = open(file.name(), kOpenReadOnly, kPermissionRead);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(close(handle), 0);
    }
    EXPECT_EQ(openDescriptors(), before + 1) << "one descriptor kept for the next open";
    dlclose(shipped);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(ShippedKernel, TheTestBuildHasTheControlTheShippedOneLacks) {
    for (const char* name : kTestOnlyNames) {
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    }
    // The program runs on the test build, not on the shipped module.
    Dl_info where{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&kernelInstallServices), &where), 0);
    EXPECT_NE(std::string(where.dli_fname).find("/test-bin/"), std::string::npos)
        << where.dli_fname;
}

}  // namespace
