// The raw file handle: open modes, exact-length transfers, seeking, positioned transfers, the
// kernel copy with its fallback, and the batching of sequential traffic.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "stream/ArResult.h"
#include "stream/FaultInjector.h"
#include "stream/FileUtil.h"
#include "stream/RawFile.h"
#include "support/TestUtil.h"

namespace {

using testutil::ReadAll;
using testutil::TempDir;
using testutil::WriteAll;
using Bytes = std::vector<std::uint8_t>;

// The descriptor's own offset, to show that positioned calls leave it alone.
off_t OffsetOf(const CRawFile& f) {
    return lseek(f.GetDescriptor(), 0, SEEK_CUR);
}

class RawFileTest : public ::testing::Test {
protected:
    void SetUp() override { fault::Reset(); }
    void TearDown() override { fault::Reset(); }
    TempDir dir;
};

// Only a regular file stays open, and no open waits: a pipe without its other end, a folder, a
// link under OPEN_NOFOLLOW and a device (unless asked for) are refused at once.
TEST_F(RawFileTest, OpenKeepsOnlyRegularFilesAndNeverBlocks) {
    const std::string file = dir / "file";
    WriteAll(file, {1, 2, 3});
    const std::string pipe = dir / "pipe";
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    const std::string link = dir / "link";
    ASSERT_EQ(0, symlink(file.c_str(), link.c_str()));
    struct Case {
        std::string path;
        int mode;
        int error; // AR_OK: opens
    };
    const std::vector<Case> cases = {
        {file, OPEN_READ, AR_OK},
        {file, OPEN_READ | OPEN_NOFOLLOW, AR_OK},
        {link, OPEN_READ, AR_OK},
        {link, OPEN_READ | OPEN_NOFOLLOW, AR_NOT_REGULAR},
        {link, OPEN_WRITE | OPEN_NOFOLLOW, AR_NOT_REGULAR},
        {pipe, OPEN_READ, AR_NOT_REGULAR},
        {pipe, OPEN_WRITE, AR_NOT_REGULAR},
        {dir.path(), OPEN_READ, AR_NOT_REGULAR},
        {dir.path(), OPEN_WRITE, AR_NOT_REGULAR},
        {"/dev/null", OPEN_WRITE, AR_NOT_REGULAR},
        {"/dev/null", OPEN_WRITE | OPEN_DEVICE, AR_OK},
        {dir / "missing", OPEN_READ, AR_READ},
    };
    const int before = testutil::OpenDescriptorCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " mode " + std::to_string(c.mode));
        CRawFile f;
        EXPECT_EQ(c.error, f.Open(c.path.c_str(), c.mode));
        EXPECT_EQ(c.error, f.OpenError());
        EXPECT_EQ(c.error == AR_OK, f.IsOpen());
        if (f.IsOpen()) {
            EXPECT_NE(0, fcntl(f.GetDescriptor(), F_GETFD) & FD_CLOEXEC);
        }
    }
    EXPECT_EQ(before, testutil::OpenDescriptorCount());
    EXPECT_EQ((Bytes{1, 2, 3}), ReadAll(file)) << "no open truncated the file behind the link";
}

TEST_F(RawFileTest, OpenReadOfMissingFileFailsAndStaysClosed) {
    CRawFile f;
    EXPECT_EQ(AR_READ, f.Open((dir / "missing").c_str(), OPEN_READ));
    EXPECT_FALSE(f.IsOpen());
    std::uint8_t b = 0;
    EXPECT_EQ(AR_READ, f.Read(&b, 1));
    EXPECT_EQ(AR_READ, f.Read(&b, 0)); // a closed handle fails whatever the length
    EXPECT_EQ(AR_WRITE, f.Write(&b, 0));
    EXPECT_EQ(AR_SEEK, f.Seek(0, 0));
}

TEST_F(RawFileTest, OpenWriteCreatesEmptyPrivateFileAndTruncatesExisting) {
    const std::string path = dir / "f";
    const mode_t old = umask(0);
    {
        CRawFile f;
        ASSERT_EQ(0, f.Open(path.c_str(), OPEN_WRITE));
    }
    umask(old);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(0, st.st_size);

    WriteAll(path, Bytes(100, 7));
    CRawFile f;
    ASSERT_EQ(0, f.Open(path.c_str(), OPEN_WRITE));
    EXPECT_TRUE(ReadAll(path).empty());
    std::uint8_t b = 0;
    EXPECT_EQ(AR_READ, f.Read(&b, 1)); // write only
}

