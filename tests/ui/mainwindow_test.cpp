#include "engine/Archive.h"
#include "res/Resource.h"
#include "ui/CArcApp.h"
#include "ui/CArcDlg.h"
#include "ui/CSortListCtrl.h"
#include "ui/ScriptedPlatform.h"
#include "ui/UiTestUtil.h"

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <semaphore>

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest()
        : m_app((TestApp(), m_platform)),
          m_dlg(m_platform, [this](unsigned id) { return m_app.OnCommand(id); }) {}

    // Runs the window modally until it ends; each step runs inside its modal loop.
    int RunModal(std::function<void()> step) {
        QTimer::singleShot(0, &m_dlg, std::move(step));
        return m_dlg.exec();
    }

    QTemporaryDir m_profileDir;
    const bool m_bProfile = UseProfileIn(m_profileDir.path().toStdString());
    ScriptedPlatform m_platform;
    CArcApp m_app;
    CArcDlg m_dlg;
};

TEST_F(MainWindowTest, MenuTextsAndIds) {
    const QList<QAction*> popups = m_dlg.MenuBar().actions();
    const auto resources = MainMenuRes();
    ASSERT_EQ(static_cast<qsizetype>(resources.size()), popups.size());
    const char* titles[] = {"文件(&F)", "命令(&C)", "收藏(&F)", "帮助(&H)"};
    std::vector<std::pair<unsigned, std::string>> items;
    for (qsizetype i = 0; i < popups.size(); ++i) {
        EXPECT_EQ(titles[i], popups[i]->text().toStdString());
        for (QAction* a : popups[i]->menu()->actions())
            items.emplace_back(a->isSeparator() ? 0 : a->data().toUInt(), a->text().toStdString());
    }
    const std::vector<std::pair<unsigned, std::string>> expected = {
        {32771, "新建(&N)"},     {32772, "打开(&O)"},
        {32801, "重新读取(&R)"}, {32802, "恢复上一版本(&B)…"},
        {32773, "全选(&A)"},     {32774, "退出(&E)"},
        {32775, "查看(&V)"},     {32776, "解包(&E)"},
        {32777, "增加(&A)"},     {32778, "删除(&D)"},
        {32779, "签出(&O)"},     {32780, "签入(&I)"},
        {32781, "取消签出(&U)"}, {0, ""},
        {32800, "修改密码"},     {32784, "加入收藏(&A)"},
        {32785, "整理收藏(&C)"}, {57670, "帮助主题"},
        {32786, "主页"},         {32787, "关于"},
    };
    EXPECT_EQ(expected, items);
    // With no archive open, View is grey, and so are the items that only act on an open archive
    // and could not say why they do nothing (they are enabled once one is open).
    for (const auto& [id, text] : expected) {
        if (id != 0) {
            EXPECT_EQ(id != ID_CMD_VIEW && id != ID_CMD_CHANGE_PASSWORD && id != ID_FILE_RESTORE,
                      m_dlg.MenuAction(id)->isEnabled())
                << id;
        }
    }
}

TEST_F(MainWindowTest, ToolbarLabelsTooltipsAndIcons) {
    const std::vector<std::pair<unsigned, std::string>> expected = {
        {32788, "新建"}, {32789, "打开"}, {32790, "查看"}, {32791, "解包"}, {32792, "增加"},
        {32793, "删除"}, {32794, "签出"}, {32795, "签入"}, {32796, "取消"}, {32797, "帮助"},
    };
    const auto& actions = m_dlg.ToolActions();
    ASSERT_EQ(expected.size(), actions.size());
    const auto buttons = m_dlg.ToolBar().findChildren<QToolButton*>();
    for (std::size_t i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(expected[i].first, actions[i]->data().toUInt());
        EXPECT_EQ(expected[i].second, actions[i]->text().toStdString());
        EXPECT_EQ(expected[i].second, CArcDlg::OnToolTipText(expected[i].first));
        EXPECT_TRUE(actions[i]->isEnabled());
        EXPECT_FALSE(actions[i]->icon().isNull()) << i;
        EXPECT_EQ(Qt::ToolButtonTextUnderIcon, m_dlg.ToolBar().toolButtonStyle());
    }
    EXPECT_EQ("", CArcDlg::OnToolTipText(0));
    EXPECT_EQ(QSize(32, 32), m_dlg.ToolBar().iconSize());
    // Button 2 shows View's own image, not New's.
    const QImage view = actions[2]->icon().pixmap(32, 32).toImage();
    const QImage fresh =
        QIcon(QString::fromStdString(IconResPath(IDI_VIEW))).pixmap(32, 32).toImage();
    const QImage newer = actions[0]->icon().pixmap(32, 32).toImage();
    EXPECT_EQ(fresh, view);
    EXPECT_NE(newer, view);
}

