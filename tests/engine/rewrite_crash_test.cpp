// Crash windows of a rewrite: a process that ends at any raw call of an add or a delete leaves
// at the archive path either the version before or the version after, complete, and a backup
// that is the old backup or the version before.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "engine/ArcFormat2.h"
#include "engine/ArcTestUtil.h"
#include "engine/Archive.h"
#include "stream/FaultInjector.h"

namespace {

using arctest::Bytes;
using testutil::RandomBytes;
using testutil::ReadAll;
using testutil::WriteAll;

// Every content of a tree by its path in the archive.
using Contents = std::map<std::string, std::optional<Bytes>>;

void CollectContents(CArcRoot& root, const CArcBranch& node, const std::string& prefix,
                     Contents& out) {
    for (const auto& folder : node.Folders())
        CollectContents(root, *folder, prefix + folder->GetName() + "/", out);
    for (const auto& file : node.Files())
        out[prefix + file->GetName()] = arctest::ReadContent(root, *file);
}

Contents ContentsOf(CArcRoot& root) {
    Contents out;
    CollectContents(root, root, "", out);
    return out;
}

std::optional<Bytes> ReadIfPresent(const std::string& path) {
    if (!std::filesystem::exists(path))
        return std::nullopt;
    return ReadAll(path);
}

struct Operation {
    const char* name;
    bool onEmptyArchive;
    std::function<int(CArcRoot&, const std::string& src)> run;
};

const Operation kOperations[] = {
    {"AddFile", false,
     [](CArcRoot& r, const std::string& src) { return r.AddFile((src + "/p").c_str()); }},
    {"AddFolder", false,
     [](CArcRoot& r, const std::string& src) { return r.AddFolder((src + "/tree").c_str()); }},
    {"DeleteFolder", false, [](CArcRoot& r, const std::string&) { return r.DeleteFolder("F"); }},
    // The old backup freed by the caller once the rewrite has returned.
    {"AddFileThenRelease", false,
     [](CArcRoot& r, const std::string& src) {
         r.SetDeferBackupRelease(true);
         const int rc = r.AddFile((src + "/p").c_str());
         return rc != AR_OK ? rc : r.ReleaseOldBackup();
     }},
    {"FirstAdd", true,
     [](CArcRoot& r, const std::string& src) { return r.AddFile((src + "/p").c_str()); }},
};

class RewriteCrashTest : public ::testing::TestWithParam<arctest::ArchiveKind> {
protected:
    void SetUp() override {
        fault::Reset();
        Put("p", RandomBytes(20000, 1));
        Put("tree/sub/deep", RandomBytes(9000, 2));
        Put("tree/odd", RandomBytes(8193, 3));
        Put("F/x", RandomBytes(9000, 4));
        Put("a", RandomBytes(8192, 5));
        Put("b", RandomBytes(17, 6));

        const std::string arc = m_base / "a.tzr";
        ArcRootPtr root = arctest::NewRoot(arc, GetParam().format);
        ASSERT_EQ(AR_OK, root->AddFolder((m_src + "/F").c_str()));
        ASSERT_EQ(AR_OK, root->AddFile((m_src + "/a").c_str()));
        ASSERT_EQ(AR_OK, root->AddFile((m_src + "/b").c_str()));
        m_arc0 = ReadAll(arc);
        m_bak0 = ReadAll(arc + ".bak");
    }

    void TearDown() override { fault::Reset(); }

    void Put(const std::string& relative, const Bytes& content) {
        testutil::WriteAllMakingFolders(m_src + "/" + relative, content);
    }

    ArcRootPtr Prepare(const testutil::TempDir& run, const Operation& op) {
        if (op.onEmptyArchive) {
            ArcRootPtr root = arctest::NewRoot(run / "a.tzr", GetParam().format);
            // A new archive of format 2 runs its password step on a thread of its own, which a
            // child of fork would not have: the step is done before the child is made.
            if (CArcFormatV2* format = root ? Format2Of(*root) : nullptr) {
                EXPECT_EQ(AR_OK, format->SettleSlots());
            }
            return root;
        }
        WriteAll(run / "a.tzr", m_arc0);
        WriteAll(run / "a.tzr.bak", m_bak0);
        return arctest::Open(run / "a.tzr");
    }

