// The module entry of the Windows build: the loader's notifications (process and thread attach
// and detach) must all succeed, or the loader would refuse or unload the module.
#include <gtest/gtest.h>

#include "tests/support/filter_module.h"

#if defined(_WIN32)
TEST(DllMain, AcceptsEveryNotification) {
    const FilterModule& module = filterModule();
    ASSERT_NE(module.moduleEntry, nullptr) << "DllMain is not exported at number 1";
    for (uint32_t reason = 0; reason <= 3; ++reason) {
        EXPECT_EQ(module.moduleEntry(nullptr, reason, nullptr), 1) << "reason " << reason;
    }
}
#endif
