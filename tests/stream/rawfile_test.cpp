// The raw file handle: open modes, exact-length transfers, seeking, positioned transfers and
// the kernel copy with its fallback.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stream/ArResult.h"
#include "stream/FaultInjector.h"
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

TEST_F(RawFileTest, OpenReadOfMissingFileFailsAndStaysClosed) {
    CRawFile f;
    EXPECT_EQ(-1, f.Open((dir / "missing").c_str(), OPEN_READ));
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
    EXPECT_EQ(-1, f.Open(path.c_str(), 2));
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

TEST_F(RawFileTest, PositionedTransfersLeaveTheOffset) {
    const std::string path = dir / "f";
    CRawFile w;
    ASSERT_EQ(0, w.Open(path.c_str(), OPEN_WRITE));
    ASSERT_EQ(AR_OK, w.Write("0123", 4));
    ASSERT_EQ(AR_OK, w.WriteAt("xy", 2, 10));
    EXPECT_EQ(4, OffsetOf(w));
    CRawFile r;
    ASSERT_EQ(0, r.Open(path.c_str(), OPEN_READ));
    char buf[4] = {};
    ASSERT_EQ(AR_OK, r.ReadAt(buf, 2, 10));
    EXPECT_EQ(0, OffsetOf(r));
    EXPECT_EQ(std::string("xy"), std::string(buf, 2));
    EXPECT_EQ(AR_READ, r.ReadAt(buf, 2, 11)); // one byte left there
    EXPECT_EQ(AR_READ, r.ReadAt(buf, 1, -1));
    EXPECT_EQ(AR_WRITE, w.WriteAt(buf, 1, -1));
}

// Copies between two files go through the kernel; overlapping ranges of one file are refused
// by it (EINVAL) and take the buffered fallback.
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
}

TEST_F(RawFileTest, CopyFromClosedHandles) {
    CRawFile a;
    CRawFile b;
    ASSERT_EQ(0, b.Open((dir / "b").c_str(), OPEN_WRITE));
    EXPECT_EQ(AR_READ, b.CopyFrom(a, 0, 0, 1));
    EXPECT_EQ(AR_WRITE, a.CopyFrom(b, 0, 0, 1));
}

} // namespace