TEST_F(RawFileTest, OtherModesOpenNothingAndChangeNothing) {
    const std::string path = dir / "f";
    WriteAll(path, {1, 2, 3});
    CRawFile f;
    EXPECT_EQ(AR_READ, f.Open(path.c_str(), 2));
    EXPECT_FALSE(f.IsOpen());
    ASSERT_EQ(0, f.Open(path.c_str(), OPEN_READ));
    std::uint8_t b = 0;
    ASSERT_EQ(AR_OK, f.Read(&b, 1));
    EXPECT_EQ(0, f.Open(path.c_str(), -1));
    EXPECT_EQ(0, f.Open(path.c_str(), OPEN_WRITE + 1));
    ASSERT_EQ(AR_OK, f.Read(&b, 1)); // same descriptor, same offset
    EXPECT_EQ(2, b);
    EXPECT_EQ(3u, ReadAll(path).size());
}

TEST_F(RawFileTest, ReadIsExactLength) {
    const std::string path = dir / "f";
    WriteAll(path, {1, 2, 3, 4, 5});
    CRawFile f;
    ASSERT_EQ(0, f.Open(path.c_str(), OPEN_READ));
    std::uint8_t buf[8] = {};
    EXPECT_EQ(AR_OK, f.Read(buf, 0));
    EXPECT_EQ(AR_OK, f.Read(buf, 3));
    EXPECT_EQ(3, buf[2]);
    EXPECT_EQ(AR_READ, f.Read(buf, 3)); // only 2 left
    EXPECT_EQ(AR_READ, f.Read(buf, 1)); // at the end
    EXPECT_EQ(AR_OK, f.Read(buf, 0));
}

TEST_F(RawFileTest, WriteThenReadBackLargeBuffer) {
    const std::string path = dir / "f";
    const Bytes data = testutil::RandomBytes(3 << 20, 1);
    {
        CRawFile f;
        ASSERT_EQ(0, f.Open(path.c_str(), OPEN_WRITE));
        EXPECT_EQ(AR_OK, f.Write(data.data(), 0));
        EXPECT_EQ(AR_OK, f.Write(data.data(), static_cast<std::uint32_t>(data.size())));
    }
    EXPECT_EQ(data, ReadAll(path));
    CRawFile f;
    ASSERT_EQ(0, f.Open(path.c_str(), OPEN_READ));
    Bytes back(data.size());
    EXPECT_EQ(AR_OK, f.Read(back.data(), static_cast<std::uint32_t>(back.size())));
    EXPECT_EQ(data, back);
}

void OnSignal(int) {}

// A pipe delivers the bytes in pieces and a signal interrupts the wait: one Read still
// gathers exactly the length asked for.
TEST_F(RawFileTest, ReadResumesPartialAndInterruptedTransfers) {
    struct sigaction sa = {};
    sa.sa_handler = OnSignal; // no SA_RESTART: the blocked read returns EINTR
    struct sigaction old = {};
    ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const Bytes data = testutil::RandomBytes(1000, 2);
    const pid_t parent = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        (void)!write(fds[1], data.data(), 300);
        usleep(50000);
        kill(parent, SIGUSR1);
        usleep(50000);
        (void)!write(fds[1], data.data() + 300, 700);
        _exit(0);
    }
    close(fds[1]);
    CRawFile f;
    f.Attach(fds[0], true);
    Bytes back(data.size());
    EXPECT_EQ(AR_OK, f.Read(back.data(), static_cast<std::uint32_t>(back.size())));
    EXPECT_EQ(data, back);
    std::uint8_t b;
    EXPECT_EQ(AR_READ, f.Read(&b, 1)); // writer gone: end of file
    int status = 0;
    waitpid(child, &status, 0);
    sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(RawFileTest, SeekOrigins) {
    const std::string path = dir / "f";
    WriteAll(path, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    CRawFile f;
    ASSERT_EQ(0, f.Open(path.c_str(), OPEN_READ));
    std::uint8_t b = 0;
    std::int64_t at = -1;
    ASSERT_EQ(AR_OK, f.Seek(4, 0, at));
    EXPECT_EQ(4, at);
    ASSERT_EQ(AR_OK, f.Seek(2, 1, at));
    EXPECT_EQ(6, at);
    ASSERT_EQ(AR_OK, f.Read(&b, 1));
    EXPECT_EQ(6, b);
    ASSERT_EQ(AR_OK, f.Seek(-3, 2, at));
    EXPECT_EQ(7, at);
    ASSERT_EQ(AR_OK, f.Read(&b, 1));
    EXPECT_EQ(7, b);
    EXPECT_EQ(AR_SEEK, f.Seek(-1, 0));
    EXPECT_EQ(AR_SEEK, f.Seek(-100, 2));
    EXPECT_EQ(AR_SEEK, f.Seek(0, 3));
    ASSERT_EQ(AR_OK, f.Read(&b, 1)); // failed seeks did not move the offset
    EXPECT_EQ(8, b);
}

TEST_F(RawFileTest, CloseAndDestructionReleaseTheDescriptor) {
    const std::string path = dir / "f";
    WriteAll(path, {1});
    const int before = testutil::OpenDescriptorCount();
    {
        CRawFile f;
        ASSERT_EQ(0, f.Open(path.c_str(), OPEN_READ));
        ASSERT_EQ(0, f.Open(path.c_str(), OPEN_READ)); // reopening does not leak the first
        EXPECT_EQ(before + 1, testutil::OpenDescriptorCount());
    }
    EXPECT_EQ(before, testutil::OpenDescriptorCount());
    CRawFile f;
    ASSERT_EQ(0, f.Open(path.c_str(), OPEN_READ));
    EXPECT_EQ(0, f.Close());
    EXPECT_EQ(0, f.Close());
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(before, testutil::OpenDescriptorCount());
}

TEST_F(RawFileTest, AttachedDescriptorIsClosedOnlyWhenOwned) {
    const int fd = open((dir / "f").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    {
        CRawFile f;
        f.Attach(fd, false);
        EXPECT_EQ(AR_OK, f.Write("ab", 2));
    }
    EXPECT_NE(-1, fcntl(fd, F_GETFD)); // still open
    {
        CRawFile f;
        f.Attach(fd, true);
    }
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));
}

