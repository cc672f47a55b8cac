#include "ui/ListLogic.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QString>
#include <array>
#include <climits>
#include <cstring>
#include <tuple>
#include <unordered_map>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int Sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Numbers in the ctime text: weekday, month, day, hh:mm:ss, year.
std::optional<std::array<int, 6>> ParseTimeText(std::string_view t) {
    if (t.size() == 25 && t.back() == '\n')
        t.remove_suffix(1);
    if (t.size() != 24 || t[3] != ' ' || t[7] != ' ' || t[10] != ' ' || t[13] != ':' ||
        t[16] != ':' || t[19] != ' ')
        return std::nullopt;
    static constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    static constexpr const char* kDays = "SunMonTueWedThuFriSat";
    bool weekday = false;
    for (int i = 0; i < 7; ++i)
        weekday = weekday || t.substr(0, 3) == std::string_view(kDays + 3 * i, 3);
    int month = -1;
    for (int i = 0; i < 12; ++i) {
        if (t.substr(4, 3) == std::string_view(kMonths + 3 * i, 3))
            month = i + 1;
    }
    if (!weekday || month < 0)
        return std::nullopt;
    auto two = [&](std::size_t at, bool padded) -> int {
        const char hi = t[at];
        const char lo = t[at + 1];
        if (!IsDigit(lo) || !(IsDigit(hi) || (padded && hi == ' ')))
            return -1;
        return (hi == ' ' ? 0 : (hi - '0') * 10) + (lo - '0');
    };
    const int day = two(8, true);
    const int hour = two(11, false);
    const int minute = two(14, false);
    const int second = two(17, false);
    for (std::size_t i = 20; i < 24; ++i) {
        if (!IsDigit(t[i]))
            return std::nullopt;
    }
    if (day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    const int year = AtoI(t.substr(20, 4));
    return std::array<int, 6>{year, month, day, hour, minute, second};
}

enum Kind { KIND_NUMBER, KIND_DATE, KIND_TIME, KIND_TEXT };

// The collator of the text order: one per thread, made once (making one is not cheap).
const QCollator& TextCollator() {
    thread_local const QCollator collator;
    return collator;
}

QString Decoded(std::string_view t) {
    return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}

Kind KindOf(std::string_view t) {
    if (IsNumber(t))
        return KIND_NUMBER;
    if (IsDate(t))
        return KIND_DATE;
    if (IsTimeText(t))
        return KIND_TIME;
    return KIND_TEXT;
}

} // namespace

