// The queue of new files: each job makes its file only where nothing stands, writes it whole and
// tells how it ended; the jobs of one folder keep their order; a failed write leaves no file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "stream/ArResult.h"
#include "stream/FaultInjector.h"
#include "stream/NewFileQueue.h"
#include "support/TestUtil.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testutil::ReadAll;

AlignedBuffer Buffer(const Bytes& bytes) {
    AlignedBuffer buffer = AllocateAligned(bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), buffer.get());
    return buffer;
}

struct Given {
    std::shared_ptr<const CDiskFolder> folder;
    std::string name;
    Bytes bytes;
    CNewFileQueue::Ticket ticket;
};

class NewFileQueueTest : public ::testing::TestWithParam<unsigned> {
protected:
    void TearDown() override { fault::Reset(); }

    std::shared_ptr<const CDiskFolder> Folder(const std::string& name) {
        const std::string path = dir / name;
        EXPECT_EQ(0, ::mkdir(path.c_str(), 0700));
        auto folder = std::make_shared<CDiskFolder>();
        EXPECT_EQ(AR_OK, folder->Open(path.c_str()));
        return folder;
    }

    testutil::TempDir dir;
};

INSTANTIATE_TEST_SUITE_P(Threads, NewFileQueueTest, ::testing::Values(0u, 1u, 3u),
                         [](const auto& info) { return "Threads" + std::to_string(info.param); });

