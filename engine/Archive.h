#pragma once
#include <cstdint>
#include <memory>

#include "engine/ArcTree.h"

// The plain 32-byte header at the start of every archive file.
struct ArcHeader {
    std::int32_t nVersion = 0;
    std::uint8_t digest[16] = {};
    std::int32_t nCipherType = 0;
};

// MD5 of all the password's bytes, without the terminator.
void PasswordDigest(const char* password, std::uint8_t digest[16]);
// The 16-byte content key: the password's first 16 bytes (zero-padded) enciphered once with
// AES-128 under the key-derivation key.
void DeriveContentKey(const char* password, std::uint8_t key[16]);
// True when the file at path has a header this engine accepts whose digest is the password's;
// then fills version, digest and cipher type, and the content key.
bool ReadHeader(const char* path, const char* password, ArcHeader& header, std::uint8_t key[16]);

// A new, empty archive in memory (no file is written); owned by the caller, who ends it with
// Close. None when memory runs out or the path is too long. Both this and OpenArchive resolve
// the path once (links, relative parts): the root's path names the real file.
CArcRoot* CreateArchive(const char* path, const char* password, int cipherType);
// The archive at path with its whole tree, or none when it cannot be opened with this password
// (missing, damaged or hostile file, wrong password, unknown cipher type).
CArcRoot* OpenArchive(const char* path, const char* password);
// The archive that previous was read from or last wrote, read anew from its file with
// previous's key (no password is asked again): for going on after AR_CHANGED. With holdLock
// the new root takes the writers' lock before it reads and keeps it until it is closed, so
// that no other writer can change the file in between. None when the file cannot be opened
// under previous's password and cipher type.
CArcRoot* ReopenArchive(const CArcRoot& previous, bool holdLock);

// Owns a root for callers that want RAII: closes it with force when it goes.
struct ArcRootCloser {
    void operator()(CArcRoot* root) const {
        if (root != nullptr)
            (void)root->Close(true);
    }
};
using ArcRootPtr = std::unique_ptr<CArcRoot, ArcRootCloser>;
