// The real password dialogs under the offscreen platform: typing into their edits and pressing
// their buttons runs the same checks, shows their messages and hands back what was accepted.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stream/CipherStream.h"
#include "ui/CChangePasswordDlg.h"
#include "ui/CNewArcDlg.h"
#include "ui/CPasswordDlg.h"
#include "ui/PasswordRules.h"
#include "ui/UiTestUtil.h"
#include "ui/platform/CPlatform.h"

namespace {

// Records message boxes; nothing else may be asked of it.
class CMessageRecorder : public CPlatform {
public:
    // Answers at once instead of opening a box, so a button press in a test returns only after the
    // dialog's check has run and its message is stored. The texts stay in the order shown.
    int MessageBox(QWidget*, const std::string& text, int buttons) override {
        messages.push_back(text);
        EXPECT_EQ(MB_OK, buttons);
        return IDOK;
    }
    bool SaveFileName(QWidget*, const FileChooserSpec&, std::string&) override {
        return Unexpected();
    }
    bool OpenFileName(QWidget*, const FileChooserSpec&, std::string&) override {
        return Unexpected();
    }
    bool BrowseFolder(QWidget*, const std::string&, bool, const std::string&,
                      std::string&) override {
        return Unexpected();
    }
    bool OpenWithAssociated(const std::string&) override { return Unexpected(); }
    std::string TempFolder() override {
        Unexpected();
        return {};
    }

    // Grows for as long as the recorder lives. Tests that loop over several dialogs clear it
    // before each one, or earlier messages would count against the next case.
    std::vector<std::string> messages;

private:
    // Fails the test without ending it, and the return value lets the calling dialog carry on to a
    // normal finish.
    bool Unexpected() {
        ADD_FAILURE() << "unexpected platform call";
        return false;
    }
};

// The dialogs give each control its numeric id, in decimal, as object name, and the lookup needs
// both that name and the type T to match. A miss is reported but still returns null, so callers
// that use the result directly must pass an id that the dialog has.
template <class T> T* Child(QWidget& dialog, int id) {
    T* child = dialog.findChild<T*>(QString::number(id));
    EXPECT_NE(nullptr, child) << id;
    return child;
}

// Types text into an edit: Latin keys as key clicks, CJK text as an input method commits it.
void Type(QWidget& dialog, int id, const QString& text) {
    QLineEdit* edit = Child<QLineEdit>(dialog, id);
    // Clearing first makes each call replace the text, so a test can correct an edit after a
    // refused attempt.
    edit->clear();
    for (const QChar ch : text) {
        // Key clicks are built from Latin characters, so anything outside ASCII takes the input
        // method route. The loop goes by UTF-16 unit, and each Chinese character used in these
        // tests is a single unit.
        if (ch.unicode() < 0x80) {
            QTest::keyClicks(edit, QString(ch));
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(ch));
            // Sent rather than posted: the character is in the edit before the next one is
            // handled, and the event can live on the stack.
            QApplication::sendEvent(edit, &commit);
        }
    }
}

// The control that focus goes to first: the first one in the tab order that takes it.
QWidget* FirstTabStop(QWidget& dialog) {
    // The focus chain is a ring, so coming back to the dialog means that no control qualified.
    // Visibility is not tested, because the callers ask before the dialog is shown.
    for (QWidget* w = dialog.nextInFocusChain(); w != &dialog; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->isEnabled())
            return w;
    return nullptr;
}

// Pastes text into an edit through the clipboard, as a user pastes a copied password.
void Paste(QWidget& dialog, int id, const QString& text) {
    QLineEdit* edit = Child<QLineEdit>(dialog, id);
    edit->clear();
    QApplication::clipboard()->setText(text);
    edit->paste();
}

// Object name "1" is the OK button and "2" is Cancel. A real click runs the same path as a user's
// press, including the checks that may keep the dialog open.
void PressOk(QWidget& dialog) {
    QTest::mouseClick(Child<QPushButton>(dialog, 1), Qt::LeftButton);
}

