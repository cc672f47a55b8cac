// The interface's language: Chinese as written, English for an English locale. Every text the
// window, its dialogs and its messages show is checked for Chinese characters under English: a
// text added to the sources without its entry in res/i18n/tessor_en.ts fails here, naming the
// text (add a <message> with the Chinese as <source>, and the English as <translation>).
#include "engine/ArcResult.h"
#include "res/Resource.h"
#include "ui/ArcMessages.h"
#include "ui/ArcOperations.h"
#include "ui/CAboutDlg.h"
#include "ui/CArcApp.h"
#include "ui/CArcDlg.h"
#include "ui/CChangePasswordDlg.h"
#include "ui/CFavouritesDlg.h"
#include "ui/CNewArcDlg.h"
#include "ui/CPasswordDlg.h"
#include "ui/Language.h"
#include "ui/PasswordRules.h"
#include "ui/ScriptedPlatform.h"
#include "ui/UiTestUtil.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <cerrno>
#include <gtest/gtest.h>

namespace {

// Han characters and the full-width punctuation that only Chinese text uses.
bool HasChinese(const QString& text) {
    // Works on UTF-16 code units. The curly quotes that English messages put round names are
    // U+201C and U+201D, below 0x3000, so “a.txt” passes, while the full-width comma U+FF0C is
    // caught by the last range.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // A character beyond U+FFFF arrives as two surrogate halves, which fit none of the ranges,
        // so either half alone counts as Chinese. This takes in the rarer Han extensions, but also
        // an emoji in an English text.
        if ((u >= 0x3000 && u <= 0x303F) || (u >= 0x3400 && u <= 0x9FFF) ||
            (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF) || c.isSurrogate())
            return true;
    }
    return false;
}
bool HasChinese(const std::string& text) {
    return HasChinese(QString::fromStdString(text));
}

// Every text a widget and its children show: titles, labels, buttons, actions and their tips,
// menus below them.
void CollectTexts(const QWidget& root, std::vector<QString>& out);

// Calls CollectTexts for a submenu, which calls back here for that menu's actions. The recursion
// ends at actions without a menu.
void CollectAction(const QAction& action, std::vector<QString>& out) {
    out.push_back(action.text());
    // Qt derives the tip from the action's text when none was set, so this is often the same text
    // again; duplicates do no harm, as each text is merely tested.
    out.push_back(action.toolTip());
    if (action.menu() != nullptr)
        CollectTexts(*action.menu(), out);
}

void CollectTexts(const QWidget& root, std::vector<QString>& out) {
    // findChildren leaves out the root itself, so the root's title, tip and actions are read here
    // first.
    out.push_back(root.windowTitle());
    out.push_back(root.toolTip());
    for (QAction* action : root.actions())
        CollectAction(*action, out);
    // The search goes down through all levels, so no recursion over child widgets is needed. A
    // menu can be reached both here and through its action, which just adds its texts twice.
    for (const QWidget* w : root.findChildren<QWidget*>()) {
        out.push_back(w->toolTip());
        // Text has no common accessor in QWidget, so each kind of widget that shows some needs its
        // own cast. A new kind that is neither a button nor a label needs a branch here to be
        // checked.
        if (const auto* b = qobject_cast<const QAbstractButton*>(w))
            out.push_back(b->text());
        if (const auto* l = qobject_cast<const QLabel*>(w))
            out.push_back(l->text());
        for (QAction* action : w->actions())
            CollectAction(*action, out);
    }
}

void ExpectEnglish(const std::vector<QString>& texts, const char* where) {
    // EXPECT rather than ASSERT, so that one run names all the untranslated texts and not just the
    // first.
    for (const QString& text : texts)
        EXPECT_FALSE(HasChinese(text)) << where << ": left untranslated: " << text.toStdString();
}

