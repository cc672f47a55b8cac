#pragma once
#include <cstdint>

// MD5 message digest (RFC 1321), in the reference structure.
struct MD5_CTX {
    std::uint32_t state[4];  // A, B, C, D
    std::uint32_t count[2];  // number of bits, modulo 2^64, low word first
    std::uint8_t buffer[64]; // input not yet compressed
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const std::uint8_t* input, std::uint32_t length);
// Writes the 16-byte digest, then clears every byte of the context.
void MD5Final(std::uint8_t digest[16], MD5_CTX* context);
void MD5Transform(std::uint32_t state[4], const std::uint8_t block[64]);

// Digest of a NUL-terminated text, without the terminator.
void DigestText(const char* text, std::uint8_t digest[16]);