// Runs the dialog's modal loop with steps run once it is up.
template <class Dialog> int RunModal(Dialog& dialog, std::function<void()> steps) {
    // The timer has to be set before DoModal, which blocks until the dialog ends; it fires once
    // the modal loop is running. Holding the dialog by reference works because it outlives that
    // call.
    QTimer::singleShot(0, &dialog, [&dialog, steps] {
        steps();
        // If the steps leave the dialog open, for example because a check refused unexpectedly,
        // this ends the loop. The test then fails on its result instead of hanging.
        if (dialog.isVisible())
            dialog.reject();
    });
    return dialog.DoModal();
}

// Each test gets a new fixture and so starts with no messages recorded. The dialogs are locals of
// the test body and are destroyed before the platform they refer to.
class PasswordDialogs : public ::testing::Test {
protected:
    // Qt needs an application object before any widget is made, so this is called for its effect
    // alone.
    void SetUp() override { (void)TestApp(); }
    CMessageRecorder platform;
};

// Looks only at the state after construction, without running the dialog: the new format is
// preselected, the two older ones can still be chosen, and both edits hide their text.
TEST_F(PasswordDialogs, NewArchiveStartsOnTheNewFormat) {
    CNewArcDlg dialog(platform);
    EXPECT_EQ(QStringLiteral("设置加密属性"), dialog.windowTitle());
    auto* newFormat = Child<QRadioButton>(dialog, CNewArcDlg::IDC_AES256);
    EXPECT_TRUE(newFormat->isEnabled());
    EXPECT_TRUE(newFormat->isChecked());
    EXPECT_EQ(QStringLiteral("AES-256 新格式"), newFormat->text());
    EXPECT_TRUE(Child<QRadioButton>(dialog, CNewArcDlg::IDC_SCRAMBLE)->isEnabled());
    EXPECT_TRUE(Child<QRadioButton>(dialog, CNewArcDlg::IDC_AES128)->isEnabled());
    EXPECT_EQ(QLineEdit::Password, Child<QLineEdit>(dialog, CNewArcDlg::IDC_PASSWORD)->echoMode());
    EXPECT_EQ(QLineEdit::Password, Child<QLineEdit>(dialog, CNewArcDlg::IDC_CONFIRM)->echoMode());
    EXPECT_EQ(Child<QLineEdit>(dialog, CNewArcDlg::IDC_PASSWORD), FirstTabStop(dialog));
}

TEST_F(PasswordDialogs, NewArchiveShowsEachCheckAndStaysOpenUntilTheyPass) {
    CNewArcDlg dialog(platform);
    const int result = RunModal(dialog, [&] {
        // These two differ and are also too short, yet only the length message is expected, so
        // length is checked before equality.
        Type(dialog, CNewArcDlg::IDC_PASSWORD, QStringLiteral("1234"));
        Type(dialog, CNewArcDlg::IDC_CONFIRM, QStringLiteral("9999"));
        PressOk(dialog);
        // Lengths count UTF-8 bytes, not characters: these six characters take 18 bytes, over the
        // limit of 16. The two characters typed next take 6 bytes and just reach the minimum.
        Type(dialog, CNewArcDlg::IDC_PASSWORD, QStringLiteral("密码密码密码"));
        Type(dialog, CNewArcDlg::IDC_CONFIRM, QStringLiteral("密码密码密码"));
        PressOk(dialog);
        Type(dialog, CNewArcDlg::IDC_PASSWORD, QStringLiteral("密码"));
        Type(dialog, CNewArcDlg::IDC_CONFIRM, QStringLiteral("密吗"));
        PressOk(dialog);
        EXPECT_TRUE(dialog.isVisible());
        // The refused password is still in its edit, so correcting the confirmation alone is
        // enough for the next press.
        EXPECT_EQ(QStringLiteral("密码"), Child<QLineEdit>(dialog, 1009)->text());
        Type(dialog, CNewArcDlg::IDC_CONFIRM, QStringLiteral("密码"));
        QTest::mouseClick(Child<QRadioButton>(dialog, CNewArcDlg::IDC_AES128), Qt::LeftButton);
        PressOk(dialog);
    });
    EXPECT_EQ(IDOK, result);
    // One message for each refused press, in order; the fourth press adds none.
    EXPECT_EQ(
        (std::vector<std::string>{"密码长度不能小于6位", "密码长度不能大于16位", "输入的密码不同"}),
        platform.messages);
    EXPECT_STREQ("密码", dialog.GetPassword());
    EXPECT_EQ(CIPHER_AES128, dialog.GetCipherType());
    EXPECT_EQ(1, dialog.GetFormat().version);
    EXPECT_EQ(CIPHER_AES128, dialog.GetFormat().cipherType);
}

