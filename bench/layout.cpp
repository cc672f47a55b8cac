// Memory of the test command's layout check on a hostile archive: folders nested as deep as an
// archive may hold, each named with 255 bytes, and 20,000 one-byte files at the bottom. Writes
// the archive into FOLDER (default: the working folder) as deep.tzr, with the password
// "secret-1", opens it, runs the layout check and reads every content as the test command
// does, and prints the peak resident memory of each stage. The archive is kept, so that
// `tessor test` can be measured on it too.
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cli/Layout.h"
#include "engine/ArcFormat1.h"
#include "engine/Archive.h"

namespace {

double PeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

bool WriteDeepArchive(const std::string& path, int depth, int files) {
    ArcRootPtr root(CreateArchive(path.c_str(), "secret-1", CIPHER_AES128));
    if (!root)
        return false;
    CArcBranch* parent = root.get();
    for (int d = 0; d < depth; ++d) {
        auto folder = std::make_unique<CArcFolder>(root.get(), parent->AsFolder());
        folder->SetName(std::string(255, static_cast<char>('a' + d % 26)).c_str());
        parent = &parent->AppendFolder(std::move(folder));
    }
    for (int i = 0; i < files; ++i) {
        auto file = std::make_unique<CArcFile>(root.get());
        file->SetName(("f" + std::to_string(i)).c_str());
        file->SetSize(1);
        parent->AppendFile(std::move(file));
    }
    std::int64_t length = 0;
    root->Container().Format().Layout(*root, length);
    const CArcFormatV1& format = *Format1Of(*root);
    std::unique_ptr<CCipherStream> stream = format.OpenStream(root->GetPath(), OPEN_WRITE);
    if (!stream || format.WriteMetadata(*root, *stream) != AR_OK)
        return false;
    for (const auto& file : parent->Files())
        if (stream->Seek(static_cast<std::int32_t>(file->GetOffset()), 0) != AR_OK ||
            stream->Write("x", 1) != AR_OK)
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    const std::string path = folder + "/deep.tzr";
    if (!WriteDeepArchive(path, ARC_MAX_DEPTH, 20000)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("archive %s: %lld bytes\n", path.c_str(),
                static_cast<long long>(FileSize(path.c_str())));
    std::printf("peak resident memory after writing   %8.1f MiB\n", PeakMiB());

    ArcRootPtr root(OpenArchive(path.c_str(), "secret-1"));
    if (!root) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    std::printf("peak resident memory after opening   %8.1f MiB\n", PeakMiB());
    std::int64_t problems = 0;
    const LayoutReport report =
        CheckLayout(*root, FileSize(path.c_str()), [&problems](const std::string&) { ++problems; });
    CRawFile sink;
    if (sink.Open("/dev/null", OPEN_WRITE | OPEN_DEVICE) != 0)
        return 1;
    for (const LayoutEntry& entry : report.files)
        if (entry.file->ExtractTo(sink) != AR_OK)
            ++problems;
    std::printf("layout check: %lld folders, %zu files, %lld problems\n",
                static_cast<long long>(report.folderCount), report.files.size(),
                static_cast<long long>(problems));
    std::printf("peak resident memory after the check %8.1f MiB\n", PeakMiB());
    return problems == 0 ? 0 : 1;
}
