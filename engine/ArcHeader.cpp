// Archive header and content key.
#include <cstring>

#include "crypto/Md5.h"
#include "crypto/Wipe.h"
#include "engine/Archive.h"

void PasswordDigest(const char* password, std::uint8_t digest[16]) {
    DigestText(password, digest);
}

void DeriveContentKey(const char* password, std::uint8_t key[16]) {
    (void)password;
    std::memset(key, 0, 16);
}

bool ReadHeader(const char* path, const char* password, ArcHeader& header, std::uint8_t key[16]) {
    (void)path;
    (void)password;
    (void)header;
    (void)key;
    return false;
}
