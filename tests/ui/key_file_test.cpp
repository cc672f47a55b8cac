// Archives whose key slots need a key file beside the password, in the window: the password
// dialog asks for the key file (chosen through the platform's file chooser), a wrong password
// or key file is told as such and asked again, and 修改密码 and opening anew after a restore
// go on with the key file chosen, which the window keeps for the session only.
#include <gtest/gtest.h>

#include <QApplication>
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
#include "ui/PasswordRules.h"
#include "ui/ScriptedPlatform.h"
#include "ui/UiTestUtil.h"

namespace {

namespace fs = std::filesystem;
using testutil::ReadAll;
using testutil::TempDir;
using testutil::WriteAll;
using testutil::WriteText;

constexpr const char* kPassword = "secret12";
constexpr const char* kAlone = "alone-pw";

// The cheapest password step this engine allows outside its own tests.
ArcNewFormat Kind(const std::string& keyFile = {}) {
    ArcNewFormat kind(2);
    kind.kdf = Argon2Params{64u << 10, 1, 1};
    kind.keyFile = keyFile;
    return kind;
}

// One answer to a password dialog: the password typed, and whether 浏览... is pressed first
// (the platform's chooser then answers as the test expects it).
struct OpenAnswer {
    std::string password;
    bool browse = false;
};

// Answers the password dialogs as they come up, one answer each; seen gets the key file each
// showed when it came up ("-" for a dialog without a key-file field).
void AnswerOpens(std::vector<OpenAnswer> answers, std::shared_ptr<std::vector<std::string>> seen) {
    auto* timer = new QTimer;
    timer->setInterval(2);
    auto left = std::make_shared<std::deque<OpenAnswer>>(answers.begin(), answers.end());
    QObject::connect(timer, &QTimer::timeout, [timer, left, seen] {
        auto* dialog = dynamic_cast<CPasswordDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->property("answered").toBool())
            return;
        dialog->setProperty("answered", true);
        const OpenAnswer answer = left->front();
        left->pop_front();
        if (left->empty()) {
            timer->stop();
            timer->deleteLater();
        }
        auto* keyFile = dialog->findChild<QLineEdit*>(QString::number(CPasswordDlg::IDC_KEY_FILE));
        seen->push_back(keyFile != nullptr ? keyFile->text().toStdString() : "-");
        dialog->findChild<QLineEdit*>(QString::number(CPasswordDlg::IDC_PASSWORD))
            ->setText(QString::fromStdString(answer.password));
        if (answer.browse)
            dialog->findChild<QPushButton*>(QString::number(CPasswordDlg::IDC_BROWSE_KEY_FILE))
                ->click();
        dialog->findChild<QPushButton*>("1")->click();
    });
    timer->start();
}

class KeyFileWindowTest : public ::testing::Test {
protected:
    KeyFileWindowTest()
        : app((TestApp(), platform)),
          dlg(platform, [this](unsigned id) { return app.OnCommand(id); }) {}

    void SetUp() override {
        WriteAll(key, testutil::RandomBytes(64, 1));
        WriteAll(otherKey, testutil::RandomBytes(64, 2));
        WriteText(dir / "a.txt", "alpha");
    }

    // arc.tzr holding a.txt under kPassword and the key file; with alone, a second slot of
    // kAlone without a key file.
    void Make(bool alone = false) {
        ArcRootPtr root(CreateArchive(arcPath.c_str(), kPassword, Kind(key)));
        ASSERT_TRUE(root);
        ASSERT_EQ(AR_OK, root->AddFile((dir / "a.txt").c_str()));
        if (alone) {
            ArcKeyChange add;
            add.password = kAlone;
            add.addSlot = true;
            ASSERT_EQ(AR_OK, root->Container().ChangeKeys(add));
        }
    }

    // Opens arc.tzr in the window with kPassword and the key file chosen through 浏览....
    void OpenWithKey() {
        platform.ExpectOpenFileName(key);
        AnswerOpens({{kPassword, true}}, seen);
        dlg.OpenArchiveAt(arcPath);
        ASSERT_NE(nullptr, dlg.Archive());
    }

    static int OpenCode(const std::string& path, const char* password, const char* keyFile) {
        ArFailure failure;
        ArcRootPtr root(OpenArchive(path.c_str(), password, keyFile, &failure));
        return root ? AR_OK : failure.nCode;
    }

    TempDir dir;
    const bool profile = UseProfileIn(dir / "profile");
    std::string arcPath = dir / "arc.tzr";
    std::string key = dir / "key.bin";
    std::string otherKey = dir / "other.bin";
    std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
    ScriptedPlatform platform;
    CArcApp app;
    CArcDlg dlg;
};

