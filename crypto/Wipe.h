#pragma once
#include <cstddef>
#include <cstdint>

// Clears memory that held key material so that the compiler cannot drop the stores.
void SecureWipe(void* data, std::size_t length);

// Compares two buffers in time that depends only on the length.
bool ConstantTimeEqual(const void* a, const void* b, std::size_t length);
