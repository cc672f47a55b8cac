// A node-wide extraction writes its small files on helper threads: whatever their number (none,
// one, several), the tree written, the failures told and their order, and the progress are the
// same, and a cancel or a full disk leaves no file half-written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/ArcTestUtil.h"
#include "engine/Archive.h"
#include "stream/FaultInjector.h"
#include "stream/NewFileQueue.h"

namespace {

namespace fs = std::filesystem;
using arctest::Bytes;
using arctest::DiskTree;
using testutil::ReadAll;
using testutil::TempDir;

struct Told {
    std::string path;
    int code;
    int error;
    bool operator==(const Told&) const = default;
};

class Recorder : public CArcObserver {
public:
    bool OnProgress(std::int64_t done, std::int64_t total) override {
        progress.emplace_back(done, total);
        return cancelAfter < 0 || done < cancelAfter;
    }
    void OnEntryFailed(const char* diskPath, const ArFailure& failure) override {
        told.push_back({diskPath, failure.nCode, failure.nError});
    }
    std::int64_t cancelAfter = -1;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    std::vector<Told> told;
};

class ExtractThreadsTest : public ::testing::Test {
protected:
    void TearDown() override {
        ChooseNewFileThreads(-1);
        fault::Reset();
    }

    // A fresh target folder of that name.
    std::string Target(const std::string& name) {
        const std::string path = dir / name;
        EXPECT_EQ(0, ::mkdir(path.c_str(), 0700));
        return path;
    }

    TempDir dir;
    std::string arcPath = dir / "a.tzr";
};

constexpr int kThreads[] = {0, 1, 4};

// Folders of small files (some empty), a content too large for the queue among them, a name
// held twice, files and links standing where entries go, a folder where a file goes.
TEST_F(ExtractThreadsTest, TheTreeAndTheFailuresDoNotDependOnTheThreads) {
    arctest::ArchiveBuilder builder(arcPath, CIPHER_AES128);
    std::uint32_t seed = 1;
    for (int d = 0; d < 6; ++d) {
        CArcFolder* folder = builder.Folder(("d" + std::to_string(d)).c_str());
        for (int f = 0; f < 12; ++f, ++seed)
            builder.File(("f" + std::to_string(f)).c_str(), (seed * 977) % 9000 * (f % 4 != 0),
                         seed, folder);
        if (d == 1) {
            builder.File("twin", 100, 500, folder);
            builder.File("big", 1500000, 501, folder);
            builder.File("twin", 200, 502, folder);
        }
        if (d == 2) {
            builder.File("standing", 50, 503, folder);
            builder.File("link", 60, 504, folder);
            builder.File("blocked", 70, 505, folder);
            builder.File("f3", 80, 506, builder.Folder("inner", folder));
        }
    }
    builder.File("top", 10, 507);
    ASSERT_EQ(AR_OK, builder.Write());
    ArcRootPtr root = arctest::Open(arcPath);
    ASSERT_TRUE(root);
    const std::string victim = dir / "victim";
    testutil::WriteText(victim, "keep");

    std::map<std::string, std::optional<Bytes>> first;
    std::vector<Told> firstTold;
    std::vector<std::pair<std::int64_t, std::int64_t>> firstProgress;
    for (const int threads : kThreads) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ChooseNewFileThreads(threads);
        const std::string out = Target("out" + std::to_string(threads));
        ASSERT_EQ(0, ::mkdir((out + "/d2").c_str(), 0700));
        testutil::WriteText(out + "/d2/standing", "an older file");
        fs::create_symlink(victim, out + "/d2/link");
        ASSERT_EQ(0, ::mkdir((out + "/d2/blocked").c_str(), 0700));
        Recorder recorder;
        root->SetObserver(&recorder);
        ASSERT_EQ(AR_OK, root->ExtractAll(out.c_str()));
        root->SetObserver(nullptr);

        EXPECT_EQ((std::vector<Told>{{out + "/d1/twin", AR_NAME_TAKEN, 0},
                                     {out + "/d2/blocked", AR_WRITE, EISDIR}}),
                  recorder.told);
        EXPECT_EQ(testutil::RandomBytes(100, 500), ReadAll(out + "/d1/twin"));
        EXPECT_EQ(testutil::RandomBytes(1500000, 501), ReadAll(out + "/d1/big"));
        EXPECT_EQ(testutil::RandomBytes(50, 503), ReadAll(out + "/d2/standing"));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out + "/d2/link")));
        EXPECT_EQ(testutil::RandomBytes(60, 504), ReadAll(out + "/d2/link"));
        EXPECT_EQ((Bytes{'k', 'e', 'e', 'p'}), ReadAll(victim));
        // Every file written is new (mode 0600), as when each is written in turn.
        std::map<std::string, std::optional<Bytes>> tree;
        for (auto& [path, bytes] : DiskTree(out)) {
            if (bytes) {
                struct stat st {};
                ASSERT_EQ(0, ::lstat((out + "/" + path).c_str(), &st)) << path;
                EXPECT_EQ(0600u, st.st_mode & 07777) << path;
            }
            tree[path] = bytes;
        }
        if (threads == kThreads[0]) {
            first = tree;
            firstTold = recorder.told;
            firstProgress = recorder.progress;
            EXPECT_GT(firstProgress.size(), 1u);
            for (auto& entry : firstTold)
                entry.path.replace(0, out.size(), "");
            EXPECT_EQ(testutil::RandomBytes(80, 506), ReadAll(out + "/d2/inner/f3"));
            continue;
        }
        EXPECT_EQ(first, tree);
        for (auto& entry : recorder.told)
            entry.path.replace(0, out.size(), "");
        EXPECT_EQ(firstTold, recorder.told);
        EXPECT_EQ(firstProgress, recorder.progress);
    }
}