TEST_F(RawFileTest, SyncAndLengthOpenAndClosed) {
    CRawFile f;
    std::int64_t length = -1;
    EXPECT_EQ(AR_SYNC, f.Sync());
    EXPECT_EQ(AR_READ, f.GetLength(length));
    ASSERT_EQ(0, f.Open((dir / "f").c_str(), OPEN_WRITE));
    EXPECT_EQ(AR_OK, f.Sync());
    ASSERT_EQ(AR_OK, f.Write("abcde", 5));
    ASSERT_EQ(AR_OK, f.GetLength(length));
    EXPECT_EQ(5, length);
}

// Copies between two files; overlapping ranges of one file, by a distance that is not a multiple
// of the page size and by one that is (the kernel refuses those, EINVAL), take positioned calls.
TEST_F(RawFileTest, CopyFromBetweenFilesAndThroughFallback) {
    const Bytes data = testutil::RandomBytes(200000, 3);
    const std::string srcPath = dir / "src";
    const std::string dstPath = dir / "dst";
    WriteAll(srcPath, data);
    CRawFile src;
    CRawFile dst;
    ASSERT_EQ(0, src.Open(srcPath.c_str(), OPEN_READ));
    ASSERT_EQ(0, dst.Open(dstPath.c_str(), OPEN_WRITE));
    ASSERT_EQ(AR_OK, src.Seek(5, 0));
    ASSERT_EQ(AR_OK, dst.Write("ab", 2));
    ASSERT_EQ(AR_OK, dst.CopyFrom(src, 1000, 7, 150000));
    EXPECT_EQ(5, OffsetOf(src));
    EXPECT_EQ(2, OffsetOf(dst));
    Bytes got = ReadAll(dstPath);
    ASSERT_EQ(150007u, got.size());
    EXPECT_TRUE(std::equal(data.begin() + 1000, data.begin() + 151000, got.begin() + 7));
    EXPECT_EQ(AR_OK, dst.CopyFrom(src, 0, 0, 0));
    EXPECT_EQ(AR_READ, dst.CopyFrom(src, 199000, 0, 1001)); // the source ends early

    // Same file, overlapping ranges, more than one fallback buffer.
    CRawFile self;
    ASSERT_EQ(0, self.Open(srcPath.c_str(), OPEN_READ));
    const int wfd = open(srcPath.c_str(), O_WRONLY);
    ASSERT_GE(wfd, 0);
    CRawFile selfOut;
    selfOut.Attach(wfd, true);
    ASSERT_EQ(AR_OK, selfOut.CopyFrom(self, 100000, 50000, 100000));
    got = ReadAll(srcPath);
    ASSERT_EQ(data.size(), got.size());
    EXPECT_TRUE(std::equal(data.begin() + 100000, data.end(), got.begin() + 50000));
    EXPECT_EQ(AR_READ, selfOut.CopyFrom(self, 150000, 100000, 60000));

    const Bytes before = ReadAll(srcPath);
    ASSERT_EQ(AR_OK, selfOut.CopyFrom(self, 4096 * 3, 4096, 150000));
    got = ReadAll(srcPath);
    EXPECT_TRUE(std::equal(before.begin() + 4096 * 3, before.begin() + 4096 * 3 + 150000,
                           got.begin() + 4096));
}

TEST_F(RawFileTest, CopyFromClosedHandles) {
    CRawFile a;
    CRawFile b;
    ASSERT_EQ(0, b.Open((dir / "b").c_str(), OPEN_WRITE));
    EXPECT_EQ(AR_READ, b.CopyFrom(a, 0, 0, 1));
    EXPECT_EQ(AR_WRITE, a.CopyFrom(b, 0, 0, 1));
}

// ---- Batching ----

// One step of a random mix of the handle's calls, applied alike to a buffered and an
// unbuffered handle on two files.
struct Step {
    enum Kind { Write, Seek, SeekCurrent, Copy } kind;
    std::uint32_t length;
    std::int64_t offset;
};

