#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The list's plain logic: column texts, cell comparison and saved widths.

struct ColumnSpec {
    std::string name;
    int width;
};

// "Name,120;Size,90": entries separated by ";", each a name, "," and a decimal width. Parsing
// stops at the first entry without a comma.
std::vector<ColumnSpec> ParseColumns(std::string_view spec);

// The C library's atoi without its undefined overflow: leading blanks, a sign, digits; the
// value is held to the int range.
int AtoI(std::string_view text);

// Only the bytes "0" to "9"; the empty text counts as a number.
bool IsNumber(std::string_view t);
// Compares as unbounded decimal numbers (the empty text is 0): -1, 0 or 1.
int CompareNumbers(std::string_view a, std::string_view b);
// Exactly "dd/mm/yyyy".
bool IsDate(std::string_view t);
// Year first, then month, then day: -1, 0 or 1.
int CompareDates(std::string_view a, std::string_view b);
// The C library's fixed time text "Www Mmm dd hh:mm:ss yyyy" with or without its line feed.
bool IsTimeText(std::string_view t);
// In time order: -1, 0 or 1.
int CompareTimeTexts(std::string_view a, std::string_view b);
// Locale-aware text order of the UTF-8 texts, ties broken by their bytes: -1, 0 or 1.
int CompareTexts(std::string_view a, std::string_view b);

// Two cells of the sort column. Both numbers compare as numbers, both dates as dates, both
// time texts in time order, and two texts of the same other kind as text. Cells of different
// kinds are ordered by kind (numbers, dates, times, other texts), which keeps the order total:
// a kind taken from one cell alone, or text order across kinds, makes cycles.
int CompareCells(std::string_view a, std::string_view b);

// The order of rows sorted by their cells of one column: CompareCells' order (reversed when not
// ascending), rows marked in first (the parent row) ahead of all others either way, and rows
// whose cells compare equal in the order given. Returns the rows' indexes in that order.
std::vector<std::uint32_t> SortedOrder(const std::vector<std::string_view>& cells,
                                       const std::vector<char>& first, bool ascending);

// The saved widths value: a 32-bit little-endian count, then that many 32-bit little-endian
// widths. None when the count is not columns or the bytes end early.
std::optional<std::vector<int>> ParseColumnWidths(std::string_view bytes, int columns);