// Each radio's archive format, the untouched default first.
TEST_F(PasswordDialogs, NewArchiveRadiosChooseTheFormat) {
    struct Case {
        int radio; // 0: left as the dialog starts
        int version;
        int cipherType;
    };
    for (const Case& c :
         {Case{0, 2, CIPHER_AES256}, Case{CNewArcDlg::IDC_SCRAMBLE, 1, CIPHER_SCRAMBLE},
          Case{CNewArcDlg::IDC_AES128, 1, CIPHER_AES128},
          Case{CNewArcDlg::IDC_AES256, 2, CIPHER_AES256}}) {
        SCOPED_TRACE(c.radio);
        CNewArcDlg dialog(platform);
        const int result = RunModal(dialog, [&] {
            Type(dialog, CNewArcDlg::IDC_PASSWORD, QStringLiteral("123456"));
            Type(dialog, CNewArcDlg::IDC_CONFIRM, QStringLiteral("123456"));
            // Zero is not a control id here; it means no radio is clicked, which tests the default
            // rather than an explicit choice of the same format.
            if (c.radio != 0)
                QTest::mouseClick(Child<QRadioButton>(dialog, c.radio), Qt::LeftButton);
            PressOk(dialog);
        });
        ASSERT_EQ(IDOK, result);
        EXPECT_EQ(c.version, dialog.GetFormat().version);
        // The format's own cipher field is compared for version 1 only. For version 2 the cipher
        // is checked through GetCipherType alone.
        if (c.version == 1) {
            EXPECT_EQ(c.cipherType, dialog.GetFormat().cipherType);
        }
        EXPECT_EQ(c.cipherType, dialog.GetCipherType());
    }
}

// Return pressed inside the confirmation edit must act like a click on OK, and Cancel must skip
// the checks.
TEST_F(PasswordDialogs, EnterInTheEditPressesOkAndCancelEndsWithCancel) {
    CNewArcDlg ok(platform);
    EXPECT_EQ(IDOK, RunModal(ok, [&] {
                  Type(ok, CNewArcDlg::IDC_PASSWORD, QStringLiteral("secret1"));
                  Type(ok, CNewArcDlg::IDC_CONFIRM, QStringLiteral("secret1"));
                  QTest::keyClick(Child<QLineEdit>(ok, CNewArcDlg::IDC_CONFIRM), Qt::Key_Return);
              }));
    EXPECT_EQ(2, ok.GetFormat().version);

    CNewArcDlg cancelled(platform);
    // The confirmation is left empty on purpose: OK would refuse this state, so the empty message
    // list at the end shows that Cancel validates nothing.
    EXPECT_EQ(IDCANCEL, RunModal(cancelled, [&] {
                  Type(cancelled, CNewArcDlg::IDC_PASSWORD, QStringLiteral("secret1"));
                  QTest::mouseClick(Child<QPushButton>(cancelled, 2), Qt::LeftButton);
              }));
    EXPECT_TRUE(platform.messages.empty());
}

