#pragma once
#include <cstddef>
#include <cstdint>

// The portable path of CAes: a bitsliced AES that works on eight blocks at once in 128-bit
// vectors. Its running time depends on the number of blocks only: there are no tables indexed
// by key or data and no branches on them.

// Bytes of round keys in sliced form for the largest number of rounds (AES-256).
constexpr std::size_t kAesSlicedKeyBytes = 15 * 128;

// Converts an expanded key schedule ((rounds + 1) * 16 bytes) to the sliced round keys.
void AesSlicedMakeKeys(const std::uint8_t* schedule, int rounds, std::uint8_t* sliced);
void AesSlicedEncrypt(const std::uint8_t* sliced, int rounds, const std::uint8_t* src,
                      std::uint8_t* dst, std::size_t nBlocks);
void AesSlicedDecrypt(const std::uint8_t* sliced, int rounds, const std::uint8_t* src,
                      std::uint8_t* dst, std::size_t nBlocks);

// The same without the choice of form made at run time: always the form built for any
// processor of the kind (on x86 the one without SSSE3). For tests and benchmarks.
void AesSlicedGenericEncrypt(const std::uint8_t* sliced, int rounds, const std::uint8_t* src,
                             std::uint8_t* dst, std::size_t nBlocks);
void AesSlicedGenericDecrypt(const std::uint8_t* sliced, int rounds, const std::uint8_t* src,
                             std::uint8_t* dst, std::size_t nBlocks);

// The S-box on each of the four bytes of a key-schedule word, in constant time.
void AesSubWord(std::uint8_t word[4]);
// The inverse S-box on each of four bytes, through the circuit that deciphering runs on the
// sliced blocks. For tests.
void AesInvSubWord(std::uint8_t word[4]);