// The dialog alone: a key-file field only for such archives, read-only, filled by the chooser;
// OK takes an empty one only where a slot of the password alone opens the archive.
TEST_F(KeyFileWindowTest, TheDialogAsksForAKeyFileWhereTheSlotsNeedOne) {
    struct Case {
        const char* what;
        KeyFileNeed need;
        bool refusesEmpty;
    };
    for (const Case& c :
         {Case{"none", KeyFileNeed::None, false}, Case{"optional", KeyFileNeed::Optional, false},
          Case{"required", KeyFileNeed::Required, true}}) {
        SCOPED_TRACE(c.what);
        CPasswordDlg dialog(platform, c.need);
        auto* field = dialog.findChild<QLineEdit*>(QString::number(CPasswordDlg::IDC_KEY_FILE));
        auto* browse =
            dialog.findChild<QPushButton*>(QString::number(CPasswordDlg::IDC_BROWSE_KEY_FILE));
        if (c.need == KeyFileNeed::None) {
            EXPECT_EQ(nullptr, field);
            EXPECT_EQ(nullptr, browse);
        } else {
            ASSERT_NE(nullptr, field);
            ASSERT_NE(nullptr, browse);
            EXPECT_TRUE(field->isReadOnly());
            EXPECT_EQ("浏览...", browse->text().toStdString());
            // Every control within the dialog, none over another's place.
            for (QWidget* w : {static_cast<QWidget*>(field), static_cast<QWidget*>(browse)})
                EXPECT_TRUE(dialog.rect().contains(w->geometry())) << w->objectName().toStdString();
            EXPECT_FALSE(
                field->geometry().intersects(dialog.findChild<QPushButton*>("2")->geometry()));
        }
        if (c.refusesEmpty)
            platform.ExpectMessageBox(MSG_SELECT_KEY_FILE, MB_OK, IDOK);
        QTimer::singleShot(0, &dialog, [&] {
            dialog.findChild<QLineEdit*>(QString::number(CPasswordDlg::IDC_PASSWORD))
                ->setText(kPassword);
            dialog.findChild<QPushButton*>("1")->click();
            if (!dialog.isVisible())
                return;
            platform.ExpectOpenFileName(key);
            browse->click();
            EXPECT_EQ(key, field->text().toStdString());
            dialog.findChild<QPushButton*>("1")->click();
        });
        EXPECT_EQ(IDOK, dialog.DoModal());
        EXPECT_STREQ(kPassword, dialog.GetPassword());
        EXPECT_EQ(c.refusesEmpty ? key : std::string(), dialog.GetKeyFile());
    }
}

// The right password with the wrong key file, or the wrong password with the right one, is
// told as either being wrong and asked again, the key file chosen offered again; one that
// cannot be read is told too. The right pair opens the archive.
TEST_F(KeyFileWindowTest, OpensWithThePasswordAndTheKeyFileAndAsksAgainWhenEitherIsWrong) {
    Make();
    platform.ExpectOpenFileName(otherKey);
    platform.ExpectMessageBox(MSG_OPEN_FAILED_KEY_FILE, MB_OK, IDOK);
    platform.ExpectOpenFileName(key);
    platform.ExpectMessageBox(MSG_OPEN_FAILED_KEY_FILE, MB_OK, IDOK);
    platform.ExpectOpenFileName(dir / "gone.bin");
    platform.ExpectMessageBox("*", MB_OK, IDOK);
    platform.ExpectOpenFileName(key);
    AnswerOpens({{kPassword, true}, {"wrong-pw", true}, {kPassword, true}, {kPassword, true}},
                seen);
    dlg.OpenArchiveAt(arcPath);
    ASSERT_NE(nullptr, dlg.Archive());
    EXPECT_EQ(1, dlg.List().GetRowCount());
    EXPECT_EQ(key, dlg.KeyFile());
    EXPECT_EQ((std::vector<std::string>{"", otherKey, key, dir / "gone.bin"}), *seen);
    // The message on the key file that is gone names it and says why.
    const std::vector<std::string>& calls = platform.Calls();
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ("MessageBox: 打开加密文档“" + arcPath + "”失败：无法读取密钥文件“" +
                  dir / "gone.bin" + "”（No such file or directory）。",
              calls[5]);

    // The key file stays in memory: neither the profile nor the list of archives names it.
    for (const auto& file : fs::recursive_directory_iterator(dir / "profile")) {
        if (!file.is_regular_file())
            continue;
        const std::vector<std::uint8_t> bytes = ReadAll(file.path());
        EXPECT_EQ(std::string::npos, std::string(bytes.begin(), bytes.end()).find("key.bin"))
            << file.path();
    }
}

