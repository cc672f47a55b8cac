// New keys and another format for an open archive: a new password (format 1 enciphers every
// content anew, format 2 wraps its master key anew and carries every content as stored), key
// slots added and removed, conversion between the formats, and removing the backup. Every one
// leaves the previous version as the backup under the keys it had; every refusal and failure
// leaves the archive, its backup and the open root as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/ArcFormat2.h"
#include "engine/ArcTestUtil.h"
#include "stream/FaultInjector.h"
#include "support/TestUtil.h"

namespace {

using arctest::Bytes;
using testutil::ReadAll;
using testutil::TempDir;
using testutil::WriteAll;

const Argon2Params kCheap{64, 1, 1};
constexpr const char* kNewPassword = "another1";

ArcNewFormat KindOf(int version, int cipher = CIPHER_AES128) {
    ArcNewFormat kind(version, cipher);
    kind.kdf = kCheap;
    return kind;
}

ArcRootPtr OpenWith(const std::string& path, const char* password, const char* keyFile,
                    int* code = nullptr) {
    ArFailure failure;
    ArcRootPtr root(OpenArchive(path.c_str(), password, keyFile, &failure));
    if (code != nullptr)
        *code = failure.nCode;
    return root;
}

int OpenCode(const std::string& path, const char* password, const char* keyFile = nullptr) {
    int code = AR_OK;
    (void)OpenWith(path, password, keyFile, &code);
    return code;
}

// Every content of the archive, by its path, as an extraction gives it.
std::map<std::string, Bytes> Extracted(CArcRoot& root, const std::string& out) {
    std::filesystem::create_directories(out);
    EXPECT_EQ(AR_OK, root.ExtractAll(out.c_str()));
    std::map<std::string, Bytes> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(out))
        if (item.is_regular_file())
            files[std::filesystem::relative(item.path(), out).string()] = ReadAll(item.path());
    return files;
}

// An archive of a folder with a content of several format-2 chunks, a small one, an empty
// one, and a file at the top; made in kind, then once more added to so that it has a backup.
class RekeyTest : public ::testing::Test {
protected:
    void Make(const ArcNewFormat& kind, const char* keyFile = nullptr) {
        const std::string src = m_dir / "src";
        testutil::WriteAllMakingFolders(src + "/docs/a.txt",
                                        testutil::RandomBytes(2 * SEAL_CHUNK + 1000, 1));
        testutil::WriteAllMakingFolders(src + "/docs/b.txt", testutil::RandomBytes(100, 2));
        testutil::WriteAllMakingFolders(src + "/docs/empty", {});
        testutil::WriteAllMakingFolders(src + "/top.bin", testutil::RandomBytes(9000, 3));
        ArcNewFormat made = kind;
        if (keyFile != nullptr)
            made.keyFile = keyFile;
        ArFailure failure;
        ArcRootPtr root(CreateArchive(m_path.c_str(), arctest::kPassword, made, &failure));
        ASSERT_TRUE(root) << failure.nCode;
        ASSERT_EQ(AR_OK, root->AddFolder((src + "/docs").c_str()));
        ASSERT_EQ(AR_OK, root->AddFile((src + "/top.bin").c_str()));
        root.reset();
        m_root = OpenWith(m_path, arctest::kPassword, keyFile);
        ASSERT_TRUE(m_root);
        m_contents = Extracted(*m_root, m_dir / "before");
        ASSERT_EQ(4u, m_contents.size());
        m_archive = ReadAll(m_path);
        m_backup = ReadAll(m_path + ".bak");
    }

    // Adds a slot of the new password with a key file made for it; gives the key file's path.
    std::string AddKeyFileSlot() {
        const std::string key = m_dir / "src/key";
        WriteAll(key, testutil::RandomBytes(100, 7));
        ArcKeyChange add;
        add.password = kNewPassword;
        add.addSlot = true;
        add.keyFile = key;
        EXPECT_EQ(AR_OK, m_root->Container().ChangeKeys(add));
        return key;
    }

    // The archive, its backup and the folder as they were before, and the root still works.
    void ExpectUnchanged() {
        EXPECT_EQ(m_archive, ReadAll(m_path));
        EXPECT_EQ(m_backup, ReadAll(m_path + ".bak"));
        EXPECT_EQ((std::set<std::string>{"a.tzr", "a.tzr.bak", "src", "before"}),
                  testutil::Listing(m_dir.path()));
        EXPECT_EQ(m_contents, Extracted(*m_root, m_dir / ("again" + std::to_string(++m_nRun))));
        std::filesystem::remove_all(m_dir / ("again" + std::to_string(m_nRun)));
    }

