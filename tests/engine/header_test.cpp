// Password digest, content key and the header check, against OpenSSL as an independent
// reference.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ArcTestUtil.h"
#include "engine/Archive.h"
#include "engine/KeyConfig.h"
#include "stream/FaultInjector.h"

namespace {

using arctest::Bytes;

// AES-128-ECB of the zero-padded first 16 password bytes under the first 16 key-derivation
// key bytes.
Bytes ReferenceKey(const std::string& password) {
    unsigned char block[16] = {};
    std::memcpy(block, password.data(), std::min<std::size_t>(password.size(), 16));
    Bytes out(32);
    int len = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(1, EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, KeyDerivationKey(), nullptr));
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(1, EVP_EncryptUpdate(ctx, out.data(), &len, block, 16));
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(16, len);
    out.resize(16);
    return out;
}

Bytes ReferenceDigest(const std::string& password) {
    Bytes out(16);
    unsigned int len = 0;
    EVP_Digest(password.data(), password.size(), out.data(), &len, EVP_md5(), nullptr);
    return out;
}

Bytes Key(const std::string& password) {
    Bytes key(16);
    DeriveContentKey(password.c_str(), key.data());
    return key;
}

Bytes Digest(const std::string& password) {
    Bytes digest(16);
    PasswordDigest(password.c_str(), digest.data());
    return digest;
}

// A 32-byte header as an archive file holds it.
Bytes Header(std::int32_t version, const std::string& password, std::int32_t cipherType) {
    Bytes header(32, 0);
    arctest::PutLE32(header, 0, version);
    const Bytes digest = ReferenceDigest(password);
    std::copy(digest.begin(), digest.end(), header.begin() + 4);
    arctest::PutLE32(header, 20, cipherType);
    return header;
}

TEST(ContentKey, MatchesAesOfThePaddedPassword) {
    for (const std::string password :
         {"", "a", "secret12", "exactly16bytes!!", "a password longer than sixteen bytes"}) {
        SCOPED_TRACE(password);
        EXPECT_EQ(ReferenceKey(password), Key(password));
    }
}

TEST(ContentKey, UsesOnlyTheFirstSixteenBytesWhileTheDigestUsesAll) {
    const std::string a = "0123456789abcdefTAIL-ONE";
    const std::string b = "0123456789abcdefTAIL-TWO";
    EXPECT_EQ(Key(a), Key(b));
    EXPECT_EQ(Key(a), Key("0123456789abcdef"));
    EXPECT_NE(Digest(a), Digest(b));
}

TEST(PasswordDigest, IsMd5OfEveryByte) {
    for (const std::string password : {"", "secret12", "0123456789abcdef-and-more"}) {
        SCOPED_TRACE(password);
        EXPECT_EQ(ReferenceDigest(password), Digest(password));
    }
}

class ReadHeaderTest : public ::testing::Test {
protected:
    std::string Write(const Bytes& bytes) {
        testutil::WriteAll(m_path, bytes);
        return m_path;
    }
    bool Read(const std::string& password = arctest::kPassword) {
        return ReadHeader(m_path.c_str(), password.c_str(), m_header, m_key);
    }

    testutil::TempDir m_dir;
    std::string m_path = m_dir / "a.tzr";
    ArcHeader m_header;
    std::uint8_t m_key[16] = {};
};

TEST_F(ReadHeaderTest, AcceptedHeaderFillsTheOutputs) {
    Bytes file = Header(1, arctest::kPassword, CIPHER_AES128);
    file.resize(48, 0xEE);
    Write(file);
    ASSERT_TRUE(Read());
    EXPECT_EQ(1, m_header.nVersion);
    EXPECT_EQ(CIPHER_AES128, m_header.nCipherType);
    EXPECT_EQ(ReferenceDigest(arctest::kPassword), Bytes(m_header.digest, m_header.digest + 16));
    EXPECT_EQ(ReferenceKey(arctest::kPassword), Bytes(m_key, m_key + 16));
}

TEST_F(ReadHeaderTest, NoFileOrShortFileIsRefused) {
    EXPECT_FALSE(Read()) << "no file";
    const Bytes header = Header(1, arctest::kPassword, CIPHER_SCRAMBLE);
    for (std::size_t length : {0u, 3u, 4u, 19u, 20u, 23u}) {
        SCOPED_TRACE(length);
        Write(Bytes(header.begin(), header.begin() + length));
        EXPECT_FALSE(Read());
    }
    Write(Bytes(header.begin(), header.begin() + 24));
    EXPECT_TRUE(Read()) << "24 bytes reach the cipher type";
}

TEST_F(ReadHeaderTest, VersionsAboveOneAreRefused) {
    struct Case {
        std::int32_t version;
        bool accepted;
    };
    for (const Case c : {Case{1, true}, Case{0, true}, Case{-1, true}, Case{INT32_MIN, true},
                         Case{2, false}, Case{INT32_MAX, false}}) {
        SCOPED_TRACE(c.version);
        Write(Header(c.version, arctest::kPassword, CIPHER_SCRAMBLE));
        EXPECT_EQ(c.accepted, Read());
        if (c.accepted) {
            EXPECT_EQ(c.version, m_header.nVersion);
        }
    }
}

TEST_F(ReadHeaderTest, UnknownCipherTypePasses) {
    Write(Header(1, arctest::kPassword, 3));
    ASSERT_TRUE(Read());
    EXPECT_EQ(3, m_header.nCipherType);
}

TEST_F(ReadHeaderTest, WrongPasswordIsRefusedBeforeTheCipherTypeIsRead) {
    Write(Header(1, arctest::kPassword, CIPHER_AES128));
    // Version and digest are two reads of the handle; the second fills its read-ahead window,
    // which holds the cipher type too, so the right password reads nothing more.
    fault::Reset();
    EXPECT_FALSE(Read("wrong pass"));
    EXPECT_EQ(2, fault::Count(FaultKind::Read));
    fault::Reset();
    EXPECT_TRUE(Read());
    EXPECT_EQ(2, fault::Count(FaultKind::Read));
}

TEST_F(ReadHeaderTest, DigestDifferingInAnyByteIsRefused) {
    for (std::size_t index : {4u, 12u, 19u}) {
        SCOPED_TRACE(index);
        Bytes header = Header(1, arctest::kPassword, CIPHER_AES128);
        header[index] ^= 0x01;
        Write(header);
        EXPECT_FALSE(Read());
    }
}

TEST_F(ReadHeaderTest, LongPasswordNeedsEveryByte) {
    const std::string password = "0123456789abcdef-the-rest-counts";
    Write(Header(1, password, CIPHER_AES128));
    EXPECT_FALSE(Read("0123456789abcdef"));
    EXPECT_FALSE(Read("0123456789abcdef-the-rest-count"));
    ASSERT_TRUE(Read(password));
    EXPECT_EQ(ReferenceKey(password), Bytes(m_key, m_key + 16));
}

TEST_F(ReadHeaderTest, LeavesNoDescriptorOpen) {
    const int before = testutil::OpenDescriptorCount();
    Write(Header(1, arctest::kPassword, CIPHER_AES128));
    EXPECT_TRUE(Read());
    EXPECT_FALSE(Read("wrong pass"));
    Write(Header(2, arctest::kPassword, CIPHER_AES128));
    EXPECT_FALSE(Read());
    Write(Bytes(22, 0));
    EXPECT_FALSE(Read());
    EXPECT_EQ(before, testutil::OpenDescriptorCount());
}

} // namespace
