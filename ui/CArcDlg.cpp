#include "ui/CArcDlg.h"

#include "res/Resource.h"
#include "ui/CAboutDlg.h"
#include "ui/CArcApp.h"
#include "ui/CSortListCtrl.h"
#include "ui/DialogUnits.h"
#include "ui/ToolText.h"

#include <QAction>
#include <QCloseEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

namespace {

// The main window's template, in dialog units.
constexpr int kClientWidth = 320;
constexpr int kClientHeight = 202;
constexpr int kToolbarBand = 32;

// Ids and handlers in the order of the window's command map. 32787 (About) opens the about
// box, since this platform has no window menu to hold it.
constexpr CArcDlg::CommandRoute kRoutes[] = {
    {{ID_FILE_NEW, ID_TB_NEW}, &CArcDlg::OnNew},
    {{ID_FILE_OPEN, ID_TB_OPEN}, &CArcDlg::OnOpen},
    {{ID_CMD_CHECKIN, ID_TB_CHECKIN}, &CArcDlg::OnCheckIn},
    {{ID_CMD_UNDO_CHECKOUT, ID_TB_UNDO_CHECKOUT}, &CArcDlg::OnUndoCheckOut},
    {{ID_CMD_CHECKOUT, ID_TB_CHECKOUT}, &CArcDlg::OnCheckOut},
    {{ID_FILE_SELECTALL, ID_CMD_CHANGE_PASSWORD}, &CArcDlg::OnNothing},
    {{ID_FILE_EXIT, 0}, &CArcDlg::OnExit},
    {{ID_CMD_VIEW, ID_TB_VIEW}, &CArcDlg::OnView},
    {{ID_CMD_EXTRACT, ID_TB_EXTRACT}, &CArcDlg::OnExtract},
    {{ID_CMD_ADD, ID_TB_ADD}, &CArcDlg::OnAdd},
    {{ID_CMD_DELETE, ID_TB_DELETE}, &CArcDlg::OnDelete},
    {{ID_HELP_ABOUT, 0}, &CArcDlg::OnAbout},
};

constexpr const char* kCommandIdProperty = "commandId";

} // namespace

std::span<const CArcDlg::CommandRoute> CArcDlg::Routes() {
    return kRoutes;
}

CArcDlg::CArcDlg(CArcApp& app, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_app(app), m_progress(new QProgressBar(this)),
      m_hIcon(QString::fromStdString(IconResPath(IDI_EXTRACT))), m_runner(*m_progress) {
    setFont(DialogFont("宋体", 9));
    setWindowTitle(QStringLiteral("Tessor"));
    setWindowIcon(m_hIcon);
    m_list = new CSortListCtrl(this);
    OnInitDialog();
}

CArcDlg::~CArcDlg() = default;

CPlatform& CArcDlg::Platform() {
    return m_app.Platform();
}

QAction* CArcDlg::MenuAction(unsigned id) const {
    const auto it = m_menuActions.find(id);
    return it == m_menuActions.end() ? nullptr : it->second;
}

void CArcDlg::OnInitDialog() {
    const CDialogUnits du(font());

    // Menu 129 along the top; the template's client area lies below it.
    m_menuBar = new QMenuBar(this);
    for (const MenuPopupRes& popup : MainMenuRes()) {
        QMenu* menu = m_menuBar->addMenu(QString::fromUtf8(popup.text));
        for (const MenuItemRes& item : popup.items) {
            if (item.id == 0) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromUtf8(item.text));
            const unsigned id = item.id;
            action->setData(id);
            m_menuActions[id] = action;
            connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        }
    }
    const int menuHeight = m_menuBar->sizeHint().height();
    const int clientWidth = du.X(kClientWidth);
    m_menuBar->setGeometry(0, 0, clientWidth, menuHeight);
    setFixedSize(clientWidth, menuHeight + du.Y(kClientHeight));

    // The toolbar in the band above the list: ten 32x32 icons with their labels under them.
    m_wndToolBar = new QToolBar(this);
    m_wndToolBar->setMovable(false);
    m_wndToolBar->setFloatable(false);
    m_wndToolBar->setIconSize(QSize(32, 32));
    m_wndToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_wndToolBar->setGeometry(0, menuHeight, clientWidth, du.Y(kToolbarBand));
    for (unsigned icon : ToolbarImageOrder())
        m_imageList.emplace_back(QString::fromStdString(IconResPath(icon)));
    const auto buttons = ToolbarRes();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const unsigned id = buttons[i].command;
        // Button 2 keeps its own image (View's).
        QAction* action = m_wndToolBar->addAction(m_imageList[i], QString());
        action->setData(id);
        const std::string label = ButtonLabel(LoadResString(id));
        if (!label.empty())
            action->setText(QString::fromStdString(label));
        const std::string tip = OnToolTipText(id);
        if (!tip.empty())
            action->setToolTip(QString::fromStdString(tip));
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        m_toolActions.push_back(action);
        if (QWidget* button = m_wndToolBar->widgetForAction(action)) {
            button->setProperty(kCommandIdProperty, id);
            button->installEventFilter(this);
        }
    }

    m_list->setGeometry(du.Rect(7, 32, 306, 163).translated(0, menuHeight));
    m_list->SetColumns("Name,120;Size,90;Type,90;Modify time,90");
    m_list->RestoreColumnWidths();
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this] { OnRclickList(); });
    m_list->SetDblClkHandler([this] {
        if (!IsBusy())
            OnDblclkList();
    });

    m_progress->setGeometry(du.Rect(208, 195, 105, 6).translated(0, menuHeight));
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_progress->setValue(COperationRunner::RESTING_POSITION);

    if (QAction* view = MenuAction(ID_CMD_VIEW))
        view->setEnabled(false);
}