int AtoI(std::string_view text) {
    std::size_t p = 0;
    while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r')))
        ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
        negative = text[p++] == '-';
    long long value = 0;
    for (; p < text.size() && IsDigit(text[p]); ++p) {
        value = value * 10 + (text[p] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(value);
}

std::vector<ColumnSpec> ParseColumns(std::string_view spec) {
    std::vector<ColumnSpec> columns;
    std::size_t p = 0;
    while (p <= spec.size()) {
        const std::size_t comma = spec.find(',', p);
        if (comma == std::string_view::npos)
            break;
        std::size_t end = spec.find(';', comma + 1);
        if (end == std::string_view::npos)
            end = spec.size();
        columns.push_back(ColumnSpec{std::string(spec.substr(p, comma - p)),
                                     AtoI(spec.substr(comma + 1, end - comma - 1))});
        p = end + 1;
    }
    return columns;
}

bool IsNumber(std::string_view t) {
    for (char c : t) {
        if (!IsDigit(c))
            return false;
    }
    return true;
}

int CompareNumbers(std::string_view a, std::string_view b) {
    auto significant = [](std::string_view t) {
        const std::size_t first = t.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : t.substr(first);
    };
    a = significant(a);
    b = significant(b);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return Sign(a.compare(b));
}

bool IsDate(std::string_view t) {
    if (t.size() != 10 || t[2] != '/' || t[5] != '/')
        return false;
    for (std::size_t i : {0, 1, 3, 4, 6, 7, 8, 9}) {
        if (!IsDigit(t[i]))
            return false;
    }
    return true;
}

int CompareDates(std::string_view a, std::string_view b) {
    const auto key = [](std::string_view t) {
        return std::make_tuple(AtoI(t.substr(6, 4)), AtoI(t.substr(3, 2)), AtoI(t.substr(0, 2)));
    };
    const auto ka = key(a);
    const auto kb = key(b);
    return ka < kb ? -1 : (kb < ka ? 1 : 0);
}

bool IsTimeText(std::string_view t) {
    return ParseTimeText(t).has_value();
}

int CompareTimeTexts(std::string_view a, std::string_view b) {
    const auto ka = ParseTimeText(a);
    const auto kb = ParseTimeText(b);
    if (!ka || !kb)
        return CompareTexts(a, b);
    return *ka < *kb ? -1 : (*kb < *ka ? 1 : 0);
}

int CompareTexts(std::string_view a, std::string_view b) {
    const int shown = TextCollator().compare(Decoded(a), Decoded(b));
    if (shown != 0)
        return Sign(shown);
    return Sign(a.compare(b));
}

std::vector<std::uint32_t> SortedOrder(const std::vector<std::string_view>& cells,
                                       const std::vector<char>& first, bool ascending) {
    // What the sort moves: small, in one block, with the value that orders most cells in it.
    struct Entry {
        std::uint64_t value; // numbers, dates and times, in their order
        std::uint32_t row;
        std::uint32_t key; // a text's collation key in keys (remembered texts share theirs)
        Kind kind;
        bool first;
        bool byValue; // false for texts and numbers longer than the value holds
    };
    // The first few distinct texts are remembered with their collation keys: a column of
    // repeating texts (a type column) makes few keys, and one key tells equal texts at once. A
    // column of distinct names would only fill the table.
    constexpr std::size_t kRemembered = 64;
    std::unordered_map<std::string_view, std::uint32_t> made;
    // The texts' keys side by side, apart from the texts, for the comparisons to run through.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(cells.size());
    std::vector<Entry> entries;
    entries.reserve(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const std::string_view text = cells[i];
        Entry entry{};
        entry.row = static_cast<std::uint32_t>(i);
        entry.kind = KindOf(text);
        entry.first = i < first.size() && first[i] != 0;
        entry.byValue = true;
        switch (entry.kind) {
        case KIND_NUMBER: {
            // Up to 19 significant digits fit the value; longer numbers compare by their digits.
            const std::size_t lead = text.find_first_not_of('0');
            const std::string_view digits =
                lead == std::string_view::npos ? std::string_view() : text.substr(lead);
            entry.byValue = digits.size() <= 19;
            if (entry.byValue) {
                for (char c : digits)
                    entry.value = entry.value * 10 + static_cast<std::uint64_t>(c - '0');
            }
            break;
        }
        case KIND_DATE:
            entry.value =
                static_cast<std::uint64_t>(AtoI(text.substr(6, 4))) * 10000 +
                static_cast<std::uint64_t>(AtoI(text.substr(3, 2)) * 100 + AtoI(text.substr(0, 2)));
            break;
        case KIND_TIME:
            // Every field but the year has two digits: one number keeps their order.
            if (const auto t = ParseTimeText(text)) {
                entry.value = static_cast<std::uint64_t>((*t)[0]);
                for (std::size_t f = 1; f < t->size(); ++f)
                    entry.value = entry.value * 100 + static_cast<std::uint64_t>((*t)[f]);
            }
            break;
        case KIND_TEXT: {
            entry.byValue = false;
            const auto it = made.find(text);
            if (it != made.end()) {
                entry.key = it->second;
            } else {
                entry.key = static_cast<std::uint32_t>(keys.size());
                keys.push_back(TextCollator().sortKey(Decoded(text)));
                if (made.size() < kRemembered)
                    made.emplace(text, entry.key);
            }
            break;
        }
        }
        entries.push_back(entry);
    }
    const auto compare = [&](const Entry& a, const Entry& b) {
        if (a.kind != b.kind)
            return a.kind < b.kind ? -1 : 1;
        if (a.byValue && b.byValue)
            return a.value < b.value ? -1 : (a.value > b.value ? 1 : 0);
        if (a.kind == KIND_NUMBER)
            return CompareNumbers(cells[a.row], cells[b.row]);
        if (a.key == b.key)
            return 0; // one remembered text
        const int shown = keys[a.key].compare(keys[b.key]);
        if (shown != 0)
            return Sign(shown);
        return Sign(cells[a.row].compare(cells[b.row]));
    };
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.first != b.first)
            return a.first;
        const int c = ascending ? compare(a, b) : compare(b, a);
        return c != 0 ? c < 0 : a.row < b.row;
    });
    std::vector<std::uint32_t> order;
    order.reserve(entries.size());
    for (const Entry& entry : entries)
        order.push_back(entry.row);
    return order;
}

int CompareCells(std::string_view a, std::string_view b) {
    const Kind ka = KindOf(a);
    const Kind kb = KindOf(b);
    if (ka != kb)
        return ka < kb ? -1 : 1;
    switch (ka) {
    case KIND_NUMBER:
        return CompareNumbers(a, b);
    case KIND_DATE:
        return CompareDates(a, b);
    case KIND_TIME:
        return CompareTimeTexts(a, b);
    case KIND_TEXT:
        break;
    }
    return CompareTexts(a, b);
}

std::optional<std::vector<int>> ParseColumnWidths(std::string_view bytes, int columns) {
    auto word = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        return v;
    };
    if (bytes.size() < 4 || columns < 0)
        return std::nullopt;
    const std::uint32_t count = word(0);
    if (count != static_cast<std::uint32_t>(columns))
        return std::nullopt;
    if ((bytes.size() - 4) / 4 < count)
        return std::nullopt;
    std::vector<int> widths;
    widths.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        widths.push_back(static_cast<int>(word(4 + 4 * static_cast<std::size_t>(i))));
    return widths;
}
