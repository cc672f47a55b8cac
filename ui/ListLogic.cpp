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

// A cell made ready for many comparisons: its kind, its value (numbers, dates, times) and for
// a text its collation key, found once. Compare gives CompareCells' order. The text must
// outlive it.
class CCellKey {
public:
    // The kind and value; a text's collation key is set by the caller.
    CCellKey(std::string_view text, Kind kind);
    int Compare(const CCellKey& other) const;

    std::string_view m_text;
    Kind m_nKind;
    bool m_bLong = false;                  // a number of more digits than the value holds
    std::uint64_t m_nValue = 0;            // numbers, dates and times, in their order
    std::optional<QCollatorSortKey> m_key; // texts
};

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

CCellKey::CCellKey(std::string_view text, Kind kind) : m_text(text), m_nKind(kind) {
    switch (m_nKind) {
    case KIND_NUMBER: {
        // Up to 19 significant digits fit the value; longer numbers compare by their digits.
        const std::size_t first = text.find_first_not_of('0');
        const std::string_view digits =
            first == std::string_view::npos ? std::string_view() : text.substr(first);
        m_bLong = digits.size() > 19;
        if (!m_bLong) {
            for (char c : digits)
                m_nValue = m_nValue * 10 + static_cast<std::uint64_t>(c - '0');
        }
        break;
    }
    case KIND_DATE:
        m_nValue =
            static_cast<std::uint64_t>(AtoI(text.substr(6, 4))) * 10000 +
            static_cast<std::uint64_t>(AtoI(text.substr(3, 2)) * 100 + AtoI(text.substr(0, 2)));
        break;
    case KIND_TIME:
        // Every field but the year has two digits: one number keeps their order.
        if (const auto t = ParseTimeText(text)) {
            m_nValue = static_cast<std::uint64_t>((*t)[0]);
            for (std::size_t i = 1; i < t->size(); ++i)
                m_nValue = m_nValue * 100 + static_cast<std::uint64_t>((*t)[i]);
        }
        break;
    default:
        break;
    }
}

int CCellKey::Compare(const CCellKey& other) const {
    if (m_nKind != other.m_nKind)
        return m_nKind < other.m_nKind ? -1 : 1;
    switch (m_nKind) {
    case KIND_NUMBER:
        if (m_bLong || other.m_bLong)
            return CompareNumbers(m_text, other.m_text);
        [[fallthrough]];
    case KIND_DATE:
    case KIND_TIME:
        return m_nValue < other.m_nValue ? -1 : (m_nValue > other.m_nValue ? 1 : 0);
    default:
        break;
    }
    const int shown = m_key->compare(*other.m_key);
    if (shown != 0)
        return Sign(shown);
    return Sign(m_text.compare(other.m_text));
}

std::vector<std::uint32_t> SortedOrder(const std::vector<std::string_view>& cells,
                                       const std::vector<char>& first, bool ascending) {
    // What the sort moves: small and in one block, with the value that orders most cells in it,
    // so that most comparisons need not look at the cells' keys.
    struct Entry {
        std::uint64_t value; // the key's value; for a text, the number of its shared key (or 0)
        std::uint32_t row;
        bool first;
        bool byKey; // ordered by the key's Compare: texts and long numbers
        Kind kind;
    };
    // The first few distinct texts are remembered with their collation keys and a number of
    // their own: a column of repeating texts (a type column) makes few keys, and equal numbers
    // tell equal texts at once. A column of distinct names would only fill the table.
    constexpr std::size_t kRemembered = 64;
    std::unordered_map<std::string_view, std::pair<QCollatorSortKey, std::uint64_t>> made;
    std::vector<CCellKey> keys;
    std::vector<Entry> entries;
    keys.reserve(cells.size());
    entries.reserve(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const std::string_view text = cells[i];
        CCellKey key(text, KindOf(text));
        Entry entry{key.m_nValue, static_cast<std::uint32_t>(i), i < first.size() && first[i] != 0,
                    key.m_bLong, key.m_nKind};
        if (key.m_nKind == KIND_TEXT) {
            entry.byKey = true;
            const auto it = made.find(text);
            if (it != made.end()) {
                key.m_key = it->second.first;
                entry.value = it->second.second;
            } else {
                key.m_key = TextCollator().sortKey(Decoded(text));
                if (made.size() < kRemembered) {
                    entry.value = made.size() + 1;
                    made.emplace(text, std::make_pair(*key.m_key, entry.value));
                }
            }
        }
        keys.push_back(std::move(key));
        entries.push_back(entry);
    }
    const auto compare = [&keys](const Entry& a, const Entry& b) {
        if (a.kind != b.kind)
            return a.kind < b.kind ? -1 : 1;
        if (!a.byKey && !b.byKey)
            return a.value < b.value ? -1 : (a.value > b.value ? 1 : 0);
        if (a.byKey && b.byKey && a.value != 0 && a.value == b.value)
            return 0;
        return keys[a.row].Compare(keys[b.row]);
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
