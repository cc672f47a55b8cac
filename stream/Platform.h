#pragma once
#include <cstddef>

// Facts of the platform that the rest of the system relies on.
inline constexpr char PATH_SEP = '/';
inline constexpr const char* PATH_SEP_TEXT = "/";
// Longest disk path, terminator included.
inline constexpr std::size_t DISK_PATH_MAX = 4096;
// Longest name of one folder entry, terminator excluded.
inline constexpr std::size_t DISK_NAME_MAX = 255;