    TempDir m_dir;
    std::string m_path = m_dir / "a.tzr";
    ArcRootPtr m_root;
    std::map<std::string, Bytes> m_contents;
    Bytes m_archive;
    Bytes m_backup;
    int m_nRun = 0;
};

struct KindCase {
    const char* name;
    int version;
    int cipher;
};
const KindCase kKinds[] = {
    {"format 1, scramble", 1, CIPHER_SCRAMBLE},
    {"format 1, AES-128", 1, CIPHER_AES128},
    {"format 2", 2, CIPHER_AES128},
};

TEST_F(RekeyTest, ANewPasswordOpensTheNewVersionAndTheOldOneTheBackup) {
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_dir.path());
        std::filesystem::create_directories(m_dir.path());
        Make(KindOf(c.version, c.cipher));
        const FileStamp before = m_root->GetStamp();
        ASSERT_EQ(AR_OK, m_root->Container().ChangePassword(kNewPassword));
        EXPECT_EQ(m_archive, ReadAll(m_path + ".bak")) << "the backup is the version before";
        EXPECT_EQ(AR_WRONG_PASSWORD, OpenCode(m_path, arctest::kPassword));
        EXPECT_EQ(AR_WRONG_PASSWORD, OpenCode(m_path + ".bak", kNewPassword));
        ArcRootPtr backup = OpenWith(m_path + ".bak", arctest::kPassword, nullptr);
        ASSERT_TRUE(backup);
        ArcRootPtr reopened = OpenWith(m_path, kNewPassword, nullptr);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(c.version, reopened->GetVersion());
        EXPECT_EQ(m_root->GetCipherType(), reopened->GetCipherType());
        EXPECT_EQ(m_contents, Extracted(*reopened, m_dir / "new"));
        const Bytes after = ReadAll(m_path);
        if (c.version == 2) {
            // Only the header differs in the contents' part: every content's ciphertext is the
            // same, byte for byte, and the index follows it.
            const auto index =
                static_cast<std::size_t>(Format2Of(*reopened)->Header().nIndexOffset);
            ASSERT_EQ(m_archive.size(), after.size());
            EXPECT_TRUE(std::equal(m_archive.begin() + F2_HEADER_SIZE, m_archive.begin() + index,
                                   after.begin() + F2_HEADER_SIZE));
        } else {
            EXPECT_EQ(m_archive.size(), after.size());
            EXPECT_NE(m_archive, after);
        }
        // The open root goes on under the new key: a change reads and carries its contents.
        EXPECT_NE(before, m_root->GetStamp());
        ASSERT_EQ(AR_OK, m_root->DeleteFile("top.bin"));
        reopened = OpenWith(m_path, kNewPassword, nullptr);
        ASSERT_TRUE(reopened);
        std::map<std::string, Bytes> left = m_contents;
        left.erase("top.bin");
        EXPECT_EQ(left, Extracted(*reopened, m_dir / "later"));
        m_root.reset();
    }
}

TEST_F(RekeyTest, APasswordOfALengthTheFormatRefusesWritesNothing) {
    const struct {
        int version;
        const char* password;
    } cases[] = {{1, "short"}, {1, "seventeen-bytes!!"}, {1, ""}, {1, nullptr}, {2, ""}};
    for (int version : {1, 2}) {
        std::filesystem::remove_all(m_dir.path());
        std::filesystem::create_directories(m_dir.path());
        Make(KindOf(version));
        for (const auto& c : cases) {
            if (c.version != version)
                continue;
            SCOPED_TRACE(std::to_string(version) + ": " + (c.password ? c.password : "none"));
            EXPECT_EQ(AR_PASSWORD_LENGTH, m_root->Container().ChangePassword(c.password));
            EXPECT_EQ(AR_PASSWORD_LENGTH, m_root->GetLastFailure().nCode);
            ExpectUnchanged();
        }
        m_root.reset();
    }
}