TEST_F(MainWindowTest, ButtonsAskTheWindowForTheirTooltip) {
    m_dlg.show();
    QWidget* button = m_dlg.ToolBar().widgetForAction(m_dlg.ToolActions()[5]);
    ASSERT_NE(nullptr, button);
    QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), button->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(button, &help);
    EXPECT_EQ("删除", QToolTip::text().toStdString());
    QToolTip::hideText();
    m_dlg.hide();
}

TEST_F(MainWindowTest, ListProgressAndLayout) {
    CSortListCtrl& list = m_dlg.List();
    ASSERT_EQ(4, list.GetColumnCount());
    const char* names[] = {"Name", "Size", "Type", "Modify time"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(names[i], list.headerItem()->text(i).toStdString());
    EXPECT_EQ(0, m_dlg.Progress().value());
    EXPECT_EQ(0, m_dlg.Progress().minimum());
    EXPECT_EQ(100, m_dlg.Progress().maximum());
    EXPECT_EQ(nullptr, m_dlg.CurrentNode());
    // A main window of its own: resizable, with minimise and maximise boxes, not modal.
    EXPECT_NE(m_dlg.minimumSize(), m_dlg.maximumSize());
    EXPECT_TRUE(m_dlg.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(m_dlg.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(Qt::Window, m_dlg.windowType());
    EXPECT_EQ("Tessor", m_dlg.windowTitle().toStdString());
    // The list and the bar keep the template's proportions (306x163 and 105x6 units).
    const double listRatio = double(list.width()) / list.height();
    EXPECT_NEAR(306.0 / 4 / (163.0 / 8),
                listRatio * m_dlg.fontMetrics().height() /
                    ((m_dlg.fontMetrics().horizontalAdvance(
                          QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                          26 +
                      1) /
                     2),
                0.1);
    EXPECT_GT(m_dlg.Progress().geometry().left(), list.geometry().center().x());
    EXPECT_GE(m_dlg.Progress().geometry().top(), list.geometry().bottom());
}

TEST_F(MainWindowTest, ChineseTextsUseTheCjkSongFace) {
    const QFontInfo info(m_dlg.font());
    EXPECT_EQ("Noto Serif CJK SC", info.family().toStdString());
    const QFontMetrics metrics(m_dlg.font());
    for (const char* text : {"新建", "打开", "查看", "解包", "增加", "删除", "签出", "签入", "取消",
                             "帮助", "文件", "命令", "收藏", "关于", "修改密码"})
        EXPECT_TRUE(metrics.inFont(QString::fromUtf8(text).at(0))) << text;
}

TEST_F(MainWindowTest, EnterAndEscapeNeverEndTheWindowTheCloseBoxAndExitDo) {
    bool stayed = true;
    const int result = RunModal([this, &stayed] {
        // Real key presses, in the list and on the window.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(&m_dlg.List(), key);
            stayed = stayed && m_dlg.isVisible();
            QTest::keyClick(&m_dlg, key);
            stayed = stayed && m_dlg.isVisible();
        }
        m_dlg.close();
    });
    EXPECT_TRUE(stayed);
    EXPECT_EQ(QDialog::Rejected, result);
    EXPECT_FALSE(m_dlg.isVisible());
    RunModal([this] { m_dlg.MenuAction(ID_FILE_EXIT)->trigger(); });
    EXPECT_FALSE(m_dlg.isVisible());
}

TEST_F(MainWindowTest, ListBarAndStatusLineFollowTheWindowsSize) {
    m_dlg.show();
    CSortListCtrl& list = m_dlg.List();
    const QSize first = m_dlg.size();
    const int listWidth = list.width();
    m_dlg.resize(first.width() + 300, first.height() + 200);
    QApplication::processEvents();
    EXPECT_EQ(listWidth + 300, list.width());
    // The bar, the stop button and the status line stay under the list, at the bottom.
    EXPECT_GE(m_dlg.Progress().geometry().top(), list.geometry().bottom());
    EXPECT_LE(m_dlg.StopButton().geometry().bottom(), m_dlg.height());
    EXPECT_GT(m_dlg.StopButton().geometry().right(), m_dlg.width() - 30);
    EXPECT_LT(m_dlg.StatusLine().geometry().right(), m_dlg.Progress().geometry().left());
    // The last column takes the rest of the list's width.
    QHeaderView& header = list.Header();
    EXPECT_GE(header.sectionPosition(3) + header.sectionSize(3), list.viewport()->width() - 1);
    // As small as the window may be made, the list still shows rows.
    m_dlg.resize(10, 10);
    QApplication::processEvents();
    EXPECT_EQ(m_dlg.minimumSize(), m_dlg.size());
    EXPECT_GT(list.height(), 3 * list.fontMetrics().height());
    m_dlg.hide();
}

TEST_F(MainWindowTest, WidthsDraggedAreKeptForTheNextWindow) {
    m_dlg.show();
    m_dlg.List().Header().resizeSection(0, 157);
    // Saved once the dragging pauses.
    QTest::qWait(600);
    CSortListCtrl next;
    next.SetColumns("Name,120;Size,90;Type,90;Modify time,90");
    next.RestoreColumnWidths();
    EXPECT_EQ(157, next.Header().sectionSize(0));
    m_dlg.hide();
}

TEST_F(MainWindowTest, InertItemsDoNothing) {
    // No platform call is expected: any would fail the test.
    for (unsigned id :
         {ID_TB_HELP, ID_FILE_SELECTALL, ID_FAV_ADD, ID_HELP_HOMEPAGE, ID_CMD_CHANGE_PASSWORD}) {
        m_dlg.show();
        if (QAction* item = m_dlg.MenuAction(id))
            item->trigger();
        else
            m_dlg.ToolActions().back()->trigger();
        QApplication::processEvents();
        EXPECT_TRUE(m_dlg.isVisible()) << id;
        EXPECT_EQ(nullptr, QApplication::activeModalWidget()) << id;
    }
    EXPECT_FALSE(m_dlg.OnCommand(ID_TB_HELP));
    EXPECT_TRUE(m_dlg.OnCommand(ID_FAV_ADD));        // with no archive open, nothing to add
    EXPECT_TRUE(m_dlg.OnCommand(ID_FILE_SELECTALL)); // selects the (no) rows, asks nothing
    EXPECT_TRUE(m_platform.Calls().empty());
    m_dlg.hide();
}

TEST_F(MainWindowTest, AboutBoxFromItsMenuItem) {
    std::string title;
    std::vector<std::string> texts;
    QTimer::singleShot(0, &m_dlg, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(nullptr, box);
        title = box->windowTitle().toStdString();
        for (QLabel* label : box->findChildren<QLabel*>())
            texts.push_back(label->text().toStdString());
        QPushButton* ok = box->findChild<QPushButton*>();
        ASSERT_NE(nullptr, ok);
        texts.push_back(ok->text().toStdString());
        ok->click();
    });
    m_dlg.MenuAction(ID_HELP_ABOUT)->trigger();
    EXPECT_EQ("关于 Tessor", title);
    ASSERT_GE(texts.size(), 3u);
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "Tessor 1.0 版"));
    EXPECT_EQ("确定", texts.back());
    EXPECT_EQ(nullptr, QApplication::activeModalWidget());
}

