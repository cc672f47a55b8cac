#pragma once
#include <cstddef>
#include <cstdint>

// The AES-instruction path of CAes. Callers check AesHwAvailable() first.
bool AesHwAvailable();
// Builds the decryption schedule (reverse order, InvMixColumns applied) from the encryption one.
void AesHwMakeDecSchedule(const std::uint8_t* encSchedule, std::uint8_t* decSchedule, int rounds);
void AesHwEncrypt(const std::uint8_t* schedule, int rounds, const std::uint8_t* src,
                  std::uint8_t* dst, std::size_t nBlocks);
void AesHwDecrypt(const std::uint8_t* decSchedule, int rounds, const std::uint8_t* src,
                  std::uint8_t* dst, std::size_t nBlocks);
