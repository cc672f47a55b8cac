#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class CArcNode;

// Colour values of list rows: red in the lowest byte; all bits set asks for the list's default.
inline constexpr std::uint32_t ROW_COLOR_DEFAULT = 0xFFFFFFFFu;
inline constexpr std::uint32_t ROW_COLOR_RED = 255;

// One row of the entry list, as the refresh adds it. The name keeps the entry's own bytes, so
// that commands find the entry by them whatever the list shows.
struct ListRow {
    std::string name;
    std::string size;
    std::string type;
    std::string time;
    std::uint32_t crBk = ROW_COLOR_DEFAULT;
};

inline constexpr const char* ROW_PARENT_NAME = "..";
inline constexpr const char* ROW_TYPE_DIR = "DIR";
inline constexpr const char* ROW_TYPE_FILE = "FILE";

// The rows of a node: the parent row when it has a parent, its files, then its folders, each
// in the node's order. A checked-out file, and a folder holding one at any depth, is red.
std::vector<ListRow> BuildListRows(CArcNode& node);

// The time in the fixed weekday-first form with its line feed ("Thu Jan  1 00:00:00 1970\n"),
// in local time; "-" when the time cannot be converted.
std::string TimeText(std::int32_t time);
// The same from broken-down time; "-" for none (the conversion failed) or a year that the
// fixed form cannot hold.
std::string TimeText(const std::tm* tm);
