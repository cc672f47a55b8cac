// 修改密码 in the window, on real archives of both formats: the current password checked and
// asked again when wrong, one rewrite under the new password after which the archive stays
// open, the backup that still opens with the old one kept or removed as the user says, and a
// change that is stopped or fails leaving the archive as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/Archive.h"
#include "res/Resource.h"
#include "support/TestUtil.h"
#include "ui/ArcMessages.h"
#include "ui/CArcApp.h"
#include "ui/CArcDlg.h"
#include "ui/CChangePasswordDlg.h"
#include "ui/CPasswordDlg.h"
#include "ui/CSortListCtrl.h"
#include "ui/ChangeAnswers.h"
#include "ui/ScriptedPlatform.h"
#include "ui/UiTestUtil.h"

namespace {

namespace fs = std::filesystem;
using testutil::ReadAll;
using testutil::TempDir;
using testutil::WriteText;

constexpr const char* kOld = "secret12";
// Longer than format 1 takes: format 2 has its own limit.
constexpr const char* kLongNew = "a new password of 28 bytes!!";
constexpr const char* kNew = "新密码ab";

// The cheapest password step this engine allows outside its own tests.
ArcNewFormat Kind(int version, int cipherType) {
    ArcNewFormat kind(version, cipherType);
    if (version == 2)
        kind.kdf = Argon2Params{64u << 10, 1, 1};
    return kind;
}

void AnswerPassword(const std::string& password) {
    auto* timer = new QTimer;
    timer->setInterval(2);
    QObject::connect(timer, &QTimer::timeout, [timer, password] {
        auto* dialog = dynamic_cast<CPasswordDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        timer->stop();
        timer->deleteLater();
        dialog->findChild<QLineEdit*>("1001")->setText(QString::fromStdString(password));
        dialog->findChild<QPushButton*>("1")->click();
    });
    timer->start();
}

class ChangePasswordTest : public ::testing::Test {
protected:
    ChangePasswordTest()
        : app((TestApp(), platform)),
          dlg(platform, [this](unsigned id) { return app.OnCommand(id); }) {}

    // arc.tzr of the kind given, holding a.txt and Docs/d.txt, written twice so that it has a
    // backup; opened in the window.
    void Make(const ArcNewFormat& kind) {
        WriteText(dir / "a.txt", "alpha");
        fs::create_directories(dir / "Docs");
        WriteText(dir / "Docs/d.txt", "delta");
        {
            ArcRootPtr root(CreateArchive(arcPath.c_str(), kOld, kind));
            ASSERT_TRUE(root);
            ASSERT_EQ(AR_OK, root->AddFile((dir / "a.txt").c_str()));
            ASSERT_EQ(AR_OK, root->AddFolder((dir / "Docs").c_str()));
        }
        AnswerPassword(kOld);
        dlg.OpenArchiveAt(arcPath);
        ASSERT_NE(nullptr, dlg.Archive());
    }

    // The archive at path under password: AR_OK with the contents of a.txt and Docs/d.txt.
    int Contents(const std::string& path, const char* password, std::string& a, std::string& d) {
        ArFailure failure;
        ArcRootPtr root(OpenArchive(path.c_str(), password, &failure));
        if (!root)
            return failure.nCode;
        const std::string out = dir / ("out" + std::to_string(++m_nOut));
        fs::create_directories(out);
        if (root->ExtractAll(out.c_str()) != AR_OK)
            return AR_READ;
        a = Text(out + "/a.txt");
        d = Text(out + "/Docs/d.txt");
        return AR_OK;
    }

    static std::string Text(const std::string& path) {
        const std::vector<std::uint8_t> bytes = ReadAll(path);
        return std::string(bytes.begin(), bytes.end());
    }

    std::string Status() { return dlg.StatusLine().text().toStdString(); }

