#pragma once
#include <cstddef>
#include <cstdint>

// The key-derivation key as configured at build time (see TESSOR_KEY_DERIVATION_KEY).
// Only its first 16 bytes enter the AES key schedule.
const std::uint8_t* KeyDerivationKey();
