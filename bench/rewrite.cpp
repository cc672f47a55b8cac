// Cost of rewriting an archive: adding a small file to an archive that already holds a large
// one, beside plain copies of the same archive file; and adding a large file to a new AES
// archive. Ends with the peak resident memory of the whole run.
//
//   bench_rewrite [folder [MiB]]     defaults: a new folder in the system's temporary folder, 512
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/Archive.h"
#include "stream/FileUtil.h"
#include "stream/RawFile.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
constexpr std::uint32_t kSmallFile = 4096;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A file of the given size in chunks from a generator: the run never holds it in memory.
bool WriteFile(const std::string& path, std::uint64_t size, std::uint32_t seed) {
    CRawFile f;
    if (f.Open(path.c_str(), OPEN_WRITE) != 0)
        return false;
    std::vector<std::uint8_t> chunk(1u << 20);
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    for (std::uint64_t done = 0; done < size;) {
        for (auto& b : chunk) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<std::uint8_t>(x);
        }
        const auto n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk.size(), size - done));
        if (f.Write(chunk.data(), n) != AR_OK)
            return false;
        done += n;
    }
    return f.Close() == AR_OK;
}

// The whole file copied by the kernel, as a plain copy does it; optionally flushed as the
// rewrite flushes its new file.
bool KernelCopy(const std::string& from, const std::string& to, bool flush, double& seconds) {
    const std::int64_t size = FileSize(from.c_str());
    CRawFile src;
    CRawFile dst;
    if (size < 0 || src.Open(from.c_str(), OPEN_READ) != 0 || dst.Open(to.c_str(), OPEN_WRITE) != 0)
        return false;
    const auto start = Clock::now();
    if (dst.CopyFrom(src, 0, 0, size) != AR_OK || (flush && dst.Sync() != AR_OK))
        return false;
    seconds = Seconds(start);
    return true;
}

bool SpawnCp(const std::string& from, const std::string& to, double& seconds) {
    std::string cp = "cp";
    char* argv[] = {cp.data(), const_cast<char*>(from.c_str()), const_cast<char*>(to.c_str()),
                    nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    seconds = Seconds(start);
    return true;
}

int Fail(const char* what) {
    std::fprintf(stderr, "bench_rewrite: %s failed\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::string folder;
    bool ownFolder = false;
    if (argc > 1) {
        folder = argv[1];
    } else {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "tessor-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            return Fail("making a folder");
        folder = tmpl;
        ownFolder = true;
    }
    const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 512;
    const std::uint64_t bigSize = mib << 20;
    const std::string big = folder + "/big";
    const std::string small = folder + "/small";
    const std::string archive = folder + "/bench.tzr";
    const std::string copy = folder + "/copy";

    if (!WriteFile(big, bigSize, 1) || !WriteFile(small, kSmallFile, 2))
        return Fail("writing the source files");

    ArcRootPtr root(CreateArchive(archive.c_str(), "bench-pass", CIPHER_AES128));
    if (!root)
        return Fail("creating the archive");
    auto start = Clock::now();
    if (root->AddFile(big.c_str()) != AR_OK)
        return Fail("adding the large file");
    const double addBig = Seconds(start);

    // Each round: the small add, then the plain copies of the archive as it now stands.
    double add = 1e9, copyOnly = 1e9, copySync = 1e9, cp = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        start = Clock::now();
        if (root->AddFile(small.c_str()) != AR_OK)
            return Fail("adding the small file");
        add = std::min(add, Seconds(start));
        double s = 0;
        if (!KernelCopy(archive, copy, false, s))
            return Fail("copying the archive");
        copyOnly = std::min(copyOnly, s);
        (void)RemoveFile(copy.c_str());
        if (!KernelCopy(archive, copy, true, s))
            return Fail("copying and flushing the archive");
        copySync = std::min(copySync, s);
        (void)RemoveFile(copy.c_str());
        if (!SpawnCp(archive, copy, s))
            return Fail("running cp");
        cp = std::min(cp, s);
        (void)RemoveFile(copy.c_str());
    }
    const std::int64_t archiveSize = FileSize(archive.c_str());
    root.reset();

    std::printf("archive of %.0f MiB, best of %d rounds\n", archiveSize / 1048576.0, kRounds);
    std::printf("add a %u-byte file (rewrite, flushed)   %8.3f s\n", kSmallFile, add);
    std::printf("plain copy (copy_file_range)          %8.3f s   add / copy  %5.2f\n", copyOnly,
                add / copyOnly);
    std::printf("plain copy, flushed (+ fsync)         %8.3f s   add / copy  %5.2f\n", copySync,
                add / copySync);
    std::printf("cp                                    %8.3f s   add / cp    %5.2f\n", cp,
                add / cp);
    std::printf("add a %llu MiB file to a new AES archive %8.3f s   %8.0f MB/s\n",
                static_cast<unsigned long long>(mib), addBig, bigSize / addBig / 1e6);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory                  %8.1f MiB\n", usage.ru_maxrss / 1024.0);

    for (const std::string& path : {big, small, archive, archive + ".bak"})
        (void)RemoveFile(path.c_str());
    if (ownFolder) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    return 0;
}
