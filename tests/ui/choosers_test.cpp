// The real folder chooser of the platform layer under the offscreen platform: Add's chooser
// takes a file or a folder, Extract's only folders.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "support/TestUtil.h"
#include "ui/UiTestUtil.h"
#include "ui/platform/CQtPlatform.h"

namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

// Arms choose to run on the chooser once it is up; it picks, then OK is pressed (and the
// chooser cancelled if it is still up afterwards).
void WhenUp(QTimer& poll, std::function<void(QFileDialog&)> choose) {
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&poll, choose] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        poll.stop();
        choose(*dialog);
        QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        if (ok == nullptr)
            ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
        ASSERT_NE(nullptr, ok);
        ok->click();
        if (dialog->isVisible())
            dialog->reject();
    });
    poll.start();
}

bool Choose(bool showFiles, std::function<void(QFileDialog&)> choose, std::string& path) {
    QTimer poll;
    WhenUp(poll, std::move(choose));
    CQtPlatform platform;
    return platform.BrowseFolder(nullptr, "please select file:", showFiles, {}, path);
}

const FileChooserSpec kArchives{"加密文档(*.tzr)|*.tzr||", "tzr", {}};

class ChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)TestApp();
        fs::create_directories(dir / "Photos/Inner");
        testutil::WriteText(dir / "notes.txt", "n");
    }
    TempDir dir;
    QString Dir() const { return QString::fromStdString(dir.path()); }
};

TEST_F(ChooserTest, AddsChooserTakesAFolderChosenInIt) {
    std::string path;
    ASSERT_TRUE(Choose(
        true,
        [this](QFileDialog& d) {
            EXPECT_EQ(QStringLiteral("please select file:"), d.windowTitle());
            d.setDirectory(Dir());
            d.selectFile(QStringLiteral("Photos"));
        },
        path));
    EXPECT_EQ(dir / "Photos", path);
}

TEST_F(ChooserTest, AddsChooserTakesAFile) {
    std::string path;
    ASSERT_TRUE(Choose(
        true,
        [this](QFileDialog& d) {
            d.setDirectory(Dir());
            d.selectFile(QStringLiteral("notes.txt"));
        },
        path));
    EXPECT_EQ(dir / "notes.txt", path);
}

TEST_F(ChooserTest, ExtractsChooserTakesAFolder) {
    std::string path;
    ASSERT_TRUE(Choose(
        false,
        [this](QFileDialog& d) {
            EXPECT_EQ(QFileDialog::Directory, d.fileMode());
            d.setDirectory(Dir());
            d.selectFile(QStringLiteral("Photos"));
        },
        path));
    EXPECT_EQ(dir / "Photos", path);
}

TEST_F(ChooserTest, TheSaveChooserAppendsTheExtensionAndAsksAboutThatName) {
    std::string path;
    QTimer poll;
    WhenUp(poll, [this](QFileDialog& d) {
        d.setDirectory(Dir());
        d.selectFile(QStringLiteral("fresh"));
    });
    CQtPlatform platform;
    ASSERT_TRUE(platform.SaveFileName(nullptr, kArchives, path));
    EXPECT_EQ(dir / "fresh.tzr", path);

    // "old" names the existing "old.tzr": the chooser asks, and No keeps the file.
    testutil::WriteText(dir / "old.tzr", "keep");
    bool asked = false;
    QTimer answer;
    answer.setInterval(2);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        answer.stop();
        asked = true;
        box->button(QMessageBox::No)->click();
    });
    answer.start();
    QTimer again;
    WhenUp(again, [this](QFileDialog& d) {
        d.setDirectory(Dir());
        d.selectFile(QStringLiteral("old"));
    });
    EXPECT_FALSE(platform.SaveFileName(nullptr, kArchives, path));
    EXPECT_TRUE(asked);
}

TEST(MessageBoxes, CarryTheProgramsNameAndTheIconOfTheirKind) {
    TestApp();
    const struct {
        int buttons;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons shown;
        QMessageBox::StandardButton byDefault;
    } cases[] = {
        {MB_OK, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::NoButton},
        {MB_OK | MB_ICONINFORMATION, QMessageBox::Information, QMessageBox::Ok,
         QMessageBox::NoButton},
        {MB_YESNO, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes},
        {MB_YESNO | MB_DEFBUTTON2, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::No},
        {MB_YESNOCANCEL, QMessageBox::Question,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buttons);
        QMessageBox box;
        PrepareMessageBox(box, "请选择文件!", c.buttons);
        EXPECT_EQ("Tessor", box.windowTitle().toStdString());
        EXPECT_EQ("请选择文件!", box.text().toStdString());
        EXPECT_EQ(c.icon, box.icon());
        EXPECT_EQ(c.shown, box.standardButtons());
        if (c.byDefault != QMessageBox::NoButton) {
            EXPECT_EQ(box.button(c.byDefault), box.defaultButton());
        }
    }
}

} // namespace