std::vector<Step> RandomSteps(std::uint32_t seed, std::size_t count) {
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    auto next = [&x](std::uint64_t bound) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x % bound;
    };
    std::vector<Step> steps;
    for (std::size_t i = 0; i < count; ++i) {
        const auto pick = next(1000);
        // Mostly small writes, as the metadata makes them; some large ones and the odd seek
        // or copy in between.
        std::uint32_t length = static_cast<std::uint32_t>(pick < 700 ? next(300) : next(100000));
        if (pick < 950)
            steps.push_back({Step::Write, length, 0});
        else if (pick < 975)
            steps.push_back({Step::Seek, 0, static_cast<std::int64_t>(next(1 << 20))});
        else if (pick < 985)
            steps.push_back({Step::SeekCurrent, 0, static_cast<std::int64_t>(next(20000)) - 10000});
        else
            steps.push_back({Step::Copy, length, static_cast<std::int64_t>(next(1 << 20))});
    }
    return steps;
}

// Applies the steps; false when a call fails that should not (a relative seek before the start
// fails alike on both handles and is skipped).
bool Apply(CRawFile& f, CRawFile& source, const std::vector<Step>& steps, const Bytes& data) {
    std::int64_t at = 0;
    for (const Step& step : steps) {
        switch (step.kind) {
        case Step::Write: {
            // Odd lengths are made in the handle's own buffer where it gives room.
            std::uint8_t* space = nullptr;
            if (step.length % 2 == 1 && f.WriteSpace(step.length, space) != AR_OK)
                return false;
            if (space != nullptr) {
                std::memcpy(space, data.data(), step.length);
                f.Commit(step.length);
            } else if (f.Write(data.data(), step.length) != AR_OK) {
                return false;
            }
            at += step.length;
            break;
        }
        case Step::Seek:
            if (f.Seek(static_cast<std::int32_t>(step.offset), 0, at) != AR_OK)
                return false;
            break;
        case Step::SeekCurrent:
            if (at + step.offset >= 0 &&
                f.Seek(static_cast<std::int32_t>(step.offset), 1, at) != AR_OK)
                return false;
            break;
        case Step::Copy:
            if (f.CopyFrom(source, step.offset % 4096, step.offset, step.length % 100000) != AR_OK)
                return false;
            break;
        }
    }
    return true;
}

class BatchingTest : public RawFileTest {};

// Buffering changes how the bytes reach the file, never which bytes: a mix of sequential
// writes (some made in the handle's buffer), seeks, positioned writes and copies gives the file
// an unbuffered handle gives, in far fewer system writes.
TEST_F(BatchingTest, WritesGiveTheBytesOfAnUnbufferedHandle) {
    const Bytes data = testutil::RandomBytes(400000, 11);
    const std::string sourcePath = dir / "source";
    WriteAll(sourcePath, testutil::RandomBytes(200000, 12));
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<Step> steps = RandomSteps(seed, 1500);
        long systemWrites[2] = {};
        Bytes results[2];
        for (int buffered = 0; buffered < 2; ++buffered) {
            const std::string path = dir / ("out" + std::to_string(buffered));
            CRawFile source;
            ASSERT_EQ(0, source.Open(sourcePath.c_str(), OPEN_READ));
            CRawFile f;
            ASSERT_EQ(0, f.Open(path.c_str(), OPEN_WRITE));
            ASSERT_EQ(AR_OK, f.SetBuffering(buffered == 1));
            f.SetEarlyWriteback(seed % 2 == 0);
            fault::Reset();
            ASSERT_TRUE(Apply(f, source, steps, data));
            std::int64_t length = -1;
            ASSERT_EQ(AR_OK, f.GetLength(length));
            ASSERT_EQ(AR_OK, f.Close());
            systemWrites[buffered] = fault::Count(FaultKind::Write);
            results[buffered] = ReadAll(path);
            EXPECT_EQ(static_cast<std::int64_t>(results[buffered].size()), length)
                << "the length counts buffered bytes";
        }
        EXPECT_EQ(results[0], results[1]);
        EXPECT_LT(systemWrites[1] * 4, systemWrites[0]);
    }
}

// Reads in the calls the streams make (small fields, content chunks, seeks back and forth,
// relative seeks over read-ahead bytes, positioned reads between) give the file's bytes.
TEST_F(BatchingTest, ReadAheadFollowsSeeksAndPositionedReads) {
    const Bytes data = testutil::RandomBytes(3 << 20, 13);
    const std::string path = dir / "f";
    WriteAll(path, data);
    CRawFile f;
    ASSERT_EQ(0, f.Open(path.c_str(), OPEN_READ));
    std::int64_t at = 0;
    Bytes got(300000);
    auto expectAt = [&](std::uint32_t n) {
        ASSERT_EQ(AR_OK, f.Read(got.data(), n));
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, data.begin() + at)) << at;
        at += n;
    };
    fault::Reset();
    for (int i = 0; i < 2000; ++i)
        expectAt(i % 3 == 0 ? 260 : 4);
    for (int i = 0; i < 300; ++i)
        expectAt(8192);
    EXPECT_LT(fault::Count(FaultKind::Read), 20) << "small reads come from the window";
    ASSERT_EQ(AR_OK, f.Seek(-5000, 1, at));
    expectAt(100);
    expectAt(9000);
    ASSERT_EQ(AR_OK, f.Seek(123, 0, at));
    expectAt(4);
    expectAt(300000);
    expectAt(4);
    ASSERT_EQ(AR_OK, f.Seek(-10, 2, at));
    expectAt(10);
    std::uint8_t b = 0;
    EXPECT_EQ(AR_READ, f.Read(&b, 1));
    EXPECT_EQ(0, OffsetOf(f) - static_cast<off_t>(data.size()));
}