// Every message the window builds, over every code, step, action and result it knows.
std::vector<std::string> AllMessages() {
    // The texts are built in whatever language is installed at the time of the call, so the caller
    // installs English first.
    std::vector<std::string> out;
    // These constants hold the Chinese source text and must go through TrText to be translated;
    // the functions called further down return finished text.
    for (const char* fixed :
         {MSG_CONFIRM_CLOSE, MSG_CREATE_FAILED, MSG_OPEN_FAILED, MSG_SELECT_FILE,
          MSG_PASSWORD_TOO_SHORT, MSG_PASSWORD_TOO_LONG, MSG_PASSWORDS_DIFFER, MSG_CHOOSE_CIPHER,
          MSG_ENTER_PASSWORD, MSG_PASSWORD_TOO_LONG_V2, MSG_ENTER_CURRENT_PASSWORD,
          MSG_WRONG_CURRENT_PASSWORD, MSG_PASSWORD_HAS_NUL, MSG_SAME_PASSWORD,
          MSG_OPEN_FAILED_KEY_FILE, MSG_SELECT_KEY_FILE, KEY_FILE_FILTER})
        out.push_back(TrText(fixed).toStdString());
    // Written out by hand: a new action has its messages checked only once it is added here.
    const ArcAction actions[] = {ArcAction::Create,        ArcAction::Open,    ArcAction::Add,
                                 ArcAction::Delete,        ArcAction::CheckIn, ArcAction::CheckOut,
                                 ArcAction::UndoCheckOut,  ArcAction::Extract, ArcAction::View,
                                 ArcAction::ChangePassword};
    const ArStep steps[] = {ArStep::None,       ArStep::OpenArchive, ArStep::Lock,
                            ArStep::CreateTemp, ArStep::Link,        ArStep::Scan,
                            ArStep::OpenTarget, ArStep::CheckIn};
    const int errors[] = {0, ENOSPC, EDQUOT, EROFS, EACCES, ENOENT, ENAMETOOLONG, EIO, EBUSY};
    // A range instead of a list, so a new result code within -80 to 80 is covered without a change
    // here. The loops build 161 * 8 * 9 * 2 = 23184 reasons, each with and without a path, because
    // a reason can quote the path.
    for (int code = -80; code <= 80; ++code)
        for (const ArStep step : steps)
            for (const int error : errors)
                for (const char* path : {"", "/a/b.txt"})
                    out.push_back(FailureReason(ArFailure{code, error, path, step}));
    const std::vector<SkippedEntry> skipped = {{"/x/1", AR_WRITE}, {"/x/2", AR_NOT_FOUND}};
    for (const ArcAction action : actions) {
        out.push_back(FailureMessage(action, Quoted("a.txt"), ArFailure{AR_DAMAGED, 0, {}, {}}));
        out.push_back(FailureMessage(action, "", ArFailure{AR_WRONG_PASSWORD, 0, {}, {}}));
        // The count of 5 is deliberately not the length of the list, which holds two entries.
        out.push_back(EntryFailuresMessage(action, 5, skipped));
        out.push_back(DoneStatus(action, 3, "/x"));
        out.push_back(StoppedStatus(action, 3, "/x"));
        out.push_back(FailedStatus(action));
    }
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    out.push_back(QuotedNames(names));
    out.push_back(SkippedMessage("/x", 5, skipped));
    out.push_back(LeaveQuestion("a.tzr", 3, 1));
    out.push_back(RecordedCopiesQuestion(names));
    out.push_back(UndoEditedQuestion(names));
    out.push_back(DeleteQuestion(2));
    out.push_back(OverwriteCopyQuestion("/x/a"));
    out.push_back(KeptViewCopiesMessage(names));
    out.push_back(ProfileFailedMessage());
    out.push_back(FavouriteGoneMessage("/x/a.tzr"));
    out.push_back(RecentGoneMessage("/x/a.tzr"));
    out.push_back(RecordFailedMessage("/x/a.rec"));
    out.push_back(OverwriteQuestion("/x/a.tzr"));
    out.push_back(NoProgramMessage("/x/a.doc"));
    out.push_back(RemoveOldBackupQuestion("a.tzr"));
    out.push_back(BackupRemovedStatus());
    // ArStep::Remove is not among the steps looped over above; this call covers it.
    out.push_back(RemoveBackupFailedMessage(
        "a.tzr", ArFailure{AR_REMOVE, EACCES, "/x/a.tzr.bak", ArStep::Remove}));
    for (const PrivateFolderResult r :
         {PrivateFolderResult::TooLong, PrivateFolderResult::IsLink, PrivateFolderResult::NotFolder,
          PrivateFolderResult::NotOwned, PrivateFolderResult::Failed})
        out.push_back(PrivateFolderMessage(r, "/tmp", EACCES));
    out.push_back(TrText(SUBJECT_WHOLE_NODE).toStdString());
    return out;
}

