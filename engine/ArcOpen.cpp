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

// Reads the whole tree of the file at the root's path into root, whose header fields are set,
// and records the stamp of the file read. The file must carry the header that was checked (a
// file put at the path since then has another).
bool ReadTree(CArcRoot& root, const std::uint8_t digest[16], std::int32_t cipherType) {
    std::unique_ptr<CCipherStream> stream = root.OpenStream(OPEN_READ);
    FileStamp stamp;
    if (!stream || !GetFileStamp(stream->GetRawFile(), stamp))
        return false;
    if (root.ReadMetadata(*stream) != AR_OK)
        return false;
    if (root.m_nVersion > 1 || std::memcmp(root.m_digest, digest, 16) != 0 ||
        root.m_nCipherType != cipherType)
        return false;
    root.SetStamp(stamp);
    return true;
}

} // namespace

CArcRoot* CreateArchive(const char* path, const char* password, int cipherType) {
    if (!PathFits(path) || password == nullptr)
        return nullptr;
    // Resolved once: every rewrite then replaces the file that a link points to, beside it.
    char real[DISK_PATH_MAX];
    if (ResolveFilePath(path, real) != AR_OK)
        return nullptr;
    std::uint8_t digest[16];
    std::uint8_t key[16];
    PasswordDigest(password, digest);
    DeriveContentKey(password, key);
    CArcRoot* root = new (std::nothrow) CArcRoot();
    if (root != nullptr)
        root->SetHeader(real, digest, cipherType, key);
    SecureWipe(key, sizeof key);
    return root;
}

CArcRoot* OpenArchive(const char* path, const char* password) {
    if (!PathFits(path) || password == nullptr)
        return nullptr;
    char real[DISK_PATH_MAX];
    if (ResolveFilePath(path, real) != AR_OK)
        return nullptr;
    ArcHeader header;
    std::uint8_t key[16] = {};
    if (!ReadHeader(real, password, header, key)) {
        SecureWipe(key, sizeof key);
        return nullptr;
    }
    ArcRootPtr root(new (std::nothrow) CArcRoot());
    if (root)
        root->SetHeader(real, header.digest, header.nCipherType, key);
    SecureWipe(key, sizeof key);
    if (!root || !ReadTree(*root, header.digest, header.nCipherType))
        return nullptr;
    return root.release();
}

CArcRoot* ReopenArchive(const CArcRoot& previous, bool holdLock) {
    ArcRootPtr root(new (std::nothrow) CArcRoot());
    if (!root)
        return nullptr;
    root->SetHeader(previous.GetPath(), previous.m_digest, previous.m_nCipherType, previous.m_key);
    FileFacts locked;
    if (holdLock && root->HeldLock().Lock(root->GetPath(), locked) != AR_OK)
        return nullptr;
    if (!ReadTree(*root, previous.m_digest, previous.m_nCipherType))
        return nullptr;
    // Read under the lock: the tree is the locked file's, which no writer can replace now.
    if (holdLock && !(root->GetStamp() == locked.stamp))
        return nullptr;
    return root.release();
}