    TempDir dir;
    const bool profile = UseProfileIn(dir / "profile");
    std::string arcPath = dir / "arc.tzr";
    ScriptedPlatform platform;
    CArcApp app;
    CArcDlg dlg;
    int m_nOut = 0;
};

// For each kind of archive: a wrong current password is told and asked again; the right one
// changes the password in one rewrite (the backup is the version before, under the old
// password), and the window goes on with the archive under the new one.
TEST_F(ChangePasswordTest, ChangesInOneRewriteAndTheArchiveStaysOpenUnderTheNewPassword) {
    struct Case {
        const char* what;
        int version;
        int cipherType;
        const char* password;
    };
    for (const Case& c : {Case{"format 1, AES128", 1, CIPHER_AES128, kNew},
                          Case{"format 1, scramble", 1, CIPHER_SCRAMBLE, kNew},
                          Case{"format 2", 2, CIPHER_AES256, kLongNew}}) {
        SCOPED_TRACE(c.what);
        dlg.AdoptArchive(ArcRootPtr());
        fs::remove_all(dir / "arc.tzr");
        fs::remove_all(dir / "arc.tzr.bak");
        Make(Kind(c.version, c.cipherType));
        ASSERT_NE(nullptr, dlg.Archive());
        QAction* item = dlg.MenuAction(ID_CMD_CHANGE_PASSWORD);
        ASSERT_TRUE(item->isEnabled());
        const std::vector<std::uint8_t> before = ReadAll(arcPath);

        AnswerChanges({{"wrong-password", c.password}, {kOld, c.password}});
        platform.ExpectMessageBox(MSG_WRONG_CURRENT_PASSWORD, MB_OK, IDOK);
        platform.ExpectMessageBox("密码已修改，打开着的加密文档使用新密码。\n\n备份“arc.tzr.bak”"
                                  "仍然可以用旧密码打开。要删除这个备份吗?",
                                  MB_YESNO | MB_DEFBUTTON2, IDNO);
        item->trigger();
        EXPECT_EQ("已修改密码", Status());

        EXPECT_EQ(before, ReadAll(arcPath + ".bak"));
        std::string a, d;
        EXPECT_EQ(AR_WRONG_PASSWORD, Contents(arcPath, kOld, a, d));
        ASSERT_EQ(AR_OK, Contents(arcPath, c.password, a, d));
        EXPECT_EQ("alpha", a);
        EXPECT_EQ("delta", d);
        ASSERT_EQ(AR_OK, Contents(arcPath + ".bak", kOld, a, d));
        EXPECT_EQ("alpha", a);

        // Still open, under the new password: a change and a reading anew ask for nothing.
        ASSERT_NE(nullptr, dlg.Archive());
        EXPECT_EQ(c.version, dlg.Archive()->GetVersion());
        WriteText(dir / "b.txt", "beta");
        platform.ExpectBrowseFolder("please select file:", true, dir / "b.txt");
        EXPECT_TRUE(dlg.OnCommand(ID_CMD_ADD));
        EXPECT_TRUE(dlg.OnCommand(ID_FILE_RELOAD));
        EXPECT_EQ(3, dlg.List().GetRowCount());
        ArcRootPtr reopened(OpenArchive(arcPath.c_str(), c.password));
        ASSERT_TRUE(reopened);
        EXPECT_NE(nullptr, reopened->FindFile("b.txt"));
    }
}

TEST_F(ChangePasswordTest, YesRemovesTheBackupThatOpensWithTheOldPassword) {
    Make(Kind(1, CIPHER_AES128));
    AnswerChanges({{kOld, kNew}});
    platform.ExpectMessageBox("*", MB_YESNO | MB_DEFBUTTON2, IDYES);
    EXPECT_TRUE(dlg.OnCommand(ID_CMD_CHANGE_PASSWORD));
    EXPECT_FALSE(fs::exists(arcPath + ".bak"));
    EXPECT_EQ("已修改密码，旧备份已删除", Status());
    std::string a, d;
    EXPECT_EQ(AR_OK, Contents(arcPath, kNew, a, d));
}

// Copies checked out before the change go back in afterwards, under the new password.
TEST_F(ChangePasswordTest, CheckOutsGoOnAcrossTheChange) {
    Make(Kind(1, CIPHER_AES128));
    const std::string temp = dir / "tmp";
    fs::create_directories(temp);
    platform.ExpectTempFolder(temp);
    dlg.List().clearSelection();
    ASSERT_TRUE(dlg.OnCommand(ID_CMD_CHECKOUT));
    ASSERT_TRUE(dlg.Archive()->IsCheckedOut());
    const std::string copy = dlg.Archive()->FindFile("a.txt")->GetCheckOutPath();
    WriteText(copy, "alpha, edited");

    AnswerChanges({{kOld, kNew}});
    platform.ExpectMessageBox("*", MB_YESNO | MB_DEFBUTTON2, IDNO);
    EXPECT_TRUE(dlg.OnCommand(ID_CMD_CHANGE_PASSWORD));
    EXPECT_EQ("已修改密码", Status());
    ASSERT_TRUE(dlg.Archive()->IsCheckedOut());

    dlg.List().clearSelection();
    EXPECT_TRUE(dlg.OnCommand(ID_CMD_CHECKIN));
    EXPECT_FALSE(dlg.Archive()->IsCheckedOut());
    std::string a, d;
    ASSERT_EQ(AR_OK, Contents(arcPath, kNew, a, d));
    EXPECT_EQ("alpha, edited", a);
    EXPECT_EQ("delta", d);
}

// A file that another program put at the backup's name meanwhile is not the backup: it stays.
TEST_F(ChangePasswordTest, OnlyTheBackupItselfIsRemoved) {
    Make(Kind(1, CIPHER_AES128));
    const std::string bak = arcPath + ".bak";
    AnswerChanges({{kOld, kNew}});
    platform.ExpectMessageBox("*", MB_YESNO | MB_DEFBUTTON2, IDYES, [&] {
        WriteText(bak + ".new", "someone else's");
        fs::rename(bak + ".new", bak);
    });
    platform.ExpectMessageBox("没有删除备份“arc.tzr.bak”：备份已不存在，或者那里已是另一个文件。",
                              MB_OK, IDOK);
    EXPECT_TRUE(dlg.OnCommand(ID_CMD_CHANGE_PASSWORD));
    EXPECT_EQ("someone else's", Text(bak));
    EXPECT_EQ("已修改密码", Status());
}

// Cancel in the dialog changes nothing; a change that fails says why and leaves the archive
// under the old password.
TEST_F(ChangePasswordTest, CancelChangesNothingAndAFailureSaysWhy) {
    Make(Kind(1, CIPHER_AES128));
    const std::vector<std::uint8_t> before = ReadAll(arcPath);
    QTimer::singleShot(20, [] {
        if (auto* dialog = dynamic_cast<CChangePasswordDlg*>(QApplication::activeModalWidget()))
            dialog->findChild<QPushButton*>("2")->click();
    });
    EXPECT_TRUE(dlg.OnCommand(ID_CMD_CHANGE_PASSWORD));
    EXPECT_EQ(before, ReadAll(arcPath));

    // Another program writes the archive meanwhile (under the same password).
    {
        ArcRootPtr other(OpenArchive(arcPath.c_str(), kOld));
        ASSERT_TRUE(other);
        WriteText(dir / "c.txt", "gamma");
        ASSERT_EQ(AR_OK, other->AddFile((dir / "c.txt").c_str()));
    }
    const std::vector<std::uint8_t> changed = ReadAll(arcPath);
    AnswerChanges({{kOld, kNew}});
    platform.ExpectMessageBox("修改密码失败：加密文档已被其他程序修改，请重新打开它。", MB_OK,
                              IDOK);
    EXPECT_TRUE(dlg.OnCommand(ID_CMD_CHANGE_PASSWORD));
    EXPECT_EQ(changed, ReadAll(arcPath));
    EXPECT_EQ("修改密码失败", Status());
    std::string a, d;
    EXPECT_EQ(AR_OK, Contents(arcPath, kOld, a, d));
}

// The change runs as every rewrite does: no other command meanwhile, and Escape stops it with
// the archive and its backup as they were.
TEST_F(ChangePasswordTest, WhileItRunsNoCommandIsTakenAndEscapeStopsIt) {
    Make(Kind(1, CIPHER_AES128));
    const std::string big = dir / "big.bin";
    testutil::WriteAll(big, testutil::RandomBytes(8u << 20, 3));
    platform.ExpectBrowseFolder("please select file:", true, big);
    ASSERT_TRUE(dlg.OnCommand(ID_CMD_ADD));
    const std::vector<std::uint8_t> before = ReadAll(arcPath);
    const std::vector<std::uint8_t> backup = ReadAll(arcPath + ".bak");
    bool refused = false;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!dlg.IsBusy())
            return;
        poll.stop();
        refused = !dlg.OnCommand(ID_CMD_CHANGE_PASSWORD) && !dlg.OnCommand(ID_FILE_OPEN);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &escape);
    });
    poll.start();
    AnswerChanges({{kOld, kNew}});
    EXPECT_TRUE(dlg.OnCommand(ID_CMD_CHANGE_PASSWORD));
    EXPECT_TRUE(refused);
    EXPECT_EQ("已停止：加密文档保持原样", Status());
    EXPECT_EQ(before, ReadAll(arcPath));
    EXPECT_EQ(backup, ReadAll(arcPath + ".bak"));
    std::string a, d;
    EXPECT_EQ(AR_OK, Contents(arcPath, kOld, a, d));
    // The window goes on under the old password.
    EXPECT_TRUE(dlg.OnCommand(ID_FILE_RELOAD));
    EXPECT_EQ(3, dlg.List().GetRowCount());
}

} // namespace
