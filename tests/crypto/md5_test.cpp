// MD5: the RFC 1321 test suite, agreement with OpenSSL over messages fed in random pieces,
// the bit count across its word boundary, and the clearing of the context.
#include "crypto/Md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Hex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    char buf[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof(buf), "%02x", p[i]);
        s += buf;
    }
    return s;
}

Bytes ReferenceMd5(const Bytes& msg) {
    Bytes digest(16);
    unsigned int len = 0;
    if (EVP_Digest(msg.data(), msg.size(), digest.data(), &len, EVP_md5(), nullptr) != 1 ||
        len != 16)
        ADD_FAILURE() << "OpenSSL reference failed";
    return digest;
}

// Feeds msg in pieces of random sizes, empty pieces included.
Bytes DigestInPieces(const Bytes& msg, std::mt19937& rng, std::size_t maxPiece) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    std::size_t pos = 0;
    while (pos < msg.size()) {
        const std::size_t piece =
            std::min(msg.size() - pos, static_cast<std::size_t>(rng() % (maxPiece + 1)));
        MD5Update(&ctx, msg.data() + pos, static_cast<std::uint32_t>(piece));
        pos += piece;
    }
    Bytes digest(16);
    MD5Final(digest.data(), &ctx);
    return digest;
}

TEST(Md5, Rfc1321TestSuite) {
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        std::uint8_t digest[16];
        DigestText(c.text, digest);
        EXPECT_EQ(Hex(digest, 16), c.digest) << '"' << c.text << '"';
    }
}

// Every length up to 200 bytes crosses the padding limits (55/56, 63/64, 119/120/121), each
// message fed whole and in random pieces.
TEST(Md5, AgreesWithOpenSslAcrossPaddingLimits) {
    std::mt19937 rng(1321);
    for (std::size_t len = 0; len <= 200; ++len) {
        SCOPED_TRACE("length " + std::to_string(len));
        Bytes msg(len);
        for (auto& b : msg)
            b = static_cast<std::uint8_t>(rng());
        const Bytes expected = ReferenceMd5(msg);
        EXPECT_EQ(DigestInPieces(msg, rng, len), expected); // often whole, or nearly
        for (std::size_t maxPiece : {1, 7, 64, 65})
            EXPECT_EQ(DigestInPieces(msg, rng, maxPiece), expected);
    }
}

TEST(Md5, AgreesWithOpenSslOnLongRandomMessages) {
    std::mt19937 rng(4242);
    for (int k = 0; k < 30; ++k) {
        Bytes msg(1000 + rng() % 70000);
        for (auto& b : msg)
            b = static_cast<std::uint8_t>(rng());
        EXPECT_EQ(DigestInPieces(msg, rng, 1 + rng() % 9000), ReferenceMd5(msg))
            << "length " << msg.size();
    }
}

// The bit count is 64 bits wide: a wrap of the low word carries into the high word, and the
// final length block carries both.
TEST(Md5, BitCountCarriesIntoHighWord) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    ctx.count[0] = 0xfffffe00u; // 2^32 - 512 bits so far, a whole number of blocks
    Bytes data(100, 0x61);
    MD5Update(&ctx, data.data(), static_cast<std::uint32_t>(data.size()));
    EXPECT_EQ(ctx.count[0], 0x120u);
    EXPECT_EQ(ctx.count[1], 1u);

    // The high word reaches the length field: losing it changes the digest.
    MD5_CTX lost = ctx;
    lost.count[1] = 0;
    std::uint8_t withCarry[16], withoutCarry[16];
    MD5Final(withCarry, &ctx);
    MD5Final(withoutCarry, &lost);
    EXPECT_NE(Hex(withCarry, 16), Hex(withoutCarry, 16));
}

TEST(Md5, FinalClearsTheContext) {
    for (std::size_t len : {0, 10, 64, 100}) {
        MD5_CTX ctx;
        MD5Init(&ctx);
        Bytes data(len, 0x7e);
        MD5Update(&ctx, data.data(), static_cast<std::uint32_t>(len));
        std::uint8_t digest[16];
        MD5Final(digest, &ctx);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ctx);
        EXPECT_EQ(Bytes(bytes, bytes + sizeof(ctx)), Bytes(sizeof(ctx), 0)) << "length " << len;
    }
}

// The transform on its own: one block from the initial state is the digest of a message whose
// padding fills exactly that block.
TEST(Md5, TransformOfOnePaddedBlock) {
    std::uint8_t block[64] = {'a', 'b', 'c', 0x80};
    block[56] = 24; // bit length, little-endian
    std::uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    MD5Transform(state, block);
    std::uint8_t digest[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[i * 4 + j] = static_cast<std::uint8_t>(state[i] >> (8 * j));
    EXPECT_EQ(Hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
}

} // namespace