TEST_F(MainWindowTest, HelpTopicsOpenTheBundledPage) {
    const std::string page = m_app.HelpPagePath();
    EXPECT_NE(std::string::npos, page.find("tessor-help.html"));
    // The build tree holds the page where the installed program finds it.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(page))) << page;
    m_platform.ExpectOpenWithAssociated(page);
    m_dlg.MenuAction(ID_HELP)->trigger();
    EXPECT_EQ(1u, m_platform.Calls().size());
}

TEST_F(MainWindowTest, RoutingTableFollowsTheCommandMap) {
    const std::vector<std::pair<unsigned, unsigned>> expected = {
        {32771, 32788}, {32772, 32789}, {32780, 32795}, {32781, 32796}, {32779, 32794},
        {32773, 0},     {32800, 0},     {32774, 0},     {32775, 32790}, {32776, 32791},
        {32777, 32792}, {32778, 32793}, {32787, 0},     {32801, 0},     {32802, 0},
        {32784, 0},     {32785, 0},
    };
    std::vector<std::pair<unsigned, unsigned>> got;
    for (const CArcDlg::CommandRoute& r : CArcDlg::Routes())
        got.emplace_back(r.ids[0], r.ids[1]);
    EXPECT_EQ(expected, got);
    // Every menu and toolbar id is routed, or is one of the inert ones, or is help.
    for (const auto& popup : MainMenuRes()) {
        for (const auto& item : popup.items) {
            if (item.id == 0 || item.id == ID_HELP || item.id == ID_FAV_ADD ||
                item.id == ID_FAV_ORGANIZE || item.id == ID_HELP_HOMEPAGE)
                continue;
            const bool routed = std::any_of(got.begin(), got.end(), [&](const auto& p) {
                return p.first == item.id || p.second == item.id;
            });
            EXPECT_TRUE(routed) << item.id;
        }
    }
}

