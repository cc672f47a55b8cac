// Archive header and content key: the password digest, the content key derived from the
// password, the header's bytes, and the header check that opening an archive begins with.
#include <cstring>

#include "crypto/Aes.h"
#include "crypto/Md5.h"
#include "crypto/Wipe.h"
#include "engine/Archive.h"
#include "engine/KeyConfig.h"
#include "stream/RawFile.h"

namespace {

std::int32_t LoadLE32(const std::uint8_t* in) {
    return static_cast<std::int32_t>(std::uint32_t{in[0]} | (std::uint32_t{in[1]} << 8) |
                                     (std::uint32_t{in[2]} << 16) | (std::uint32_t{in[3]} << 24));
}

void StoreLE32(std::uint8_t* out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

void PasswordDigest(const char* password, std::uint8_t digest[16]) {
    DigestText(password, digest);
}

void DeriveContentKey(const char* password, std::uint8_t key[16]) {
    // The password's first 16 bytes, zero-padded, enciphered once under the derivation key.
    std::uint8_t block[16] = {};
    std::memcpy(block, password, strnlen(password, sizeof block));
    {
        CAes aes(0, KeyDerivationKey());
        aes.Encrypt(block, block);
    }
    std::memcpy(key, block, sizeof block);
    SecureWipe(block, sizeof block);
}

void ParseHeader(const std::uint8_t (&bytes)[ARC_HEADER_SIZE], ArcHeader& out) {
    out.nVersion = LoadLE32(bytes + ARC_HEADER_VERSION);
    std::memcpy(out.digest, bytes + ARC_HEADER_DIGEST, sizeof out.digest);
    out.nCipherType = LoadLE32(bytes + ARC_HEADER_CIPHER);
    std::memcpy(out.reserved, bytes + ARC_HEADER_RESERVED, sizeof out.reserved);
}

void FormatHeader(const ArcHeader& header, std::uint8_t (&bytes)[ARC_HEADER_SIZE]) {
    StoreLE32(bytes + ARC_HEADER_VERSION, header.nVersion);
    std::memcpy(bytes + ARC_HEADER_DIGEST, header.digest, sizeof header.digest);
    StoreLE32(bytes + ARC_HEADER_CIPHER, header.nCipherType);
    std::memcpy(bytes + ARC_HEADER_RESERVED, header.reserved, sizeof header.reserved);
}

int ReadHeader(CRawFile& file, const char* password, ArcHeader& header, std::uint8_t key[16]) {
    std::uint8_t bytes[ARC_HEADER_SIZE];
    std::int64_t length = 0;
    if (file.Read(bytes, sizeof bytes) != AR_OK || file.GetLength(length) != AR_OK)
        return LastSystemError() == 0 ? AR_NOT_ARCHIVE : AR_READ; // ended early: too short
    ParseHeader(bytes, header);
    // What no archive of this system holds is told apart from a wrong password: a file shorter
    // than an archive that holds nothing, a later version, a cipher type this engine lacks.
    if (length < ARC_EMPTY_LENGTH || header.nVersion > 1 || header.nCipherType < CIPHER_SCRAMBLE ||
        header.nCipherType > CIPHER_AES256)
        return AR_NOT_ARCHIVE;
    std::uint8_t digest[16];
    PasswordDigest(password, digest);
    const bool match = ConstantTimeEqual(header.digest, digest, sizeof digest);
    SecureWipe(digest, sizeof digest);
    if (!match)
        return AR_WRONG_PASSWORD;
    DeriveContentKey(password, key);
    return AR_OK;
}
