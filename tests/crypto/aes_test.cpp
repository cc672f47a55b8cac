// CAes on both paths: the FIPS-197 example vectors, agreement with OpenSSL on random keys and
// blocks, multi-block calls, and the key schedule; the bitsliced code's S-box and its form for
// processors without a byte shuffle.
#include "crypto/Aes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crypto/AesSliced.h"

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Path = CAes::Path;

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes Random(std::mt19937& rng, std::size_t n) {
    Bytes v(n);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(rng());
    return v;
}

int KeyBytes(int mode) {
    return mode == 0 ? 16 : mode == 1 ? 24 : 32;
}

// AES in ECB mode without padding, from OpenSSL.
Bytes ReferenceEcb(int mode, const std::uint8_t* key, const std::uint8_t* in, std::size_t len,
                   bool encrypt) {
    const EVP_CIPHER* cipher = mode == 0   ? EVP_aes_128_ecb()
                               : mode == 1 ? EVP_aes_192_ecb()
                                           : EVP_aes_256_ecb();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    Bytes out(len);
    int outLen = 0;
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &outLen, in, static_cast<int>(len)) != 1 ||
        static_cast<std::size_t>(outLen) != len) {
        ADD_FAILURE() << "OpenSSL reference failed";
        return {};
    }
    return out;
}

std::string PathName(const testing::TestParamInfo<Path>& info) {
    return info.param == Path::Portable ? "Portable" : "Hardware";
}

// Every test runs once per path; the hardware runs are skipped on processors without the
// instructions, and each run checks that the path asked for is the one in use.
class AesPathTest : public testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (GetParam() == Path::Hardware && !CAes::HardwareAvailable())
            GTEST_SKIP() << "the processor has no AES instructions";
    }
    void ExpectPath(const CAes& aes) const {
        EXPECT_EQ(aes.UsesHardware(), GetParam() == Path::Hardware);
    }
};

INSTANTIATE_TEST_SUITE_P(Paths, AesPathTest, testing::Values(Path::Portable, Path::Hardware),
                         PathName);

struct AppendixC {
    int mode;
    int rounds;
    const char* ciphertext;
};

