// A walked page's graphic control block, unpacked from its four bytes (packed fields, delay low
// byte first, transparent index): every field, the reserved bits left out of the disposal, and
// a page without the block taking the defaults whatever its bytes hold.
#include <gtest/gtest.h>

#include <vector>

#include "tools/gifkit/stream_walk.h"

namespace {

TEST(GifkitPageControl, UnpacksEveryFieldOfTheBlock) {
    struct Case {
        bool hasControl;
        uint8_t bytes[4];
        bool transparent, userInput;
        int disposal, delayCs, transparentIndex;
    };
    const std::vector<Case> cases = {
        {true, {0x0D, 0x2C, 0x01, 0x05}, true, false, 3, 300, 5},
        {true, {0x06, 0x0A, 0x00, 0xFF}, false, true, 1, 10, 255},
        {true, {0x08, 0xFF, 0xFF, 0x00}, false, false, 2, 65535, 0},
        {true, {0xE0, 0x00, 0x00, 0x00}, false, false, 0, 0, 0},   // reserved bits only
        {true, {0xFF, 0x00, 0x01, 0x07}, true, true, 7, 256, 7},   // every bit of the field
        {false, {0x0D, 0x2C, 0x01, 0x05}, false, false, 0, 0, 0},  // no block: the defaults
    };
    for (const Case& c : cases) {
        StreamWalk::PageHead head;
        head.hasControl = c.hasControl;
        std::copy(c.bytes, c.bytes + 4, head.control);
        const PageControl control = controlOf(head);
        SCOPED_TRACE(testing::Message() << "packed 0x" << std::hex << int{c.bytes[0]}
                                        << (c.hasControl ? "" : " without the block"));
        EXPECT_EQ(control.transparent, c.transparent);
        EXPECT_EQ(control.userInput, c.userInput);
        EXPECT_EQ(disposalCode(control.disposal), c.disposal);
        EXPECT_EQ(control.delayCs, c.delayCs);
        EXPECT_EQ(control.transparentIndex, c.transparentIndex);
    }
}

}  // namespace