// Spans taken in place give the bytes reads would give and move the offset alike; there are
// none where the read-ahead does not hold all of a span (nothing read ahead yet, its end, after
// a seek), nor on a handle that does not buffer, and reads go on where spans left off.
TEST_F(BatchingTest, SpansTakenFromTheReadAheadAreTheFilesBytes) {
    const Bytes data = testutil::RandomBytes(300000, 17);
    const std::string path = dir / "f";
    WriteAll(path, data);
    CRawFile f;
    ASSERT_EQ(0, f.Open(path.c_str(), OPEN_READ));
    std::size_t at = 0;
    Bytes got(300);
    auto read = [&](std::uint32_t n) {
        ASSERT_EQ(AR_OK, f.Read(got.data(), n));
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, data.begin() + at)) << at;
        at += n;
    };
    EXPECT_EQ(nullptr, f.ReadSpan(4)) << "nothing read ahead after the open";
    read(4);
    read(276); // the read-ahead begins
    std::size_t spans = 0;
    while (at + 276 <= data.size()) {
        if (const std::uint8_t* span = f.ReadSpan(276)) {
            EXPECT_TRUE(std::equal(span, span + 276, data.begin() + at)) << at;
            at += 276;
            ++spans;
        } else {
            read(276);
        }
    }
    EXPECT_GT(spans, 900u);
    read(static_cast<std::uint32_t>(data.size() - at));
    std::int64_t now = 0;
    ASSERT_EQ(AR_OK, f.Seek(1000, 0, now));
    at = 1000;
    EXPECT_EQ(nullptr, f.ReadSpan(4)) << "a seek past what was read ahead";
    read(4);
    read(8);
    ASSERT_EQ(AR_OK, f.SetBuffering(false));
    EXPECT_EQ(nullptr, f.ReadSpan(4)) << "no buffering";
    read(4);
}

// Contents read one after another in file order, each after a seek to its start, as an
// extraction reads them: the seeks land in the bytes read ahead and keep them, so the whole
// file arrives in window-sized reads and a single seek. Seeks back and forth inside the
// window, and past it, give the file's bytes too.
TEST_F(BatchingTest, SeeksIntoTheReadAheadKeepIt) {
    const Bytes data = testutil::RandomBytes(6 << 20, 14);
    const std::string path = dir / "f";
    WriteAll(path, data);
    CRawFile f;
    ASSERT_EQ(0, f.Open(path.c_str(), OPEN_READ));
    Bytes got(8192);
    std::int64_t at = 0;
    auto expectAt = [&](std::uint32_t n) {
        ASSERT_EQ(AR_OK, f.Read(got.data(), n));
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, data.begin() + at)) << at;
        at += n;
    };
    fault::Reset();
    std::uint32_t x = 7;
    std::int64_t start = 100;
    while (start < static_cast<std::int64_t>(data.size()) / 2) {
        x = x * 1103515245u + 12345u;
        const std::uint32_t size = 100 + (x >> 8) % 30000;
        ASSERT_EQ(AR_OK, f.Seek(static_cast<std::int32_t>(start), 0, at));
        EXPECT_EQ(start, at);
        for (std::uint32_t i = 0; i < size / 8192; ++i)
            expectAt(8192);
        expectAt(size % 8192);
        start += size;
    }
    EXPECT_EQ(1, fault::Count(FaultKind::Seek));
    EXPECT_LT(fault::Count(FaultKind::Read), 10) << "one read per window";

    ASSERT_EQ(AR_OK, f.Seek(-3000, 1, at)); // back inside the window
    expectAt(5000);
    ASSERT_EQ(AR_OK, f.Seek(static_cast<std::int32_t>(at - 20), 0, at));
    expectAt(8192);
    ASSERT_EQ(AR_OK, f.Seek(400, 1, at)); // forward inside it
    expectAt(8192);
    ASSERT_EQ(AR_OK, f.Seek(50, 0, at)); // far before it
    expectAt(8192);
    expectAt(8192);
    ASSERT_EQ(AR_OK, f.Seek(2 << 20, 1, at)); // far past it
    expectAt(8192);
    ASSERT_EQ(AR_OK, f.Seek(-10, 2, at));
    expectAt(10);
    EXPECT_EQ(static_cast<off_t>(data.size()), OffsetOf(f));
}

