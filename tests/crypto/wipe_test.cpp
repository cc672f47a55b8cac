// SecureWipe clears what it is given and nothing else; ConstantTimeEqual compares every byte.
#include "crypto/Wipe.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SecureWipe, ClearsExactlyTheRange) {
    for (std::size_t len : {0, 1, 15, 16, 33}) {
        std::vector<std::uint8_t> buf(len + 2, 0xcc);
        SecureWipe(buf.data() + 1, len);
        EXPECT_EQ(buf.front(), 0xcc);
        EXPECT_EQ(buf.back(), 0xcc);
        EXPECT_EQ(std::vector<std::uint8_t>(buf.begin() + 1, buf.end() - 1),
                  std::vector<std::uint8_t>(len, 0));
    }
}

TEST(ConstantTimeEqual, ComparesEveryByte) {
    const std::uint8_t a[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Case {
        int flip;        // index of the byte changed in the copy, or -1
        std::size_t len; // bytes compared
        bool equal;
    };
    const Case cases[] = {
        {-1, 16, true}, {0, 16, false}, {15, 16, false},
        {7, 16, false}, {15, 15, true}, // a difference past the compared length does not count
        {0, 0, true},
    };
    for (const Case& c : cases) {
        std::uint8_t b[16];
        for (int i = 0; i < 16; ++i)
            b[i] = a[i];
        if (c.flip >= 0)
            b[c.flip] ^= 0x80;
        EXPECT_EQ(ConstantTimeEqual(a, b, c.len), c.equal) << "flip " << c.flip << " len " << c.len;
    }
}

} // namespace
