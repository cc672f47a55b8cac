// The real folder chooser of the platform layer under the offscreen platform: Add's chooser
// takes a file or a folder, Extract's only folders.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>

#include "support/TestUtil.h"
#include "ui/UiTestUtil.h"
#include "ui/platform/CQtPlatform.h"

namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

// Runs the chooser; choose gets it once it is up and picks, then OK is pressed.
bool Choose(bool showFiles, std::function<void(QFileDialog&)> choose, std::string& path) {
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&] {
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
    CQtPlatform platform;
    return platform.BrowseFolder(nullptr, "please select file:", showFiles, path);
}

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

} // namespace