    testutil::TempDir m_base;
    std::string m_src = m_base / "src";
    Bytes m_arc0;
    Bytes m_bak0;
};

TEST_P(RewriteCrashTest, AtEveryRawCallTheArchiveIsTheOldOrTheNewVersion) {
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.name);
        // The clean run gives the number of raw calls and the new version: its bytes (the same
        // on every run in format 1: the tree, the contents and the key are), and its tree and
        // contents (the same on every run whatever the format).
        long calls = 0;
        Bytes newVersion;
        ArcRootPtr newTree;
        Contents newContents;
        {
            testutil::TempDir run;
            ArcRootPtr root = Prepare(run, op);
            ASSERT_TRUE(root);
            fault::Reset();
            ASSERT_EQ(AR_OK, op.run(*root, m_src));
            calls = fault::Count(FaultKind::Any);
            newVersion = ReadAll(run / "a.tzr");
            newTree = arctest::Open(run / "a.tzr");
            ASSERT_TRUE(newTree);
            newContents = ContentsOf(*newTree);
        }
        // Whether the file at path is the new version.
        auto isNewVersion = [&](const std::string& path, const std::optional<Bytes>& bytes) {
            if (!bytes)
                return false;
            if (GetParam().sameBytesEachRun)
                return *bytes == newVersion;
            ArcRootPtr stored = arctest::Open(path);
            return stored && arctest::TreesEqual(*stored, *newTree) &&
                   ContentsOf(*stored) == newContents;
        };
        const std::optional<Bytes> oldVersion =
            op.onEmptyArchive ? std::nullopt : std::optional<Bytes>(m_arc0);
        const std::optional<Bytes> oldBackup =
            op.onEmptyArchive ? std::nullopt : std::optional<Bytes>(m_bak0);

        // One more than there are calls: that run ends normally.
        for (long n = 1; n <= calls + 1; ++n) {
            SCOPED_TRACE("crash at raw call " + std::to_string(n) + " of " + std::to_string(calls));
            testutil::TempDir run;
            const std::string arc = run / "a.tzr";
            {
                ArcRootPtr root = Prepare(run, op);
                ASSERT_TRUE(root);
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    fault::Arm(FaultKind::Any, n, FaultAction::Crash);
                    _exit(op.run(*root, m_src) == AR_OK ? 0 : 1);
                }
                int status = 0;
                ASSERT_EQ(child, waitpid(child, &status, 0));
                ASSERT_TRUE(WIFEXITED(status));
                EXPECT_EQ(n <= calls ? FAULT_CRASH_EXIT : 0, WEXITSTATUS(status));
            }

            const std::optional<Bytes> now = ReadIfPresent(arc);
            EXPECT_TRUE(now == oldVersion || isNewVersion(arc, now))
                << "the archive path holds neither version (" << (now ? now->size() : 0)
                << " bytes)";
            const std::optional<Bytes> backup = ReadIfPresent(arc + ".bak");
            EXPECT_TRUE(backup == oldBackup || (!op.onEmptyArchive && backup == oldVersion))
                << "the backup is neither the old backup nor the version before";
            if (n > calls) {
                EXPECT_TRUE(isNewVersion(arc, now));
            }
            // Whatever the crash left beside it, the archive opens and takes the next change.
            if (now) {
                ArcRootPtr reopened = arctest::Open(arc);
                ASSERT_TRUE(reopened) << "the archive does not open";
                ASSERT_EQ(AR_OK, reopened->AddFile((m_src + "/b").c_str()));
                ArcRootPtr after = arctest::Open(arc);
                ASSERT_TRUE(after);
                EXPECT_TRUE(arctest::TreesEqual(*reopened, *after));
            }
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RewriteCrashTest, ::testing::ValuesIn(arctest::kArchiveKinds),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