// An archive with one file of some size, in a folder of its own.
struct SampleArchive {
    SampleArchive() {
        path = dir.filePath(QStringLiteral("a.tzr")).toStdString();
        root.reset(CreateArchive(path.c_str(), "password", CIPHER_AES128));
        content = dir.filePath(QStringLiteral("big.bin")).toStdString();
        std::ofstream(content, std::ios::binary) << std::string(200000, 'x');
    }
    QTemporaryDir dir;
    std::string path;
    std::string content;
    ArcRootPtr root;
};

TEST_F(MainWindowTest, OperationsShowProgressWhileTheWindowStaysLive) {
    SampleArchive sample;
    ASSERT_TRUE(sample.root);
    CArcRoot* root = sample.root.get();
    m_dlg.AdoptArchive(std::move(sample.root));
    m_dlg.show();
    CArcDlg& dlg = m_dlg;
    std::binary_semaphore release(0);
    bool checked = false;
    bool busy = false;
    bool refused = false;
    bool stayed = false;
    bool disabled = false;
    int polls = 0;
    // The window's own thread checks the window while the operation waits on its worker.
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &m_dlg, [&] {
        // Up to ten seconds for the first report to arrive (a hung loop fails, never a slow one).
        if (dlg.Progress().value() != 25 && ++polls < 5000)
            return;
        poll.stop();
        checked = true;
        busy = dlg.IsBusy();
        disabled = !dlg.ToolBar().isEnabled() && !dlg.MenuBar().isEnabled();
        refused = !dlg.OnCommand(ID_FILE_SELECTALL) && !dlg.OnCommand(ID_HELP_ABOUT);
        // Enter, the close box and Escape leave the window open; Escape asks for a stop.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &enter);
        dlg.close();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &escape);
        stayed = dlg.isVisible();
        release.release();
    });
    poll.start();
    bool cancelSeen = false;
    const int result = m_dlg.RunOperation([&] {
        CArcObserver* observer = root->GetObserver();
        if (observer == nullptr)
            return -100;
        const bool first = observer->OnProgress(1, 4);
        release.acquire();
        // After Escape the next report tells the operation to stop.
        cancelSeen = first && !observer->OnProgress(4, 4);
        return 7;
    });
    EXPECT_EQ(7, result);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(busy);
    EXPECT_TRUE(disabled);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(cancelSeen);
    EXPECT_FALSE(m_dlg.IsBusy());
    EXPECT_EQ(0, m_dlg.Progress().value());
    EXPECT_EQ(nullptr, root->GetObserver());
    EXPECT_TRUE(m_dlg.ToolBar().isEnabled());
    EXPECT_TRUE(m_dlg.OnCommand(ID_FILE_SELECTALL));
    // A late report after the end leaves the bar at rest.
    QApplication::processEvents();
    EXPECT_EQ(0, m_dlg.Progress().value());
    m_dlg.hide();
}

TEST_F(MainWindowTest, EngineContentMovesReportToTheBar) {
    SampleArchive sample;
    ASSERT_TRUE(sample.root);
    ASSERT_EQ(AR_OK, sample.root->AddFile(sample.content.c_str())); // the first add: no rewrite
    CArcRoot* root = sample.root.get();
    m_dlg.AdoptArchive(std::move(sample.root));
    std::vector<int> values;
    QObject::connect(&m_dlg.Progress(), &QProgressBar::valueChanged,
                     [&](int v) { values.push_back(v); });
    const std::string second = sample.dir.filePath(QStringLiteral("second.bin")).toStdString();
    std::ofstream(second, std::ios::binary) << std::string(300000, 'y');
    const int rc = m_dlg.RunOperation([&] { return root->AddFile(second.c_str()); });
    EXPECT_EQ(AR_OK, rc);
    EXPECT_EQ(2, root->GetFileCount());
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(0, values.back());
    // The operation's own reports reached the bar: something above 0 that is not the rest.
    EXPECT_TRUE(std::any_of(values.begin(), values.end() - 1, [](int v) { return v > 0; }));
}

} // namespace
