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
// Close. None only when memory runs out.
CArcRoot* CreateArchive(const char* path, const char* password, int cipherType);
// The archive at path with its whole tree, or none when it cannot be opened with this password
// (missing, damaged or hostile file, wrong password, unknown cipher type).
CArcRoot* OpenArchive(const char* path, const char* password);

// Owns a root for callers that want RAII: closes it with force when it goes.
struct ArcRootCloser {
    void operator()(CArcRoot* root) const {
        if (root != nullptr)
            (void)root->Close(true);
    }
};
using ArcRootPtr = std::unique_ptr<CArcRoot, ArcRootCloser>;
