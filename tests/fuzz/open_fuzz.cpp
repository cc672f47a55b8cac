// Fuzz target: opens the input as an archive (password "frozen-pass", that of the seed corpus,
// whose format-2 archives have the cheapest password step: 64 KiB, one pass, one lane)
// and, when it opens, does what the test command does: checks layout and names, then reads each
// content once into nothing. Any crash, leak, undefined behaviour or read past a buffer is a
// finding; every result code is fine.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/Layout.h"
#include "engine/Archive.h"

namespace {

char g_folder[] = "/tmp/tessor-fuzz-XXXXXX";

void RemoveFolder() {
    const std::string input = std::string(g_folder) + "/input.tzr";
    (void)::unlink(input.c_str());
    (void)::rmdir(g_folder);
}

// The file each input is written to, in a folder of the run's own, removed at the end.
const std::string& InputPath() {
    static const std::string path = [] {
        if (mkdtemp(g_folder) == nullptr)
            std::abort();
        std::atexit(RemoveFolder);
        return std::string(g_folder) + "/input.tzr";
    }();
    return path;
}

bool WriteInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(InputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!WriteInput(data, size))
        return 0;
    ArFailure failure;
    ArcRootPtr root(OpenArchive(InputPath().c_str(), "frozen-pass", &failure));
    if (!root)
        return 0;
    // Messages are made for the first few problems only, as the test command does.
    int shown = 0;
    LayoutReport report =
        CheckLayout(*root, root->GetStamp().size,
                    [&shown](LayoutProblem, const std::function<std::string()>& text) {
                        if (++shown <= 16)
                            (void)text();
                    });
    (void)root->GetContentDamage();
    CRawFile sink;
    if (sink.Open("/dev/null", OPEN_WRITE | OPEN_DEVICE) != 0)
        return 0;
    std::vector<LayoutEntry> order = report.files;
    std::stable_sort(order.begin(), order.end(), [](const LayoutEntry& a, const LayoutEntry& b) {
        return a.file->GetOffset() < b.file->GetOffset();
    });
    CArcReader reader(root.get(), true);
    std::int64_t end = 0;
    for (const LayoutEntry& entry : order) {
        const std::int64_t offset = entry.file->GetOffset();
        const std::int64_t length = entry.file->GetSize();
        if (length > 0 && offset < end)
            continue;
        (void)entry.file->ExtractTo(sink, reader);
        end = std::max(end, offset + length);
    }
    return 0;
}
