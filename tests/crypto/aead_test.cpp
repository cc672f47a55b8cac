// AES-256-GCM against the published vectors of the GCM paper (test cases 13 to 16,
// the AES-256 ones), and what opening refuses: any changed byte of ciphertext, tag, nonce or
// additional data, and another key.
#include "crypto/Aead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Hex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

template <std::size_t N> void Fill(std::uint8_t (&out)[N], const std::vector<std::uint8_t>& in) {
    ASSERT_EQ(in.size(), N);
    for (std::size_t i = 0; i < N; ++i)
        out[i] = in[i];
}

const char kKey15[] = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
const char kPlain15[] = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                        "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
const char kCipher15[] = "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                         "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";

struct Vector {
    const char* name;
    std::string key, nonce, aad, plain, cipher, tag;
};

const Vector kVectors[] = {
    {"13", std::string(64, '0'), std::string(24, '0'), "", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"14", std::string(64, '0'), std::string(24, '0'), "", std::string(32, '0'),
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"15", kKey15, "cafebabefacedbaddecaf888", "", kPlain15, kCipher15,
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"16", kKey15, "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     std::string(kPlain15, 120), std::string(kCipher15, 120), "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(Aead, GcmSpecificationVectors) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.name);
        std::uint8_t key[AEAD_KEY_SIZE], nonce[AEAD_NONCE_SIZE], tag[AEAD_TAG_SIZE];
        Fill(key, Hex(v.key));
        Fill(nonce, Hex(v.nonce));
        const std::vector<std::uint8_t> aad = Hex(v.aad), plain = Hex(v.plain);
        CAead aead;
        ASSERT_EQ(aead.SetKey(key), CRYPTO_OK);
        std::vector<std::uint8_t> out(plain.size());
        ASSERT_EQ(
            aead.Seal(nonce, aad.data(), aad.size(), plain.data(), plain.size(), out.data(), tag),
            CRYPTO_OK);
        EXPECT_EQ(out, Hex(v.cipher));
        EXPECT_EQ(std::vector<std::uint8_t>(tag, tag + AEAD_TAG_SIZE), Hex(v.tag));
        // Opened in place, the ciphertext gives the plaintext back.
        ASSERT_EQ(aead.Open(nonce, aad.data(), aad.size(), out.data(), out.size(), out.data(), tag),
                  CRYPTO_OK);
        EXPECT_EQ(out, plain);
    }
}

TEST(Aead, AnyChangeFailsTheTag) {
    std::uint8_t key[AEAD_KEY_SIZE], nonce[AEAD_NONCE_SIZE], tag[AEAD_TAG_SIZE];
    Fill(key, Hex(kKey15));
    Fill(nonce, Hex("cafebabefacedbaddecaf888"));
    const std::vector<std::uint8_t> aad = Hex("feedfacedeadbeef"), plain = Hex(kPlain15);
    CAead aead;
    ASSERT_EQ(aead.SetKey(key), CRYPTO_OK);
    std::vector<std::uint8_t> sealed(plain.size());
    ASSERT_EQ(
        aead.Seal(nonce, aad.data(), aad.size(), plain.data(), plain.size(), sealed.data(), tag),
        CRYPTO_OK);
    enum Part { Cipher, Tag, Nonce, Aad };
    struct Case {
        Part part;
        std::size_t index;
    } const cases[] = {{Cipher, 0}, {Cipher, 31}, {Cipher, 63}, {Tag, 0}, {Tag, 15},
                       {Nonce, 0},  {Nonce, 11},  {Aad, 0},     {Aad, 7}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> body = sealed, extra = aad;
        std::uint8_t t[AEAD_TAG_SIZE], n[AEAD_NONCE_SIZE];
        std::copy(tag, tag + AEAD_TAG_SIZE, t);
        std::copy(nonce, nonce + AEAD_NONCE_SIZE, n);
        (c.part == Cipher  ? body[c.index]
         : c.part == Tag   ? t[c.index]
         : c.part == Nonce ? n[c.index]
                           : extra[c.index]) ^= 0x01;
        std::vector<std::uint8_t> out(body.size(), 0xee);
        EXPECT_EQ(aead.Open(n, extra.data(), extra.size(), body.data(), body.size(), out.data(), t),
                  CRYPTO_AUTH)
            << c.part << " " << c.index;
        // Nothing of the plaintext is handed out.
        EXPECT_EQ(out, std::vector<std::uint8_t>(out.size(), 0)) << c.part << " " << c.index;
    }
    // Dropping the additional data, or another key, fails too.
    std::vector<std::uint8_t> out(sealed.size());
    EXPECT_EQ(aead.Open(nonce, nullptr, 0, sealed.data(), sealed.size(), out.data(), tag),
              CRYPTO_AUTH);
    key[0] ^= 1;
    CAead other;
    ASSERT_EQ(other.SetKey(key), CRYPTO_OK);
    EXPECT_EQ(
        other.Open(nonce, aad.data(), aad.size(), sealed.data(), sealed.size(), out.data(), tag),
        CRYPTO_AUTH);
    // A key set anew replaces the old one for both directions.
    ASSERT_EQ(aead.SetKey(key), CRYPTO_OK);
    EXPECT_EQ(
        aead.Open(nonce, aad.data(), aad.size(), sealed.data(), sealed.size(), out.data(), tag),
        CRYPTO_AUTH);
}

