// Password digest, content key and the header check, against OpenSSL as an independent
// reference.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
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
    // Writes the header followed by the rest of an archive that holds nothing.
    void WriteArchive(Bytes header) {
        header.resize(ARC_EMPTY_LENGTH, 0);
        Write(header);
    }
    int Read(const std::string& password = arctest::kPassword) {
        CRawFile file;
        if (file.Open(m_path.c_str(), OPEN_READ) != 0)
            return AR_OPEN_MISSING;
        return ReadHeader(file, password.c_str(), m_header, m_key);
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
    ASSERT_EQ(AR_OK, Read());
    EXPECT_EQ(1, m_header.nVersion);
    EXPECT_EQ(CIPHER_AES128, m_header.nCipherType);
    EXPECT_EQ(ReferenceDigest(arctest::kPassword), Bytes(m_header.digest, m_header.digest + 16));
    EXPECT_EQ(ReferenceKey(arctest::kPassword), Bytes(m_key, m_key + 16));
}

// Too short to be an archive at all: not even the 48 bytes of one that holds nothing. Such a
// file is no archive, whatever the password.
TEST_F(ReadHeaderTest, AFileShorterThanAnEmptyArchiveIsNoArchive) {
    const Bytes header = Header(1, arctest::kPassword, CIPHER_SCRAMBLE);
    for (std::size_t length : {0u, 3u, 4u, 19u, 20u, 23u, 31u, 32u, 47u}) {
        SCOPED_TRACE(length);
        Bytes file = header;
        file.resize(length, 0);
        Write(file);
        EXPECT_EQ(AR_NOT_ARCHIVE, Read());
        EXPECT_EQ(AR_NOT_ARCHIVE, Read("wrong pass"));
    }
    WriteArchive(header);
    EXPECT_EQ(AR_OK, Read()) << "48 bytes hold an archive with no entries";
}

TEST_F(ReadHeaderTest, VersionsAboveOneAreRefused) {
    struct Case {
        std::int32_t version;
        int result;
    };
    for (const Case c : {Case{1, AR_OK}, Case{0, AR_OK}, Case{-1, AR_OK}, Case{INT32_MIN, AR_OK},
                         Case{2, AR_NOT_ARCHIVE}, Case{INT32_MAX, AR_NOT_ARCHIVE}}) {
        SCOPED_TRACE(c.version);
        WriteArchive(Header(c.version, arctest::kPassword, CIPHER_SCRAMBLE));
        EXPECT_EQ(c.result, Read());
        if (c.result == AR_OK) {
            EXPECT_EQ(c.version, m_header.nVersion);
        }
    }
}

// A header that no cipher of this engine reads is no archive, told apart from a wrong password
// before the digest is compared.
TEST_F(ReadHeaderTest, UnknownCipherTypeIsNoArchive) {
    for (const std::int32_t type : {3, -1, INT32_MAX}) {
        SCOPED_TRACE(type);
        WriteArchive(Header(1, arctest::kPassword, type));
        EXPECT_EQ(AR_NOT_ARCHIVE, Read());
        EXPECT_EQ(AR_NOT_ARCHIVE, Read("wrong pass"));
    }
    WriteArchive(Header(1, arctest::kPassword, CIPHER_AES256));
    EXPECT_EQ(AR_OK, Read());
}

TEST_F(ReadHeaderTest, WrongPasswordIsToldApart) {
    WriteArchive(Header(1, arctest::kPassword, CIPHER_AES128));
    EXPECT_EQ(AR_WRONG_PASSWORD, Read("wrong pass"));
    EXPECT_EQ(AR_OK, Read());
}

TEST_F(ReadHeaderTest, DigestDifferingInAnyByteIsRefused) {
    for (std::size_t index : {4u, 12u, 19u}) {
        SCOPED_TRACE(index);
        Bytes header = Header(1, arctest::kPassword, CIPHER_AES128);
        header[index] ^= 0x01;
        WriteArchive(header);
        EXPECT_EQ(AR_WRONG_PASSWORD, Read());
    }
}

TEST_F(ReadHeaderTest, LongPasswordNeedsEveryByte) {
    const std::string password = "0123456789abcdef-the-rest-counts";
    WriteArchive(Header(1, password, CIPHER_AES128));
    EXPECT_EQ(AR_WRONG_PASSWORD, Read("0123456789abcdef"));
    EXPECT_EQ(AR_WRONG_PASSWORD, Read("0123456789abcdef-the-rest-count"));
    ASSERT_EQ(AR_OK, Read(password));
    EXPECT_EQ(ReferenceKey(password), Bytes(m_key, m_key + 16));
}

// The header is read in one call of the raw file.
TEST_F(ReadHeaderTest, TheHeaderIsOneRead) {
    WriteArchive(Header(1, arctest::kPassword, CIPHER_AES128));
    fault::Reset();
    EXPECT_EQ(AR_OK, Read());
    EXPECT_EQ(1, fault::Count(FaultKind::Read));
    fault::Arm(FaultKind::Read, 1);
    EXPECT_EQ(AR_READ, Read());
    EXPECT_EQ(EIO, LastSystemError());
    fault::Reset();
}

} // namespace