bool CArcDlg::OnCommand(unsigned id) {
    if (IsBusy())
        return false;
    for (const CommandRoute& route : kRoutes) {
        for (unsigned routed : route.ids) {
            if (routed != 0 && routed == id) {
                (this->*route.handler)();
                return true;
            }
        }
    }
    return m_app.OnCommand(id);
}

std::string CArcDlg::OnToolTipText(unsigned id) {
    if (id == 0)
        return {};
    return CutUtf8(ToolTipText(LoadResString(id)), 79);
}

int CArcDlg::RunOperation(const std::function<int()>& op, CArcObserver* entries) {
    if (IsBusy())
        return COperationRunner::RUNNER_BUSY;
    SetBusy(true);
    CArcRoot* root = m_pCurNode != nullptr ? m_pCurNode->GetArchive() : nullptr;
    const int result = m_runner.Run(root, op, entries);
    // The archive and its backup are complete by now; only the freeing of the old backup is
    // left, and the window need not wait for it.
    if (root != nullptr)
        m_releaser.Post(root->TakeBackupRelease());
    SetBusy(false);
    return result;
}

void CArcDlg::SetBusy(bool busy) {
    m_menuBar->setEnabled(!busy);
    m_wndToolBar->setEnabled(!busy);
    m_list->setEnabled(!busy);
}

void CArcDlg::OnNothing() {}

void CArcDlg::OnExit() {
    m_releaser.Wait();
    QDialog::done(QDialog::Rejected);
}

void CArcDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CArcDlg::done(int result) {
    // The window stays while an operation runs.
    if (IsBusy())
        return;
    // The program ends with the window: an old backup still being freed is waited for.
    m_releaser.Wait();
    QDialog::done(result);
}

void CArcDlg::reject() {
    if (IsBusy()) {
        // Escape during an operation asks it to stop.
        m_runner.RequestCancel();
        return;
    }
    QDialog::reject();
}

void CArcDlg::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (!IsBusy())
                accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void CArcDlg::closeEvent(QCloseEvent* event) {
    if (IsBusy()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool CArcDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip && watched->property(kCommandIdProperty).isValid()) {
        const std::string tip = OnToolTipText(watched->property(kCommandIdProperty).toUInt());
        if (tip.empty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                               QString::fromStdString(tip), static_cast<QWidget*>(watched));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
