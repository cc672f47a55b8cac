// Creating a new archive in memory and opening an archive file with its whole tree.
#include <cstring>
#include <new>

#include "crypto/Wipe.h"
#include "engine/Archive.h"

namespace {

// A path the root cannot hold whole would name another file.
bool PathFits(const char* path) {
    return path != nullptr && strnlen(path, DISK_PATH_MAX) < DISK_PATH_MAX;
}

} // namespace

CArcRoot* CreateArchive(const char* path, const char* password, int cipherType) {
    if (!PathFits(path) || password == nullptr)
        return nullptr;
    std::uint8_t digest[16];
    std::uint8_t key[16];
    PasswordDigest(password, digest);
    DeriveContentKey(password, key);
    CArcRoot* root = new (std::nothrow) CArcRoot();
    if (root != nullptr)
        root->SetHeader(path, digest, cipherType, key);
    SecureWipe(key, sizeof key);
    return root;
}

CArcRoot* OpenArchive(const char* path, const char* password) {
    if (!PathFits(path) || password == nullptr)
        return nullptr;
    ArcHeader header;
    std::uint8_t key[16] = {};
    if (!ReadHeader(path, password, header, key)) {
        SecureWipe(key, sizeof key);
        return nullptr;
    }
    ArcRootPtr root(new (std::nothrow) CArcRoot());
    if (root)
        root->SetHeader(path, header.digest, header.nCipherType, key);
    SecureWipe(key, sizeof key);
    if (!root)
        return nullptr;

    std::unique_ptr<CCipherStream> stream = root->OpenStream(OPEN_READ);
    if (!stream)
        return nullptr;
    if (root->ReadMetadata(*stream) != AR_OK)
        return nullptr;
    stream.reset();
    return root.release();
}