TEST_P(NewFileQueueTest, FilesAreWrittenWholeAndNothingStandingIsTouched) {
    const std::string victim = dir / "victim";
    testutil::WriteText(victim, "keep");
    const auto a = Folder("a");
    const auto b = Folder("b");
    const auto c = Folder("c");
    testutil::WriteText(dir / "b/old", "older");
    fs::create_symlink(victim, dir / "c/link");
    // A budget smaller than one job: each then goes alone, and none waits for ever.
    CNewFileQueue queue(GetParam(), 5000);
    std::vector<Given> jobs;
    std::uint32_t seed = 1;
    for (int k = 0; k < 30; ++k, ++seed)
        jobs.push_back({k % 3 == 0   ? a
                        : k % 3 == 1 ? b
                                     : c,
                        "f" + std::to_string(k), testutil::RandomBytes(seed * 331 % 20000, seed),
                        nullptr});
    jobs.push_back({b, "old", testutil::RandomBytes(10, 90), nullptr});
    jobs.push_back({c, "link", testutil::RandomBytes(20, 91), nullptr});
    // The same name twice in one folder: the first comes first.
    jobs.push_back({a, "same", testutil::RandomBytes(30, 92), nullptr});
    jobs.push_back({a, "same", testutil::RandomBytes(40, 93), nullptr});
    for (Given& job : jobs)
        job.ticket = queue.Submit(job.folder, job.name, Buffer(job.bytes), job.bytes.size());

    for (std::size_t k = 0; k < jobs.size(); ++k) {
        const Given& job = jobs[k];
        SCOPED_TRACE(job.name);
        CNewFileQueue::Outcome outcome = queue.Take(job.ticket);
        EXPECT_TRUE(queue.IsDone(job.ticket));
        const bool taken = job.name == "old" || job.name == "link" || k == jobs.size() - 1;
        EXPECT_EQ(taken, outcome.taken);
        EXPECT_EQ(taken ? AR_WRITE : AR_OK, outcome.code);
        if (taken) {
            // The bytes come back for whoever writes the file instead.
            ASSERT_TRUE(outcome.bytes);
            EXPECT_EQ(job.bytes, Bytes(outcome.bytes.get(), outcome.bytes.get() + outcome.size));
        }
    }
    for (const Given& job : jobs) {
        if (job.name == "old" || job.name == "link" || job.name == "same")
            continue;
        const std::string path = (dir / (job.folder == a   ? "a"
                                         : job.folder == b ? "b"
                                                           : "c")) +
                                 "/" + job.name;
        EXPECT_EQ(job.bytes, ReadAll(path)) << path;
        struct stat st {};
        ASSERT_EQ(0, ::lstat(path.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
    }
    EXPECT_EQ(testutil::RandomBytes(30, 92), ReadAll(dir / "a/same"));
    EXPECT_EQ((Bytes{'o', 'l', 'd', 'e', 'r'}), ReadAll(dir / "b/old"));
    EXPECT_TRUE(fs::is_symlink(dir / "c/link"));
    EXPECT_EQ((Bytes{'k', 'e', 'e', 'p'}), ReadAll(victim));
}

// Lent buffers come back once their file is written and are lent again, while other jobs are in
// flight: no file may get another's bytes, a buffer is never smaller than asked, and the bytes of
// a job whose name was taken stay its own however often the same class is lent meanwhile.
TEST_P(NewFileQueueTest, LentBuffersServeOneFileAtATime) {
    const auto a = Folder("a");
    const auto b = Folder("b");
    testutil::WriteText(dir / "a/taken", "there");
    const std::vector<std::size_t> sizes{0, 1, 4095, 4096, 4097, 5120, 5121, 8191, 8192, 70000};
    std::vector<Given> jobs;
    CNewFileQueue::Ticket taken;
    const Bytes kept = testutil::RandomBytes(4097, 77);
    {
        // A budget of a few jobs: buffers are lent again while their class is still in flight.
        CNewFileQueue queue(GetParam(), 20000);
        std::uint32_t seed = 1;
        for (int round = 0; round < 6; ++round) {
            for (const std::size_t size : sizes) {
                Given job{round % 2 ? a : b, "f" + std::to_string(seed), {}, nullptr};
                job.bytes = testutil::RandomBytes(size, ++seed);
                std::size_t room = 0;
                AlignedBuffer buffer = queue.Borrow(size, room);
                ASSERT_TRUE(buffer);
                EXPECT_GE(room, size);
                EXPECT_LE(room, std::max<std::size_t>(4096, size + size / 4)) << size;
                std::copy(job.bytes.begin(), job.bytes.end(), buffer.get());
                job.ticket = queue.Submit(job.folder, job.name, std::move(buffer), size, room);
                jobs.push_back(std::move(job));
            }
            if (round == 0) {
                std::size_t room = 0;
                AlignedBuffer buffer = queue.Borrow(kept.size(), room);
                ASSERT_TRUE(buffer);
                std::copy(kept.begin(), kept.end(), buffer.get());
                taken = queue.Submit(a, "taken", std::move(buffer), kept.size(), room);
            }
        }
        const CNewFileQueue::Outcome outcome = queue.Take(taken);
        EXPECT_TRUE(outcome.taken);
        ASSERT_TRUE(outcome.bytes);
        EXPECT_EQ(kept, Bytes(outcome.bytes.get(), outcome.bytes.get() + outcome.size));
        for (const Given& job : jobs)
            EXPECT_EQ(AR_OK, queue.Take(job.ticket).code) << job.name;
    }
    for (const Given& job : jobs) {
        const std::string path = (dir / (job.folder == a ? "a" : "b")) + "/" + job.name;
        EXPECT_EQ(job.bytes, ReadAll(path)) << path;
    }
    EXPECT_EQ((Bytes{'t', 'h', 'e', 'r', 'e'}), ReadAll(dir / "a/taken"));
}

TEST_P(NewFileQueueTest, AFailedWriteLeavesNoFileAndTellsWhy) {
    const auto a = Folder("a");
    const auto b = Folder("b");
    std::vector<Given> jobs;
    {
        CNewFileQueue queue(GetParam(), 1 << 20);
        fault::Arm({FaultKind::Write, 1, FaultAction::Fail, true, ENOSPC});
        for (int k = 0; k < 8; ++k) {
            const Bytes bytes = testutil::RandomBytes(1000 + k, k + 1);
            jobs.push_back({k % 2 ? a : b, "f" + std::to_string(k), bytes,
                            queue.Submit(k % 2 ? a : b, "f" + std::to_string(k), Buffer(bytes),
                                         bytes.size())});
        }
        for (const Given& job : jobs) {
            const CNewFileQueue::Outcome outcome = queue.Take(job.ticket);
            EXPECT_EQ(AR_WRITE, outcome.code);
            EXPECT_EQ(ENOSPC, outcome.error);
            EXPECT_FALSE(outcome.taken);
        }
        // Jobs not taken are written before the queue goes.
        fault::Reset();
        jobs.push_back({a, "late", testutil::RandomBytes(70000, 9),
                        queue.Submit(a, "late", Buffer(testutil::RandomBytes(70000, 9)), 70000)});
    }
    EXPECT_EQ((std::set<std::string>{}), testutil::Listing(dir / "b"));
    EXPECT_EQ((std::set<std::string>{"late"}), testutil::Listing(dir / "a"));
    EXPECT_EQ(testutil::RandomBytes(70000, 9), ReadAll(dir / "a/late"));
}

} // namespace