// A cancel stops the walk; the files written before stay, each whole, and no other name is
// left. A disk that fills up fails every file with its reason, in the walk's order, and leaves
// none of them.
TEST_F(ExtractThreadsTest, ACancelOrAFullDiskLeavesNoFileHalfWritten) {
    arctest::ArchiveBuilder builder(arcPath, CIPHER_AES128);
    std::map<std::string, Bytes> contents;
    for (int d = 0; d < 4; ++d) {
        const std::string folder = "d" + std::to_string(d);
        CArcFolder* entry = builder.Folder(folder.c_str());
        for (int f = 0; f < 10; ++f) {
            const std::string name = "f" + std::to_string(f);
            const auto seed = static_cast<std::uint32_t>(d * 10 + f + 1);
            builder.File(name.c_str(), 150000, seed, entry);
            contents[folder + "/" + name] = testutil::RandomBytes(150000, seed);
        }
    }
    ASSERT_EQ(AR_OK, builder.Write());
    ArcRootPtr root = arctest::Open(arcPath);
    ASSERT_TRUE(root);

    for (const int threads : kThreads) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ChooseNewFileThreads(threads);
        const std::string out = Target("cancel" + std::to_string(threads));
        Recorder recorder;
        recorder.cancelAfter = 3 << 20;
        root->SetObserver(&recorder);
        EXPECT_EQ(AR_CANCELLED, root->ExtractAll(out.c_str()));
        root->SetObserver(nullptr);
        EXPECT_TRUE(recorder.told.empty());
        std::size_t files = 0;
        for (const auto& [path, bytes] : DiskTree(out)) {
            if (!bytes)
                continue;
            ++files;
            ASSERT_EQ(1u, contents.count(path)) << path;
            EXPECT_EQ(contents[path], *bytes) << path;
        }
        EXPECT_GT(files, 0u);
        EXPECT_LT(files, contents.size());

        const std::string full = Target("full" + std::to_string(threads));
        fault::Arm({FaultKind::Write, 1, FaultAction::Fail, true, ENOSPC});
        root->SetObserver(&recorder);
        recorder.cancelAfter = -1;
        EXPECT_EQ(AR_OK, root->ExtractAll(full.c_str()));
        root->SetObserver(nullptr);
        fault::Reset();
        std::vector<Told> expected;
        for (const auto& [path, bytes] : contents)
            expected.push_back({full + "/" + path, AR_WRITE, ENOSPC});
        EXPECT_EQ(expected, recorder.told);
        for (const auto& [path, bytes] : DiskTree(full))
            EXPECT_FALSE(bytes) << path;
    }
}

} // namespace
