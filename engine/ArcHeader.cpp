// Archive header and content key: the password digest, the content key derived from the
// password, and the header check that opening an archive begins with.
#include <cstring>

#include "crypto/Aes.h"
#include "crypto/Md5.h"
#include "crypto/Wipe.h"
#include "engine/Archive.h"
#include "engine/KeyConfig.h"
#include "stream/RawFile.h"

namespace {

std::int32_t LoadLE32(const std::uint8_t bytes[4]) {
    const std::uint32_t v = std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
                            (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
    return static_cast<std::int32_t>(v);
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

bool ReadHeader(const char* path, const char* password, ArcHeader& header, std::uint8_t key[16]) {
    // A failed open leaves the handle closed, so the first read fails; the file closes with
    // the handle on every way out.
    CRawFile file;
    (void)file.Open(path, OPEN_READ);

    std::uint8_t word[4];
    if (file.Read(word, sizeof word) != AR_OK)
        return false;
    const std::int32_t version = LoadLE32(word);
    if (version > 1)
        return false;

    std::uint8_t stored[16];
    if (file.Read(stored, sizeof stored) != AR_OK)
        return false;
    std::uint8_t digest[16];
    PasswordDigest(password, digest);
    const bool match = ConstantTimeEqual(stored, digest, sizeof digest);
    SecureWipe(digest, sizeof digest);
    if (!match)
        return false;

    DeriveContentKey(password, key);
    if (file.Read(word, sizeof word) != AR_OK) {
        SecureWipe(key, 16);
        return false;
    }
    header.nVersion = version;
    std::memcpy(header.digest, stored, sizeof stored);
    header.nCipherType = LoadLE32(word);
    return true;
}