// The installed language is shared by the whole program. The destructor puts Chinese back even
// when an ASSERT ends a test early, so the next test does not inherit English.
class LanguageTest : public ::testing::Test {
protected:
    // Runs after the members below are initialised and before a test body builds its first widget,
    // which Qt allows only once an application object exists.
    LanguageTest() { TestApp(); }
    ~LanguageTest() override { InstallLanguage(UiLanguage::Chinese); }

    QTemporaryDir m_profileDir;
    // The member exists for its initialiser, which selects the profile folder. It must stay
    // between m_profileDir, whose path it uses, and m_platform, which is constructed after the
    // profile is set.
    const bool m_bProfile = UseProfileIn(m_profileDir.path().toStdString());
    ScriptedPlatform m_platform;
};

} // namespace

// The first variable that is set and not empty decides alone, in the order all, messages, lang;
// the later ones are not consulted even if they name English.
TEST(LanguageChoice, FollowsTheMessagesLocaleEnglishOnlyForEnglish) {
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        UiLanguage expected;
    };
    // nullptr stands for an unset variable. With "" and "en_AU.UTF-8" the empty one is passed over
    // and the second gives English, although lang is Chinese; "C" in first place is a value, so it
    // wins over "en_US.UTF-8" and gives Chinese. "eo" shows that a leading "e" is not enough.
    const Case cases[] = {
        {nullptr, nullptr, "en_US.UTF-8", UiLanguage::English},
        {nullptr, nullptr, "en_GB", UiLanguage::English},
        {nullptr, nullptr, "en", UiLanguage::English},
        {nullptr, nullptr, "zh_CN.UTF-8", UiLanguage::Chinese},
        {nullptr, nullptr, "C", UiLanguage::Chinese},
        {nullptr, nullptr, "C.UTF-8", UiLanguage::Chinese},
        {nullptr, nullptr, "POSIX", UiLanguage::Chinese},
        {nullptr, nullptr, nullptr, UiLanguage::Chinese},
        {nullptr, nullptr, "eo", UiLanguage::Chinese},
        {"C", nullptr, "en_US.UTF-8", UiLanguage::Chinese},
        {"en_US.UTF-8", nullptr, "zh_CN.UTF-8", UiLanguage::English},
        {"", "en_AU.UTF-8", "zh_CN.UTF-8", UiLanguage::English},
        {nullptr, "zh_TW.UTF-8", "en_US.UTF-8", UiLanguage::Chinese},
    };
    // An unset variable is printed as "-", because streaming a null char pointer is undefined.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, LanguageOf(c.all, c.messages, c.lang))
            << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
            << (c.lang ? c.lang : "-");
}