// One character is accepted here, unlike in the new archive dialog with its six-byte minimum.
TEST_F(PasswordDialogs, PasswordDialogRefusesOnlyTheEmptyText) {
    CPasswordDlg dialog(platform);
    EXPECT_EQ(QStringLiteral("请输入密码"), dialog.windowTitle());
    EXPECT_EQ(Child<QLineEdit>(dialog, CPasswordDlg::IDC_PASSWORD), FirstTabStop(dialog));
    const int result = RunModal(dialog, [&] {
        PressOk(dialog);
        EXPECT_TRUE(dialog.isVisible());
        Type(dialog, CPasswordDlg::IDC_PASSWORD, QStringLiteral("x"));
        PressOk(dialog);
    });
    EXPECT_EQ(IDOK, result);
    EXPECT_EQ(std::vector<std::string>{"请输入密码"}, platform.messages);
    EXPECT_STREQ("x", dialog.GetPassword());
}

// The current password, then the new one twice: each check's message leaves the dialog open
// with what was typed; the limit on length is the archive format's.
TEST_F(PasswordDialogs, ChangePasswordShowsEachCheckAndStaysOpenUntilTheyPass) {
    // Seventeen ASCII characters are 17 bytes, one more than format 1 allows and acceptable to
    // format 2.
    const QString seventeen = QStringLiteral("1234567890abcdefg");
    struct Case {
        int formatVersion;
        std::vector<std::string> messages;
    };
    // Both versions go through the same three presses. The third one is refused for version 1 and
    // accepted for version 2, which is why the second list is one message shorter.
    for (const Case& c : {Case{1, {"请输入当前密码", "输入的密码不同", "密码长度不能大于16位"}},
                          Case{2, {"请输入当前密码", "输入的密码不同"}}}) {
        SCOPED_TRACE(c.formatVersion);
        platform.messages.clear();
        CChangePasswordDlg dialog(platform, c.formatVersion);
        dialog.SetArchiveName("预算.tzr");
        EXPECT_EQ(QStringLiteral("修改密码 - 预算.tzr"), dialog.windowTitle());
        EXPECT_EQ(Child<QLineEdit>(dialog, CChangePasswordDlg::IDC_CURRENT), FirstTabStop(dialog));
        for (int id : {CChangePasswordDlg::IDC_CURRENT, CChangePasswordDlg::IDC_NEW,
                       CChangePasswordDlg::IDC_CONFIRM_NEW})
            EXPECT_EQ(QLineEdit::Password, Child<QLineEdit>(dialog, id)->echoMode()) << id;
        const int result = RunModal(dialog, [&] {
            // The current password is still empty while the new pair matches. For version 1 that
            // pair is also too long, yet only the missing current password is reported, so that
            // check comes first.
            Type(dialog, CChangePasswordDlg::IDC_NEW, seventeen);
            Type(dialog, CChangePasswordDlg::IDC_CONFIRM_NEW, seventeen);
            PressOk(dialog);
            Type(dialog, CChangePasswordDlg::IDC_CURRENT, QStringLiteral("旧密码"));
            Type(dialog, CChangePasswordDlg::IDC_NEW, QStringLiteral("123456"));
            // Differs from the new password in the last digit only, so the mismatch is the sole
            // reason for this refusal.
            Type(dialog, CChangePasswordDlg::IDC_CONFIRM_NEW, QStringLiteral("123457"));
            PressOk(dialog);
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(QStringLiteral("旧密码"),
                      Child<QLineEdit>(dialog, CChangePasswordDlg::IDC_CURRENT)->text());
            Type(dialog, CChangePasswordDlg::IDC_NEW, seventeen);
            Type(dialog, CChangePasswordDlg::IDC_CONFIRM_NEW, seventeen);
            PressOk(dialog);
            // A version 2 dialog has already closed by now. Version 1 needs another try: three
            // Chinese characters and two letters make 11 bytes, within the limit.
            if (c.formatVersion == 1) {
                EXPECT_TRUE(dialog.isVisible());
                Type(dialog, CChangePasswordDlg::IDC_NEW, QStringLiteral("新密码ab"));
                Type(dialog, CChangePasswordDlg::IDC_CONFIRM_NEW, QStringLiteral("新密码ab"));
                QTest::keyClick(Child<QLineEdit>(dialog, CChangePasswordDlg::IDC_CONFIRM_NEW),
                                Qt::Key_Return);
            }
        });
        EXPECT_EQ(IDOK, result);
        EXPECT_EQ(c.messages, platform.messages);
        EXPECT_STREQ("旧密码", dialog.GetCurrentPassword());
        EXPECT_STREQ(c.formatVersion == 1 ? "新密码ab" : "1234567890abcdefg",
                     dialog.GetNewPassword());
    }

    CChangePasswordDlg cancelled(platform, 2);
    platform.messages.clear();
    EXPECT_EQ(IDCANCEL, RunModal(cancelled, [&] {
                  Type(cancelled, CChangePasswordDlg::IDC_CURRENT, QStringLiteral("old-one"));
                  QTest::mouseClick(Child<QPushButton>(cancelled, 2), Qt::LeftButton);
              }));
    EXPECT_TRUE(platform.messages.empty());
    // Nothing was accepted, so the getter has to hand back an empty string.
    EXPECT_STREQ("", cancelled.GetNewPassword());
}