// FIPS-197 Appendix C: key 00 01 02 ..., plaintext 00 11 22 ... ff. Modes other than 0 and 1
// are all AES-256.
const AppendixC kAppendixC[] = {
    {0, 10, "69c4e0d86a7b0430d8cdb78070b4c55a"},  {1, 12, "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {2, 14, "8ea2b7ca516745bfeafc49904b496089"},  {3, 14, "8ea2b7ca516745bfeafc49904b496089"},
    {-1, 14, "8ea2b7ca516745bfeafc49904b496089"},
};

TEST_P(AesPathTest, AppendixCVectors) {
    std::uint8_t key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<std::uint8_t>(i);
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");

    for (const AppendixC& v : kAppendixC) {
        SCOPED_TRACE("mode " + std::to_string(v.mode));
        const Bytes cipher = FromHex(v.ciphertext);
        CAes aes(v.mode, key, GetParam());
        ExpectPath(aes);
        EXPECT_EQ(aes.GetRounds(), v.rounds);

        Bytes out(16);
        aes.Encrypt(plain.data(), out.data());
        EXPECT_EQ(out, cipher);
        aes.Decrypt(cipher.data(), out.data());
        EXPECT_EQ(out, plain);

        Bytes inPlace = plain;
        aes.Encrypt(inPlace.data(), inPlace.data());
        EXPECT_EQ(inPlace, cipher);
        aes.Decrypt(inPlace.data(), inPlace.data());
        EXPECT_EQ(inPlace, plain);

        aes.EncryptBlocks(plain.data(), out.data(), 1);
        EXPECT_EQ(out, cipher);
        aes.DecryptBlocks(cipher.data(), out.data(), 1);
        EXPECT_EQ(out, plain);
    }
}

// The last schedule word of the FIPS-197 Appendix A expansions, in the standard's byte order.
TEST_P(AesPathTest, ScheduleMatchesAppendixA) {
    struct Case {
        int mode;
        const char* key;
        const char* lastWord;
    };
    const Case cases[] = {
        {0, "2b7e151628aed2a6abf7158809cf4f3c", "b6630ca6"},
        {1, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "01002202"},
        {2, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "706c631e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        const Bytes key = FromHex(c.key);
        CAes aes(c.mode, key.data(), GetParam());
        const std::uint8_t* schedule = aes.GetSchedule();
        EXPECT_EQ(0, std::memcmp(schedule, key.data(), key.size()));
        const std::size_t bytes = static_cast<std::size_t>(aes.GetRounds() + 1) * 16;
        EXPECT_EQ(Bytes(schedule + bytes - 4, schedule + bytes), FromHex(c.lastWord));
    }
}

TEST_P(AesPathTest, AgreesWithOpenSslOnRandomKeysAndBlocks) {
    std::mt19937 rng(0x5eed1234u + static_cast<unsigned>(GetParam()));
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        for (int k = 0; k < 1000; ++k) {
            const Bytes key = Random(rng, static_cast<std::size_t>(KeyBytes(mode)));
            CAes aes(mode, key.data(), GetParam());
            ExpectPath(aes);
            // Several blocks per key: nothing may carry over from one block to the next.
            for (int b = 0; b < 3; ++b) {
                const Bytes block = Random(rng, 16);
                Bytes out(16);
                aes.Encrypt(block.data(), out.data());
                ASSERT_EQ(out, ReferenceEcb(mode, key.data(), block.data(), 16, true));
                aes.Decrypt(block.data(), out.data());
                ASSERT_EQ(out, ReferenceEcb(mode, key.data(), block.data(), 16, false));
            }
        }
    }
}

// Block counts around the eight-block batches, buffers off 16-byte alignment, in place and
// out of place; guard bytes around the output catch writes past the last block.
TEST_P(AesPathTest, BlocksAgreeWithOpenSsl) {
    std::mt19937 rng(0xb10c5u + static_cast<unsigned>(GetParam()));
    const std::uint8_t kGuard = 0xa5;
    for (int mode = 0; mode < 3; ++mode) {
        for (std::size_t n = 1; n <= 20; ++n) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", blocks " + std::to_string(n));
            const std::size_t len = n * 16;
            const Bytes key = Random(rng, static_cast<std::size_t>(KeyBytes(mode)));
            CAes aes(mode, key.data(), GetParam());
            const Bytes plain = Random(rng, len);
            const Bytes expected = ReferenceEcb(mode, key.data(), plain.data(), len, true);

            // Out of place, output at an odd offset.
            Bytes out(len + 2, kGuard);
            aes.EncryptBlocks(plain.data(), out.data() + 1, n);
            EXPECT_EQ(Bytes(out.begin() + 1, out.end() - 1), expected);
            EXPECT_EQ(out.front(), kGuard);
            EXPECT_EQ(out.back(), kGuard);

            Bytes back(len + 2, kGuard);
            aes.DecryptBlocks(out.data() + 1, back.data() + 1, n);
            EXPECT_EQ(Bytes(back.begin() + 1, back.end() - 1), plain);
            EXPECT_EQ(back.front(), kGuard);
            EXPECT_EQ(back.back(), kGuard);

            // In place, input at an odd offset.
            Bytes buf(len + 2, kGuard);
            std::memcpy(buf.data() + 1, plain.data(), len);
            aes.EncryptBlocks(buf.data() + 1, buf.data() + 1, n);
            EXPECT_EQ(Bytes(buf.begin() + 1, buf.end() - 1), expected);
            aes.DecryptBlocks(buf.data() + 1, buf.data() + 1, n);
            EXPECT_EQ(Bytes(buf.begin() + 1, buf.end() - 1), plain);
            EXPECT_EQ(buf.front(), kGuard);
            EXPECT_EQ(buf.back(), kGuard);
        }
    }
}

