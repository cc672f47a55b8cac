#include "ui/ListRows.h"

#include <cstdio>
#include <cstring>

#include "engine/ArcTree.h"

namespace {

std::string SizeText(std::int64_t size) {
    return std::to_string(size);
}

// A name field read from a file need not be terminated: never read past its 260 bytes.
std::string NameText(const char* name) {
    return std::string(name, strnlen(name, ARC_NAME_LEN));
}

} // namespace

std::string TimeText(const std::tm* tm) {
    static constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (tm == nullptr || tm->tm_wday < 0 || tm->tm_wday > 6 || tm->tm_mon < 0 || tm->tm_mon > 11 ||
        tm->tm_year < -1900 || tm->tm_year > 9999 - 1900)
        return "-";
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n",
                                kDays[tm->tm_wday], kMonths[tm->tm_mon], tm->tm_mday, tm->tm_hour,
                                tm->tm_min, tm->tm_sec, 1900 + tm->tm_year);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text)
        return "-";
    return std::string(text, static_cast<std::size_t>(n));
}

std::string TimeText(std::int32_t time) {
    if (time == 0)
        return "-";
    const std::time_t t = time;
    std::tm tm{};
    return TimeText(localtime_r(&t, &tm));
}

std::vector<EntryRow> BuildListRows(CArcNode& node) {
    std::vector<EntryRow> rows;
    const std::int32_t files = node.GetFileCount();
    const std::int32_t folders = node.GetFolderCount();
    rows.reserve(static_cast<std::size_t>(files > 0 ? files : 0) +
                 static_cast<std::size_t>(folders > 0 ? folders : 0) + 1);
    if (node.GetParent() != nullptr)
        rows.push_back({ROW_PARENT_NAME, "-", ROW_TYPE_DIR, "-", ROW_COLOR_DEFAULT});
    for (std::int32_t i = 0; i < node.GetFileCount(); ++i) {
        CArcItem* file = node.GetFile(static_cast<std::uint32_t>(i));
        if (file == nullptr)
            continue;
        rows.push_back({NameText(file->GetName()), SizeText(file->GetSize()), ROW_TYPE_FILE,
                        TimeText(file->GetTime()),
                        file->IsCheckedOut() ? ROW_COLOR_RED : ROW_COLOR_DEFAULT, nullptr, file});
    }
    for (std::int32_t i = 0; i < node.GetFolderCount(); ++i) {
        CArcFolder* folder = node.GetFolder(static_cast<std::uint32_t>(i));
        if (folder == nullptr)
            continue;
        rows.push_back({NameText(folder->GetName()), SizeText(folder->GetSize()), ROW_TYPE_DIR,
                        TimeText(folder->GetTime()),
                        folder->IsCheckedOut() ? ROW_COLOR_RED : ROW_COLOR_DEFAULT, folder,
                        nullptr});
    }
    return rows;
}