// A password pasted with a NUL byte in it: the bytes after it would be lost on the way to the
// engine (and the command-line tool refuses such a password), so each dialog refuses it with a
// message and stays open with what was given.
TEST_F(PasswordDialogs, APastedPasswordWithANulByteIsRefused) {
    // Cut at the NUL this would read "secret", whose six bytes satisfy the new archive dialog's
    // minimum, so a shortened password could pass unnoticed.
    const QString withNul = QStringLiteral("secret") + QChar(0) + QStringLiteral("tail");
    const QString fine = QStringLiteral("secret-1");
    struct Case {
        const char* what;
        // The three dialog classes share only QDialog here, so each row supplies a factory and the
        // test runs the result through exec.
        std::function<QDialog*()> make;
        std::vector<std::pair<int, QString>> texts; // edit id and what is put there
    };
    const Case cases[] = {
        {"open",
         [this] { return new CPasswordDlg(platform); },
         {{CPasswordDlg::IDC_PASSWORD, withNul}}},
        {"new archive",
         [this] { return new CNewArcDlg(platform); },
         {{CNewArcDlg::IDC_PASSWORD, withNul}, {CNewArcDlg::IDC_CONFIRM, withNul}}},
        {"change: the new password",
         [this] { return new CChangePasswordDlg(platform, 2); },
         {{CChangePasswordDlg::IDC_CURRENT, fine},
          {CChangePasswordDlg::IDC_NEW, withNul},
          {CChangePasswordDlg::IDC_CONFIRM_NEW, withNul}}},
        {"change: the current password",
         [this] { return new CChangePasswordDlg(platform, 2); },
         {{CChangePasswordDlg::IDC_CURRENT, withNul},
          {CChangePasswordDlg::IDC_NEW, fine},
          {CChangePasswordDlg::IDC_CONFIRM_NEW, fine}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform.messages.clear();
        std::unique_ptr<QDialog> dialog(c.make());
        bool stayed = false;
        QTimer::singleShot(0, dialog.get(), [&] {
            for (const auto& [id, text] : c.texts)
                Paste(*dialog, id, text);
            // Confirms that the clipboard and the edit kept the text whole. QString compares by
            // length, so the NUL and the tail count; had they been dropped, the refusal below
            // would prove nothing.
            ASSERT_EQ(c.texts.front().second,
                      Child<QLineEdit>(*dialog, c.texts.front().first)->text());
            PressOk(*dialog);
            // Read before the reject that follows, so it tells whether the press itself left the
            // dialog open.
            stayed = dialog->isVisible();
            dialog->reject();
        });
        (void)dialog->exec();
        EXPECT_TRUE(stayed);
        // Exactly one message is expected, even where both the password and its confirmation hold
        // the NUL.
        EXPECT_EQ(std::vector<std::string>{MSG_PASSWORD_HAS_NUL}, platform.messages);
    }
}

} // namespace