// Checking a tag without deciphering gives Open's verdict: the published vectors without
// additional data, and messages of every length class (empty, under a block, on a block
// boundary, one past it, a full chunk of 64 KiB) sealed and then changed in one byte.
TEST(Aead, CheckWithoutDecipheringAgreesWithOpen) {
    for (const Vector& v : kVectors) {
        if (!v.aad.empty())
            continue;
        SCOPED_TRACE(v.name);
        std::uint8_t key[AEAD_KEY_SIZE], nonce[AEAD_NONCE_SIZE], tag[AEAD_TAG_SIZE];
        Fill(key, Hex(v.key));
        Fill(nonce, Hex(v.nonce));
        Fill(tag, Hex(v.tag));
        const std::vector<std::uint8_t> cipher = Hex(v.cipher);
        CAead aead;
        ASSERT_EQ(aead.SetKey(key), CRYPTO_OK);
        EXPECT_EQ(aead.Check(nonce, cipher.data(), cipher.size(), tag), CRYPTO_OK);
        tag[15] ^= 0x80;
        EXPECT_EQ(aead.Check(nonce, cipher.data(), cipher.size(), tag), CRYPTO_AUTH);
    }
    std::uint8_t key[AEAD_KEY_SIZE], nonce[AEAD_NONCE_SIZE];
    Fill(key, Hex(kKey15));
    Fill(nonce, Hex("cafebabefacedbaddecaf888"));
    CAead aead;
    ASSERT_EQ(aead.SetKey(key), CRYPTO_OK);
    for (const std::size_t n : {0u, 1u, 15u, 16u, 17u, 65535u, 65536u}) {
        SCOPED_TRACE(n);
        std::vector<std::uint8_t> plain(n), sealed(n);
        for (std::size_t i = 0; i < n; ++i)
            plain[i] = static_cast<std::uint8_t>(i * 131 + 7);
        std::uint8_t tag[AEAD_TAG_SIZE];
        ASSERT_EQ(aead.Seal(nonce, nullptr, 0, plain.data(), n, sealed.data(), tag), CRYPTO_OK);
        EXPECT_EQ(aead.Check(nonce, sealed.data(), n, tag), CRYPTO_OK);
        if (n > 0) {
            sealed[n / 2] ^= 0x01;
            EXPECT_EQ(aead.Check(nonce, sealed.data(), n, tag), CRYPTO_AUTH);
            sealed[n / 2] ^= 0x01;
        }
        std::uint8_t other[AEAD_NONCE_SIZE];
        std::copy(nonce, nonce + AEAD_NONCE_SIZE, other);
        other[11] ^= 1; // the last-chunk flag of a sealed message
        EXPECT_EQ(aead.Check(other, sealed.data(), n, tag), CRYPTO_AUTH);
    }
    // The hash key follows the key: a message of the new key checks, one of the old does not.
    std::vector<std::uint8_t> plain(100, 3), sealed(100);
    std::uint8_t tag[AEAD_TAG_SIZE];
    ASSERT_EQ(aead.Seal(nonce, nullptr, 0, plain.data(), 100, sealed.data(), tag), CRYPTO_OK);
    key[0] ^= 1;
    ASSERT_EQ(aead.SetKey(key), CRYPTO_OK);
    EXPECT_EQ(aead.Check(nonce, sealed.data(), 100, tag), CRYPTO_AUTH);
    ASSERT_EQ(aead.Seal(nonce, nullptr, 0, plain.data(), 100, sealed.data(), tag), CRYPTO_OK);
    EXPECT_EQ(aead.Check(nonce, sealed.data(), 100, tag), CRYPTO_OK);
}

TEST(Aead, UnkeyedRefuses) {
    CAead aead;
    std::uint8_t nonce[AEAD_NONCE_SIZE] = {}, tag[AEAD_TAG_SIZE] = {}, byte = 0;
    EXPECT_EQ(aead.Seal(nonce, nullptr, 0, &byte, 1, &byte, tag), CRYPTO_FAILED);
    EXPECT_EQ(aead.Open(nonce, nullptr, 0, &byte, 1, &byte, tag), CRYPTO_FAILED);
    EXPECT_EQ(aead.Check(nonce, &byte, 1, tag), CRYPTO_FAILED);
}

} // namespace