TEST_F(RekeyTest, KeyFileSlotsAreAddedChangedAndRemoved) {
    Make(KindOf(2));
    // A second slot: the new password with the key file; the first slot stays as it was.
    const std::string key = AddKeyFileSlot();
    EXPECT_TRUE(OpenWith(m_path, arctest::kPassword, nullptr));
    EXPECT_TRUE(OpenWith(m_path, kNewPassword, key.c_str()));
    EXPECT_EQ(AR_WRONG_PASSWORD, OpenCode(m_path, kNewPassword));
    EXPECT_EQ(AR_WRONG_PASSWORD, OpenCode(m_path, arctest::kPassword, key.c_str()));
    const F2Header& header = Format2Of(*m_root)->Header();
    EXPECT_EQ(F2_SLOT_PASSWORD, header.slots[0].nKind);
    EXPECT_EQ(F2_SLOT_KEY_FILE, header.slots[1].nKind);

    // Refusals: nothing is written.
    m_archive = ReadAll(m_path);
    m_backup = ReadAll(m_path + ".bak");
    const struct {
        const char* name;
        std::vector<int> remove;
        bool addSlot;
        const char* keyFile;
        int code;
    } refused[] = {
        {"an empty slot", {2}, false, nullptr, AR_KEY_SLOT},
        {"a slot beyond the header", {4}, false, nullptr, AR_KEY_SLOT},
        {"a negative slot", {-1}, false, nullptr, AR_KEY_SLOT},
        {"every slot", {0, 1}, false, nullptr, AR_KEY_SLOT},
        {"a key file without a password", {}, true, "key", AR_KEY_SLOT},
        {"a key file that is not there", {}, true, "missing", AR_KEY_FILE},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ArcKeyChange change;
        change.removeSlots = c.remove;
        change.addSlot = c.addSlot;
        if (c.keyFile != nullptr) {
            change.keyFile = m_dir / (std::string("src/") + c.keyFile);
            if (std::string(c.keyFile) == "missing")
                change.password = kNewPassword;
        }
        EXPECT_EQ(c.code, m_root->Container().ChangeKeys(change));
        EXPECT_EQ(c.code, m_root->GetLastFailure().nCode);
        ExpectUnchanged();
    }

    // The password slot goes: the password alone opens nothing now.
    ArcKeyChange remove;
    remove.removeSlots = {0};
    ASSERT_EQ(AR_OK, m_root->Container().ChangeKeys(remove));
    EXPECT_EQ(AR_WRONG_PASSWORD, OpenCode(m_path, arctest::kPassword));
    ArcRootPtr opened = OpenWith(m_path, kNewPassword, key.c_str());
    ASSERT_TRUE(opened);
    EXPECT_EQ(1, Format2Of(*opened)->OpenedSlot());
    // A new password in a key-file slot keeps needing its key file.
    ASSERT_EQ(AR_OK, opened->Container().ChangePassword("third-one"));
    EXPECT_EQ(AR_WRONG_PASSWORD, OpenCode(m_path, "third-one"));
    EXPECT_EQ(AR_WRONG_PASSWORD, OpenCode(m_path, kNewPassword, key.c_str()));
    ArcRootPtr third = OpenWith(m_path, "third-one", key.c_str());
    ASSERT_TRUE(third);
    EXPECT_EQ(m_contents, Extracted(*third, m_dir / "third"));
}

// A new password goes into the slot asked for, whichever opened the archive: that slot keeps
// its kind, the others stay as they were.
TEST_F(RekeyTest, APasswordGoesIntoTheSlotAsked) {
    Make(KindOf(2));
    const std::string key = AddKeyFileSlot();
    ASSERT_EQ(0, Format2Of(*m_root)->OpenedSlot());

    m_archive = ReadAll(m_path);
    m_backup = ReadAll(m_path + ".bak");
    const struct {
        const char* name;
        int slot;
        std::vector<int> remove;
        bool keyFile;
    } refused[] = {
        {"an empty slot", 2, {}, false},
        {"a slot beyond the header", 4, {}, false},
        {"a slot that goes as well", 1, {1}, true},
        // Its key file is known only for the slot that opened.
        {"another key-file slot without its key file", 1, {}, false},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ArcKeyChange change;
        change.password = "third-one";
        change.slot = c.slot;
        change.removeSlots = c.remove;
        if (c.keyFile)
            change.keyFile = key;
        EXPECT_EQ(AR_KEY_SLOT, m_root->Container().ChangeKeys(change));
        ExpectUnchanged();
    }

    // Opened by slot 0, the key-file slot 1 changed.
    ArcKeyChange change;
    change.password = "third-one";
    change.slot = 1;
    change.keyFile = key;
    ASSERT_EQ(AR_OK, m_root->Container().ChangeKeys(change));
    EXPECT_EQ(AR_WRONG_PASSWORD, OpenCode(m_path, kNewPassword, key.c_str()));
    EXPECT_TRUE(OpenWith(m_path, arctest::kPassword, nullptr));
    ArcRootPtr byKey = OpenWith(m_path, "third-one", key.c_str());
    ASSERT_TRUE(byKey);
    EXPECT_EQ(1, Format2Of(*byKey)->OpenedSlot());
    EXPECT_EQ(m_contents, Extracted(*byKey, m_dir / "bykey"));

    // Opened by slot 1, the password slot 0 changed: it still needs no key file, and the slot
    // that opened keeps its own.
    change = ArcKeyChange{};
    change.password = "fourth-one";
    change.slot = 0;
    ASSERT_EQ(AR_OK, byKey->Container().ChangeKeys(change));
    EXPECT_EQ(AR_WRONG_PASSWORD, OpenCode(m_path, arctest::kPassword));
    EXPECT_TRUE(OpenWith(m_path, "fourth-one", nullptr));
    EXPECT_TRUE(OpenWith(m_path, "third-one", key.c_str()));
    ASSERT_EQ(AR_OK, byKey->Container().ChangePassword("fifth-one"));
    EXPECT_TRUE(OpenWith(m_path, "fifth-one", key.c_str()));
    EXPECT_TRUE(OpenWith(m_path, "fourth-one", nullptr));
}