// With a slot of the password alone as well, the key file may stay empty; a key file given
// with that slot's password opens it too.
TEST_F(KeyFileWindowTest, ASlotOfThePasswordAloneNeedsNoKeyFile) {
    Make(true);
    AnswerOpens({{kAlone}}, seen);
    dlg.OpenArchiveAt(arcPath);
    ASSERT_NE(nullptr, dlg.Archive());
    EXPECT_EQ(std::vector<std::string>{""}, *seen);
    EXPECT_EQ("", dlg.KeyFile());
    dlg.AdoptArchive(ArcRootPtr());

    platform.ExpectOpenFileName(key);
    AnswerOpens({{kAlone, true}}, seen);
    dlg.OpenArchiveAt(arcPath);
    ASSERT_NE(nullptr, dlg.Archive());
}

// 修改密码 checks the current password with the key file chosen at opening; the slot keeps
// needing it. After reading the archive anew the key file is still known.
TEST_F(KeyFileWindowTest, ChangePasswordOfAKeyFileSlot) {
    Make();
    OpenWithKey();
    const std::vector<std::uint8_t> before = ReadAll(arcPath);
    EXPECT_TRUE(dlg.OnCommand(ID_FILE_RELOAD));
    AnswerChanges({{kPassword, "changed-pw"}});
    platform.ExpectMessageBox("*", MB_YESNO | MB_DEFBUTTON2, IDNO);
    EXPECT_TRUE(dlg.OnCommand(ID_CMD_CHANGE_PASSWORD));
    EXPECT_EQ("已修改密码", dlg.StatusLine().text().toStdString());
    EXPECT_EQ(AR_OK, OpenCode(arcPath, "changed-pw", key.c_str()));
    EXPECT_EQ(AR_WRONG_PASSWORD, OpenCode(arcPath, "changed-pw", nullptr));
    EXPECT_EQ(AR_WRONG_PASSWORD, OpenCode(arcPath, kPassword, key.c_str()));
    EXPECT_EQ(before, ReadAll(arcPath + ".bak"));
    EXPECT_EQ(AR_OK, OpenCode(arcPath + ".bak", kPassword, key.c_str()));
}

// The current password typed may be another slot's: that slot gets the new password, and the
// slot that opened the archive stays as it was.
TEST_F(KeyFileWindowTest, ChangePasswordChangesTheSlotTheCurrentPasswordOpens) {
    struct Case {
        const char* what;
        const char* current;
        int changed;
    };
    for (const Case& c :
         {Case{"the slot that opened", kPassword, 0}, Case{"the other slot", kAlone, 1}}) {
        SCOPED_TRACE(c.what);
        dlg.AdoptArchive(ArcRootPtr());
        fs::remove(arcPath);
        fs::remove(arcPath + ".bak");
        Make(true);
        OpenWithKey();
        AnswerChanges({{c.current, "changed-pw"}});
        platform.ExpectMessageBox("*", MB_YESNO | MB_DEFBUTTON2, IDNO);
        EXPECT_TRUE(dlg.OnCommand(ID_CMD_CHANGE_PASSWORD));
        EXPECT_EQ("已修改密码", dlg.StatusLine().text().toStdString());
        const bool keySlot = c.changed == 0;
        EXPECT_EQ(AR_OK, OpenCode(arcPath, "changed-pw", keySlot ? key.c_str() : nullptr));
        EXPECT_EQ(AR_WRONG_PASSWORD, OpenCode(arcPath, c.current, keySlot ? key.c_str() : nullptr));
        // The other slot is as it was.
        EXPECT_EQ(AR_OK,
                  OpenCode(arcPath, keySlot ? kAlone : kPassword, keySlot ? nullptr : key.c_str()));
    }
}

// A restore that brings a version under other keys asks for them, offering the key file of the
// session.
TEST_F(KeyFileWindowTest, ARestoreAsksAgainWithTheKeyFileOffered) {
    const std::string other = dir / "other.tzr";
    {
        ArcRootPtr root(CreateArchive(other.c_str(), "another-pw", Kind(key)));
        ASSERT_TRUE(root);
        ASSERT_EQ(AR_OK, root->AddFile((dir / "a.txt").c_str()));
    }
    Make();
    fs::rename(other, arcPath + ".bak");
    OpenWithKey();
    platform.ExpectMessageBox("*", MB_YESNO, IDYES);
    AnswerOpens({{"another-pw"}}, seen);
    EXPECT_TRUE(dlg.OnCommand(ID_FILE_RESTORE));
    ASSERT_NE(nullptr, dlg.Archive());
    EXPECT_EQ((std::vector<std::string>{"", key}), *seen);
    EXPECT_EQ(key, dlg.KeyFile());
}

} // namespace