TEST_P(AesPathTest, ZeroBlocksTouchNothing) {
    const std::uint8_t key[16] = {1};
    CAes aes(0, key, GetParam());
    Bytes buf(16, 0x5a);
    aes.EncryptBlocks(buf.data(), buf.data(), 0);
    aes.DecryptBlocks(buf.data(), buf.data(), 0);
    EXPECT_EQ(buf, Bytes(16, 0x5a));
}

// Only the first Nk * 4 bytes of the key buffer count. The short key lives in a heap buffer of
// exactly that size so that a read past it shows under AddressSanitizer.
TEST_P(AesPathTest, TakesOnlyTheKeyBytesOfItsMode) {
    std::mt19937 rng(77);
    for (int mode : {0, 1, 2, 3, -1}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::size_t keyLen = static_cast<std::size_t>(KeyBytes(mode));
        const Bytes longKey = Random(rng, 48);
        auto exact = std::make_unique<std::uint8_t[]>(keyLen);
        std::memcpy(exact.get(), longKey.data(), keyLen);

        CAes fromLong(mode, longKey.data(), GetParam());
        CAes fromExact(mode, exact.get(), GetParam());
        EXPECT_EQ(0, std::memcmp(fromLong.GetSchedule(), fromExact.GetSchedule(), 240));

        const Bytes block = Random(rng, 16);
        Bytes a(16), b(16);
        fromLong.Encrypt(block.data(), a.data());
        fromExact.Encrypt(block.data(), b.data());
        EXPECT_EQ(a, b);
    }
}

// Both paths expand the key into the same bytes.
TEST(AesSchedule, SameOnBothPaths) {
    if (!CAes::HardwareAvailable())
        GTEST_SKIP() << "the processor has no AES instructions";
    std::mt19937 rng(9);
    for (int mode = 0; mode < 3; ++mode) {
        const Bytes key = Random(rng, 32);
        CAes portable(mode, key.data(), Path::Portable);
        CAes hardware(mode, key.data(), Path::Hardware);
        EXPECT_EQ(0, std::memcmp(portable.GetSchedule(), hardware.GetSchedule(), 240));
    }
}

// Long runs of random data under random keys, the lengths off the eight-block batches: the
// portable path, the instruction path and OpenSSL give the same bytes both ways.
TEST(AesPaths, AgreeOnRandomRuns) {
    std::mt19937 rng(0x7a11u);
    const bool hardware = CAes::HardwareAvailable();
    for (int mode = 0; mode < 3; ++mode) {
        for (int k = 0; k < 20; ++k) {
            const std::size_t n = 1 + rng() % 300;
            SCOPED_TRACE("mode " + std::to_string(mode) + ", blocks " + std::to_string(n));
            const Bytes key = Random(rng, static_cast<std::size_t>(KeyBytes(mode)));
            const Bytes data = Random(rng, n * 16);
            const Bytes enc = ReferenceEcb(mode, key.data(), data.data(), n * 16, true);
            const Bytes dec = ReferenceEcb(mode, key.data(), data.data(), n * 16, false);

            CAes portable(mode, key.data(), Path::Portable);
            ASSERT_FALSE(portable.UsesHardware());
            Bytes out(n * 16);
            portable.EncryptBlocks(data.data(), out.data(), n);
            ASSERT_EQ(out, enc);
            portable.DecryptBlocks(data.data(), out.data(), n);
            ASSERT_EQ(out, dec);
            if (hardware) {
                CAes instructions(mode, key.data(), Path::Hardware);
                instructions.EncryptBlocks(data.data(), out.data(), n);
                ASSERT_EQ(out, enc);
                instructions.DecryptBlocks(data.data(), out.data(), n);
                ASSERT_EQ(out, dec);
            }
        }
    }
}