TEST_F(RekeyTest, FormatOneHasNoSlots) {
    Make(KindOf(1));
    ArcKeyChange change;
    change.password = kNewPassword;
    change.addSlot = true;
    EXPECT_EQ(AR_KEY_SLOT, m_root->Container().ChangeKeys(change));
    change.addSlot = false;
    change.removeSlots = {0};
    EXPECT_EQ(AR_KEY_SLOT, m_root->Container().ChangeKeys(change));
    ExpectUnchanged();
}

TEST_F(RekeyTest, ConversionsGoBothWaysAndKeepEveryContent) {
    Make(KindOf(1, CIPHER_AES128));
    const struct {
        int version;
        int cipher;
    } steps[] = {{2, 0}, {1, CIPHER_SCRAMBLE}, {1, CIPHER_AES128}, {2, 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.version) + "/" + std::to_string(step.cipher));
        const Bytes previous = ReadAll(m_path);
        const int previousVersion = m_root->GetVersion();
        ASSERT_EQ(AR_OK, m_root->Container().ConvertFormat(KindOf(step.version, step.cipher),
                                                           arctest::kPassword));
        EXPECT_EQ(step.version, m_root->GetVersion());
        EXPECT_EQ(previous, ReadAll(m_path + ".bak"));
        ArcRootPtr backup = OpenWith(m_path + ".bak", arctest::kPassword, nullptr);
        ASSERT_TRUE(backup);
        EXPECT_EQ(previousVersion, backup->GetVersion());
        ArcRootPtr reopened = OpenWith(m_path, arctest::kPassword, nullptr);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(step.version, reopened->GetVersion());
        if (step.version == 1) {
            EXPECT_EQ(step.cipher, reopened->GetCipherType());
        }
        EXPECT_EQ(m_contents, Extracted(*reopened, m_dir / ("c" + std::to_string(++m_nRun))));
        // The open root reads and changes the new version.
        EXPECT_EQ(m_contents, Extracted(*m_root, m_dir / ("r" + std::to_string(m_nRun))));
    }
    const std::string more = m_dir / "src/more";
    WriteAll(more, testutil::RandomBytes(5000, 9));
    ASSERT_EQ(AR_OK, m_root->AddFile(more.c_str()));
    ArcRootPtr reopened = OpenWith(m_path, arctest::kPassword, nullptr);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(5u, Extracted(*reopened, m_dir / "last").size());
}

