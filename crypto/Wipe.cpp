#include "crypto/Wipe.h"

#include <string.h>

void SecureWipe(void* data, std::size_t length) {
    if (data != nullptr && length != 0)
        explicit_bzero(data, length);
}

bool ConstantTimeEqual(const void* a, const void* b, std::size_t length) {
    // Volatile reads keep the loop from ending at the first difference.
    const volatile std::uint8_t* pa = static_cast<const volatile std::uint8_t*>(a);
    const volatile std::uint8_t* pb = static_cast<const volatile std::uint8_t*>(b);
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < length; ++i)
        diff |= static_cast<std::uint8_t>(pa[i] ^ pb[i]);
    return diff == 0;
}