// The bitsliced form that runs where the processor has no byte shuffle (chosen at run time,
// so not otherwise reached on most test machines), on the portable path's round keys.
TEST(AesSliced, GenericFormAgreesWithOpenSsl) {
    std::mt19937 rng(0x9e71u);
    for (int mode = 0; mode < 3; ++mode) {
        for (std::size_t n : {1u, 7u, 8u, 9u, 16u, 61u}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", blocks " + std::to_string(n));
            const Bytes key = Random(rng, static_cast<std::size_t>(KeyBytes(mode)));
            const CAes aes(mode, key.data(), Path::Portable);
            alignas(16) std::uint8_t sliced[kAesSlicedKeyBytes];
            AesSlicedMakeKeys(aes.GetSchedule(), aes.GetRounds(), sliced);
            const Bytes data = Random(rng, n * 16);
            Bytes out(n * 16);
            AesSlicedGenericEncrypt(sliced, aes.GetRounds(), data.data(), out.data(), n);
            EXPECT_EQ(out, ReferenceEcb(mode, key.data(), data.data(), n * 16, true));
            AesSlicedGenericDecrypt(sliced, aes.GetRounds(), data.data(), out.data(), n);
            EXPECT_EQ(out, ReferenceEcb(mode, key.data(), data.data(), n * 16, false));
        }
    }
}

// The S-box circuit and the inverse S-box circuit on every byte, against the S-box's
// definition: the inverse in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1 (0 to 0), then the affine
// map with the constant 0x63.
TEST(AesSliced, CircuitsAreTheSBoxAndItsInverseOnEveryByte) {
    auto multiply = [](unsigned a, unsigned b) {
        unsigned p = 0;
        for (int i = 0; i < 8; ++i, b >>= 1) {
            if (b & 1)
                p ^= a;
            a = (a << 1) ^ ((a & 0x80) ? 0x11b : 0);
        }
        return p;
    };
    for (unsigned x = 0; x < 256; ++x) {
        unsigned inverse = 0;
        for (unsigned y = 1; y < 256 && x != 0; ++y)
            if (multiply(x, y) == 1)
                inverse = y;
        unsigned s = 0x63;
        for (int i = 0; i < 8; ++i) {
            const unsigned bit =
                ((inverse >> i) ^ (inverse >> ((i + 4) % 8)) ^ (inverse >> ((i + 5) % 8)) ^
                 (inverse >> ((i + 6) % 8)) ^ (inverse >> ((i + 7) % 8))) &
                1;
            s ^= bit << i;
        }
        // The same byte in all four places, and its neighbours beside it.
        std::uint8_t word[4] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x + 1),
                                static_cast<std::uint8_t>(x + 2), static_cast<std::uint8_t>(x)};
        AesSubWord(word);
        ASSERT_EQ(word[0], s) << "byte " << x;
        ASSERT_EQ(word[3], s) << "byte " << x;
        std::uint8_t back[4] = {static_cast<std::uint8_t>(s), word[1], word[2],
                                static_cast<std::uint8_t>(s)};
        AesInvSubWord(back);
        ASSERT_EQ(back[0], x) << "byte " << x;
        ASSERT_EQ(back[3], x) << "byte " << x;
        ASSERT_EQ(back[1], static_cast<std::uint8_t>(x + 1)) << "byte " << x;
        ASSERT_EQ(back[2], static_cast<std::uint8_t>(x + 2)) << "byte " << x;
    }
}

TEST(AesPathChoice, AutoUsesTheInstructionsWhenPresent) {
    const std::uint8_t key[16] = {};
    EXPECT_EQ(CAes(0, key).UsesHardware(), CAes::HardwareAvailable());
    EXPECT_EQ(CAes(0, key, Path::Hardware).UsesHardware(), CAes::HardwareAvailable());
    EXPECT_FALSE(CAes(0, key, Path::Portable).UsesHardware());
}

} // namespace