// Pieces written one after another, each after a seek to where the last one ended, as the
// contents of a new archive are: the seeks keep the buffer, so the pieces reach the file in
// large writes and no seek reaches the system; a seek elsewhere still lands where it says.
TEST_F(BatchingTest, SeeksToWhereWritingStandsKeepTheBuffer) {
    const Bytes data = testutil::RandomBytes(1 << 20, 15);
    const std::string path = dir / "f";
    CRawFile f;
    ASSERT_EQ(0, f.Open(path.c_str(), OPEN_WRITE));
    fault::Reset();
    std::int64_t at = 0;
    std::uint32_t x = 3;
    while (at < 600000) {
        x = x * 1103515245u + 12345u;
        const std::uint32_t n = 1 + (x >> 8) % 9000;
        ASSERT_EQ(AR_OK, f.Seek(static_cast<std::int32_t>(at), 0, at));
        ASSERT_EQ(AR_OK, f.Write(data.data() + at, n));
        at += n;
    }
    ASSERT_EQ(AR_OK, f.Seek(0, 1, at));
    EXPECT_EQ(1, fault::Count(FaultKind::Seek)) << "only the first, right after the open";
    EXPECT_LT(fault::Count(FaultKind::Write), 12);
    ASSERT_EQ(AR_OK, f.Seek(10, 0, at)); // back over what was written
    EXPECT_EQ(10, at);
    ASSERT_EQ(AR_OK, f.Write(data.data() + 10, 5));
    EXPECT_EQ(AR_OK, f.Close());
    const Bytes got = ReadAll(path);
    ASSERT_GE(got.size(), 600000u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
}

// A handle that reads and writes one descriptor sees its own writes, and its writes land
// where its reads left off.
TEST_F(BatchingTest, ReadsAndWritesOnOneDescriptorStayInStep) {
    const std::string path = dir / "f";
    WriteAll(path, Bytes(100000, 1));
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    CRawFile f;
    f.Attach(fd, true);
    std::uint8_t b[16] = {};
    ASSERT_EQ(AR_OK, f.Read(b, 4));
    ASSERT_EQ(AR_OK, f.Read(b, 4)); // fills the window
    ASSERT_EQ(AR_OK, f.Write("abcd", 4));
    ASSERT_EQ(AR_OK, f.Write("efgh", 4)); // buffered
    // A copy out of the handle's file sees what it buffered; one into it lands under its
    // read-ahead.
    CRawFile out;
    ASSERT_EQ(0, out.Open((dir / "out").c_str(), OPEN_WRITE));
    ASSERT_EQ(AR_OK, out.CopyFrom(f, 8, 0, 8));
    ASSERT_EQ(AR_OK, out.Close());
    const Bytes copied = ReadAll(dir / "out");
    EXPECT_EQ("abcdefgh", std::string(copied.begin(), copied.end()));
    ASSERT_EQ(AR_OK, f.Read(b, 2));
    EXPECT_EQ(1, b[0]);
    WriteAll(dir / "xy", Bytes{'X', 'Y'});
    CRawFile xy;
    ASSERT_EQ(0, xy.Open((dir / "xy").c_str(), OPEN_READ));
    ASSERT_EQ(AR_OK, f.CopyFrom(xy, 0, 19, 2)); // over bytes read ahead
    ASSERT_EQ(AR_OK, f.Read(b, 2));
    EXPECT_EQ(1, b[0]);
    EXPECT_EQ('X', b[1]);
    EXPECT_EQ(AR_OK, f.Close());
    const Bytes got = ReadAll(path);
    EXPECT_EQ(std::string("abcdefgh"), std::string(got.begin() + 8, got.begin() + 16));
    EXPECT_EQ(100000u, got.size());
}

// A write that fails only when the buffer reaches the system is reported there, and again by
// every later Flush, Sync and Close: data that was lost is never reported as stored.
TEST_F(BatchingTest, LateWriteFailuresAreReportedUntilClose) {
    struct Case {
        const char* what;
        std::function<int(CRawFile&)> reach; // the call that sends the buffer to the system
    } cases[] = {
        {"flush", [](CRawFile& f) { return f.Flush(); }},
        {"sync", [](CRawFile& f) { return f.Sync(); }},
        {"close", [](CRawFile& f) { return f.Close(); }},
        {"seek", [](CRawFile& f) { return f.Seek(0, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "f";
        CRawFile f;
        ASSERT_EQ(0, f.Open(path.c_str(), OPEN_WRITE));
        ASSERT_EQ(AR_OK, f.Write("first", 5)); // reaches the system at once
        fault::Arm(FaultKind::Write, 1);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(AR_OK, f.Write("buffered", 8));
        EXPECT_EQ(0, fault::Count(FaultKind::Write)) << "nothing reached the system yet";
        EXPECT_EQ(AR_WRITE, c.reach(f));
        fault::Disarm();
        EXPECT_EQ(5, FileSize(path.c_str()));
        if (f.IsOpen()) {
            EXPECT_EQ(AR_WRITE, f.Flush());
            EXPECT_EQ(AR_WRITE, f.Sync());
            EXPECT_EQ(AR_WRITE, f.Close());
        }
        // A new open starts clean.
        ASSERT_EQ(0, f.Open(path.c_str(), OPEN_WRITE));
        ASSERT_EQ(AR_OK, f.Write("ok", 2));
        EXPECT_EQ(AR_OK, f.Close());
    }
}

// A real late failure: the file size limit is passed only when the buffer reaches the system,
// at Close; the buffered writes themselves succeeded.
TEST_F(BatchingTest, ALimitPassedAtTheFlushIsReportedByClose) {
    const std::string path = dir / "f";
    auto run = [&path] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 500;
        setrlimit(RLIMIT_FSIZE, &limit);
        CRawFile f;
        bool ok = f.Open(path.c_str(), OPEN_WRITE) == 0 && f.Write("0123456789", 10) == AR_OK;
        for (int i = 0; i < 100; ++i)
            ok = ok && f.Write("buffered", 8) == AR_OK;
        ok = ok && FileSize(path.c_str()) == 10 && f.Close() == AR_WRITE;
        _exit(ok && FileSize(path.c_str()) == 500 ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// ---- The helper thread ----

// Sequential writing past the full buffer size hands each full buffer to the helper thread: in
// pieces written from the caller's buffer and made in the handle's, with seeks to where
// writing stands, lengths asked in between and a read back in the middle, the file gets
// exactly the bytes written, in buffer-sized system writes. So do pieces as large as the first
// buffer or a little larger (a sealed chunk and its tag), which grow the buffer at once.
TEST_F(BatchingTest, FullBuffersWrittenBehindGiveTheBytesWritten) {
    const Bytes data = testutil::RandomBytes(9 << 20, 21);
    const std::string path = dir / "f";
    struct Case {
        std::size_t piece, every5th;
        bool early;
    } const cases[] = {
        {8192, 8195, false}, {8192, 8195, true}, {65536, 65536, false}, {65552, 65552, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.piece) + (c.early ? " early" : ""));
        CRawFile f;
        ASSERT_EQ(0, f.Open(path.c_str(), OPEN_WRITE));
        f.SetEarlyWriteback(c.early);
        fault::Reset();
        std::size_t at = 0;
        for (int i = 0; at < data.size(); ++i) {
            const std::size_t n =
                std::min<std::size_t>(data.size() - at, i % 5 == 0 ? c.every5th : c.piece);
            std::uint8_t* space = nullptr;
            ASSERT_EQ(AR_OK, f.WriteSpace(n, space));
            if (space != nullptr && i % 2 == 0) {
                std::memcpy(space, data.data() + at, n);
                f.Commit(n);
            } else {
                ASSERT_EQ(AR_OK, f.Write(data.data() + at, static_cast<std::uint32_t>(n)));
            }
            at += n;
            if (i % 97 == 0) {
                std::int64_t length = -1;
                ASSERT_EQ(AR_OK, f.GetLength(length));
                ASSERT_EQ(static_cast<std::int64_t>(at), length);
                ASSERT_EQ(AR_OK, f.Seek(static_cast<std::int32_t>(at), 0));
            }
        }
        EXPECT_LT(fault::Count(FaultKind::Write), 20);
        ASSERT_EQ(AR_OK, f.Close());
        EXPECT_EQ(ReadAll(path), data);
    }

    // Reading in the middle of writing sees everything written before it.
    CRawFile f;
    ASSERT_EQ(0, f.Open(path.c_str(), OPEN_WRITE));
    for (std::size_t at = 0; at < (4u << 20); at += 8192)
        ASSERT_EQ(AR_OK, f.Write(data.data() + at, 8192));
    std::int64_t ignored = 0;
    ASSERT_EQ(AR_OK, f.Seek(0, 0, ignored));
    CRawFile reader;
    ASSERT_EQ(0, reader.Open(path.c_str(), OPEN_READ));
    Bytes got(4u << 20);
    ASSERT_EQ(AR_OK, reader.Read(got.data(), static_cast<std::uint32_t>(got.size())));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    ASSERT_EQ(AR_OK, f.Close());
}

// Copies into a handle whose helper thread is there (it wrote full buffers before) hand the
// writeback they ask for every 8 MiB to that thread: copies by the kernel and through the
// buffer (with a filter), a write, a flush and a copy after them, and the close right after
// it give exactly the bytes, and the helper's answer to a request of writeback is no failure.
TEST_F(BatchingTest, CopiesBesideTheHelperThreadGiveTheBytes) {
    // Bytes that differ from themselves moved by any distance below 4 GiB, made cheaply (a
    // sanitizer build makes random ones slowly).
    auto bytes = [](std::size_t n, std::uint32_t seed) {
        Bytes v(n);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(i) * 0x9E3779B1u + seed) >>
                                             24);
        return v;
    };
    const Bytes head = bytes(3 << 20, 31);
    const Bytes body = bytes(6 << 20, 1u << 30);
    const std::string from = dir / "from";
    const std::string path = dir / "f";
    WriteAll(from, body);
    const auto half = static_cast<std::int64_t>(body.size() / 2);
    for (const bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "through the buffer" : "by the kernel");
        CRawFile src;
        CRawFile f;
        ASSERT_EQ(0, src.Open(from.c_str(), OPEN_READ));
        ASSERT_EQ(0, f.Open(path.c_str(), OPEN_WRITE));
        f.SetEarlyWriteback(true);
        for (std::size_t at = 0; at < head.size(); at += 8192)
            ASSERT_EQ(AR_OK, f.Write(head.data() + at, 8192));
        Bytes want = head;
        auto copy = [&](std::int64_t at, std::int64_t length) {
            const auto to = static_cast<std::int64_t>(want.size());
            want.insert(want.end(), body.begin() + at, body.begin() + at + length);
            return filtered
                       ? f.CopyFrom(
                             src, at, to, length,
                             [](std::uint8_t*, std::size_t, std::int64_t, const void*) {}, nullptr)
                       : f.CopyFrom(src, at, to, length);
        };
        ASSERT_EQ(AR_OK, copy(0, half));
        ASSERT_EQ(AR_OK, copy(half, half));
        ASSERT_EQ(AR_OK, f.Seek(static_cast<std::int32_t>(want.size()), 0));
        ASSERT_EQ(AR_OK, f.Write(head.data(), 100));
        want.insert(want.end(), head.begin(), head.begin() + 100);
        ASSERT_EQ(AR_OK, f.Flush());
        ASSERT_EQ(AR_OK, copy(0, 2 * half));
        ASSERT_EQ(AR_OK, f.Close());
        // Read back in one call (ReadAll goes a byte at a time, slow in a sanitizer build).
        ASSERT_EQ(want.size(), std::filesystem::file_size(path));
        Bytes got(want.size());
        std::ifstream in(path, std::ios::binary);
        in.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(got.size()));
        EXPECT_TRUE(got == want);
    }
}

// A buffer the helper fails to write is reported by a later call (the Write that hands over
// the next buffer, or Flush, Sync, Close), then by every later Flush, Sync and Close, with the
// system's reason; the file holds only what was written before it.
TEST_F(BatchingTest, AFailureBehindIsReportedLaterWithItsReason) {
    const Bytes data = testutil::RandomBytes(1 << 20, 22);
    const std::string path = dir / "f";
    auto run = [&] {
        signal(SIGXFSZ, SIG_IGN);
        CRawFile f;
        if (f.Open(path.c_str(), OPEN_WRITE) != 0)
            _exit(2);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 5u << 20;
        setrlimit(RLIMIT_FSIZE, &limit);
        int first = AR_OK;
        for (int i = 0; i < 10 * 128 && first == AR_OK; ++i)
            first = f.Write(data.data() + (i % 128) * 8192, 8192);
        if (first == AR_OK)
            first = f.Flush();
        const bool reason = LastSystemError() == EFBIG;
        const bool later = f.Flush() == AR_WRITE && f.Sync() == AR_WRITE && f.Close() == AR_WRITE;
        _exit(first == AR_WRITE && reason && later && FileSize(path.c_str()) <= (5 << 20) ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");

    // The fault seam fails the nth system write of a full buffer, in the caller's thread.
    CRawFile f;
    ASSERT_EQ(0, f.Open(path.c_str(), OPEN_WRITE));
    fault::Arm(FaultKind::Write, 5);
    int first = AR_OK;
    for (int i = 0; i < 8 * 128 && first == AR_OK; ++i)
        first = f.Write(data.data() + (i % 128) * 8192, 8192);
    EXPECT_EQ(AR_WRITE, first);
    fault::Disarm();
    EXPECT_EQ(AR_WRITE, f.Flush());
    EXPECT_EQ(AR_WRITE, f.Close());
    EXPECT_LT(FileSize(path.c_str()), 8 << 20);
}

// Turning buffering off sends what was buffered; a buffer never outlives its handle's data.
TEST_F(BatchingTest, TurningBufferingOffWritesWhatIsBuffered) {
    const std::string path = dir / "f";
    CRawFile f;
    ASSERT_EQ(0, f.Open(path.c_str(), OPEN_WRITE));
    ASSERT_EQ(AR_OK, f.Write("ab", 2));
    ASSERT_EQ(AR_OK, f.Write("cd", 2));
    EXPECT_EQ(2, FileSize(path.c_str()));
    ASSERT_EQ(AR_OK, f.SetBuffering(false));
    EXPECT_EQ(4, FileSize(path.c_str()));
    ASSERT_EQ(AR_OK, f.Write("ef", 2));
    EXPECT_EQ(6, FileSize(path.c_str()));
}

} // namespace