TEST_F(RekeyTest, AConversionRefusedOrFailedLeavesEverythingAsItWas) {
    Make(KindOf(2));
    // A password format 1 cannot hold, a key file that is not there.
    EXPECT_EQ(AR_PASSWORD_LENGTH,
              m_root->Container().ConvertFormat(KindOf(1), "a password longer than sixteen"));
    ArcNewFormat withKey = KindOf(2);
    withKey.keyFile = m_dir / "missing";
    EXPECT_EQ(AR_KEY_FILE, m_root->Container().ConvertFormat(withKey, arctest::kPassword));
    ExpectUnchanged();
    // A raw call that fails while the new version is written or committed.
    for (const FaultKind kind :
         {FaultKind::Read, FaultKind::Write, FaultKind::Sync, FaultKind::Link, FaultKind::Rename}) {
        SCOPED_TRACE(static_cast<int>(kind));
        fault::Reset();
        fault::Arm(kind, 1);
        EXPECT_NE(AR_OK, m_root->Container().ConvertFormat(KindOf(1), arctest::kPassword));
        fault::Reset();
        EXPECT_EQ(2, m_root->GetVersion());
        ExpectUnchanged();
    }
    // A damaged content is never converted: the message names it.
    Bytes damaged = m_archive;
    damaged[F2_HEADER_SIZE + 10] ^= 1;
    WriteAll(m_path, damaged);
    m_root = OpenWith(m_path, arctest::kPassword, nullptr);
    ASSERT_TRUE(m_root);
    m_archive = damaged;
    EXPECT_EQ(AR_DAMAGED, m_root->Container().ConvertFormat(KindOf(1), arctest::kPassword));
    EXPECT_NE(std::string::npos, m_root->GetLastFailure().strDetail.find("docs/a.txt"))
        << m_root->GetLastFailure().strDetail;
    EXPECT_EQ(m_archive, ReadAll(m_path));
    EXPECT_EQ(m_backup, ReadAll(m_path + ".bak"));
}

TEST_F(RekeyTest, EveryFailingRawCallOfAConversionLeavesEverythingAsItWas) {
    constexpr FaultKind kinds[] = {FaultKind::Open,   FaultKind::Read, FaultKind::Write,
                                   FaultKind::Seek,   FaultKind::Sync, FaultKind::Rename,
                                   FaultKind::Remove, FaultKind::Link, FaultKind::Copy,
                                   FaultKind::Lock,   FaultKind::Stat};
    for (const int from : {1, 2}) {
        SCOPED_TRACE(from);
        std::filesystem::remove_all(m_dir.path());
        std::filesystem::create_directories(m_dir.path());
        Make(KindOf(from));
        const ArcNewFormat to = KindOf(3 - from);
        fault::Reset();
        ASSERT_EQ(AR_OK, m_root->Container().ConvertFormat(to, arctest::kPassword));
        long counts[std::size(kinds)];
        for (std::size_t k = 0; k < std::size(kinds); ++k)
            counts[k] = fault::Count(kinds[k]);
        for (std::size_t k = 0; k < std::size(kinds); ++k) {
            for (long n = 1; n <= counts[k]; ++n) {
                SCOPED_TRACE(std::to_string(static_cast<int>(kinds[k])) + " #" + std::to_string(n));
                m_root.reset();
                WriteAll(m_path, m_archive);
                WriteAll(m_path + ".bak", m_backup);
                m_root = OpenWith(m_path, arctest::kPassword, nullptr);
                ASSERT_TRUE(m_root);
                fault::Arm(kinds[k], n);
                const int rc = m_root->Container().ConvertFormat(to, arctest::kPassword);
                fault::Reset();
                // Freeing the old backup comes after the commit: the conversion is complete.
                if (rc == AR_OK && kinds[k] == FaultKind::Remove)
                    continue;
                EXPECT_NE(AR_OK, rc);
                EXPECT_EQ(from, m_root->GetVersion());
                ExpectUnchanged();
                if (HasFailure())
                    return;
            }
        }
        m_root.reset();
    }
}

TEST_F(RekeyTest, TheBackupGoesOnlyWhileItIsThePreviousVersion) {
    Make(KindOf(2));
    // No rewrite by this root yet: the backup is not its to remove.
    EXPECT_EQ(AR_NO_BACKUP, m_root->Container().RemoveBackup());
    EXPECT_TRUE(std::filesystem::exists(m_path + ".bak"));
    ASSERT_EQ(AR_OK, m_root->Container().ChangePassword(kNewPassword));
    ASSERT_EQ(AR_OK, m_root->Container().RemoveBackup());
    EXPECT_FALSE(std::filesystem::exists(m_path + ".bak"));
    EXPECT_EQ(AR_NO_BACKUP, m_root->Container().RemoveBackup());
    // Another file put at the backup's name stays.
    ASSERT_EQ(AR_OK, m_root->Container().ChangePassword("third-one"));
    std::filesystem::remove(m_path + ".bak");
    WriteAll(m_path + ".bak", Bytes{1, 2, 3});
    EXPECT_EQ(AR_NO_BACKUP, m_root->Container().RemoveBackup());
    EXPECT_EQ((Bytes{1, 2, 3}), ReadAll(m_path + ".bak"));
    EXPECT_TRUE(OpenWith(m_path, "third-one", nullptr));
}

} // namespace