TEST_F(LanguageTest, EnglishWindowMenusToolbarAndDialogsHoldNoChinese) {
    // Comes before any widget is constructed, so that texts set in the constructors are already
    // English.
    ASSERT_TRUE(InstallLanguage(UiLanguage::English));
    CArcApp app(m_platform);
    // The callback holds a reference to app, so app is declared first and outlives the window.
    CArcDlg dlg(m_platform, [&app](unsigned id) { return app.OnCommand(id); });
    std::vector<QString> texts;
    CollectTexts(dlg, texts);
    ExpectEnglish(texts, "window");
    // A sample, as the user reads it.
    const QList<QAction*> popups = dlg.MenuBar().actions();
    // ASSERT, because the indexes 0 and 3 below would otherwise read past the list.
    ASSERT_EQ(4, popups.size());
    EXPECT_EQ("&File", popups[0]->text().toStdString());
    EXPECT_EQ("&Help", popups[3]->text().toStdString());
    // Positions in actions() count separators too, so adding an entry or a separator above this
    // one shifts the index.
    EXPECT_EQ("&Reload", popups[0]->menu()->actions()[2]->text().toStdString());
    std::vector<std::string> toolbar;
    for (const QToolBar* bar : dlg.findChildren<QToolBar*>())
        for (const QAction* a : bar->actions())
            toolbar.push_back(a->text().toStdString());
    // Index 8 is the highest one read below, hence at least nine.
    ASSERT_GE(toolbar.size(), 9U);
    EXPECT_EQ("New", toolbar[0]);
    EXPECT_EQ("Undo check-out", toolbar[8]);

    CAboutDlg about;
    CNewArcDlg create(m_platform);
    CPasswordDlg password(m_platform);
    // The archive name is the user's own and stays Chinese. This dialog is therefore left out of
    // the loop below and has its title compared whole; the two key file variants stand in for its
    // class there.
    password.SetArchiveName("预算.tzr");
    CPasswordDlg withKeyFile(m_platform, KeyFileNeed::Required);
    CPasswordDlg withOptionalKeyFile(m_platform, KeyFileNeed::Optional);
    CChangePasswordDlg change(m_platform, 2);
    CFavouritesDlg favourites({{"预算", "/a/预算.tzr", "/"}});
    for (QWidget* d : std::initializer_list<QWidget*>{&about, &create, &change, &withKeyFile,
                                                      &withOptionalKeyFile}) {
        // The vector still holds the window's texts, or those of the dialog before.
        texts.clear();
        CollectTexts(*d, texts);
        ExpectEnglish(texts, "dialog");
    }
    EXPECT_EQ("Enter the password - 预算.tzr", password.windowTitle().toStdString());
    // Set only after the loop has read this dialog, since the name would put Chinese characters in
    // its title.
    change.SetArchiveName("预算.tzr");
    EXPECT_EQ("Change password - 预算.tzr", change.windowTitle().toStdString());
    EXPECT_EQ("Organize favourites", favourites.windowTitle().toStdString());
    // The entry shown in this dialog has a Chinese name, so CollectTexts is not used; just the
    // buttons are checked.
    for (const QAbstractButton* b : favourites.findChildren<QAbstractButton*>())
        EXPECT_FALSE(HasChinese(b->text())) << b->text().toStdString();
}

TEST_F(LanguageTest, EnglishMessagesHoldNoChineseAndReadAsSentences) {
    ASSERT_TRUE(InstallLanguage(UiLanguage::English));
    for (const std::string& message : AllMessages())
        EXPECT_FALSE(HasChinese(message)) << "left untranslated: " << message;
    // Pins the whole sentence, because a text can be free of Chinese and still be joined wrongly:
    // action and name first, then the cause from ENOSPC, then the path.
    EXPECT_EQ("Could not add “a.txt”: the disk is full: cannot write “/a/b.txt”.",
              FailureMessage(ArcAction::Add, Quoted("a.txt"),
                             ArFailure{AR_WRITE, ENOSPC, "/a/b.txt", ArStep::None}));
    EXPECT_EQ("Extracted 3 files to “/x”", DoneStatus(ArcAction::Extract, 3, "/x"));
    EXPECT_EQ("Delete the 2 selected entries?", DeleteQuestion(2));
    // A "%" in a path is the path's own.
    EXPECT_EQ("“/a/%1%2” exists. Replace it?", OverwriteQuestion("/a/%1%2"));
}

TEST_F(LanguageTest, ChineseIsTheTextAsWritten) {
    ASSERT_TRUE(InstallLanguage(UiLanguage::Chinese));
    CArcApp app(m_platform);
    CArcDlg dlg(m_platform, [&app](unsigned id) { return app.OnCommand(id); });
    EXPECT_EQ("文件(&F)", dlg.MenuBar().actions()[0]->text().toStdString());
    // The same failure as in the English test, so the two expectations differ in language alone.
    EXPECT_EQ("增加“a.txt”失败：磁盘空间已满，无法写入“/a/b.txt”。",
              FailureMessage(ArcAction::Add, Quoted("a.txt"),
                             ArFailure{AR_WRITE, ENOSPC, "/a/b.txt", ArStep::None}));
    // With chained QString::arg calls, a "%1" brought in by the path would be taken for a
    // placeholder by the next call; the path must come out unchanged.
    EXPECT_EQ("“/a/%1%2”已经存在。要替换它吗?", OverwriteQuestion("/a/%1%2"));
    // And back to English and to Chinese again in one program.
    ASSERT_TRUE(InstallLanguage(UiLanguage::English));
    // The same call gives English here and Chinese below, so the message functions look up their
    // text at each call. The window built above is not read again after the switch.
    EXPECT_EQ("Delete the 2 selected entries?", DeleteQuestion(2));
    ASSERT_TRUE(InstallLanguage(UiLanguage::Chinese));
    EXPECT_EQ("删除选中的 2 个条目?", DeleteQuestion(2));
}
