#include "crypto/AesHw.h"

// Placeholder until the instruction path lands: reports the instructions as absent.
bool AesHwAvailable() {
    return false;
}
void AesHwMakeDecSchedule(const std::uint8_t*, std::uint8_t*, int) {}
void AesHwEncrypt(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*, std::size_t) {}
void AesHwDecrypt(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*, std::size_t) {}
