#include "ui/CArcDlg.h"
#include "ui/Language.h"

#include "res/Resource.h"
#include "ui/ArcMessages.h"
#include "ui/CAboutDlg.h"
#include "ui/CSortListCtrl.h"
#include "ui/DialogUnits.h"
#include "ui/Profile.h"
#include "ui/ToolText.h"
#include "ui/platform/CPlatform.h"

#include <string_view>

#include <QAction>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>

namespace {

// The commands that change the archive (or lead to a change, as a check-out does).
bool IsChangingCommand(unsigned id) {
    switch (id) {
    case ID_CMD_ADD:
    case ID_TB_ADD:
    case ID_CMD_DELETE:
    case ID_TB_DELETE:
    case ID_CMD_CHECKOUT:
    case ID_TB_CHECKOUT:
    case ID_CMD_CHECKIN:
    case ID_TB_CHECKIN:
    case ID_CMD_UNDO_CHECKOUT:
    case ID_TB_UNDO_CHECKOUT:
    case ID_CMD_CHANGE_PASSWORD:
    case ID_FILE_RESTORE:
        return true;
    default:
        return false;
    }
}

// A backup of an archive: "*.tzr.bak".
bool IsBackupName(const std::string& path) {
    constexpr std::string_view kSuffix = ".tzr.bak";
    return path.size() > kSuffix.size() &&
           path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

std::string BackupReadOnlyMessage(const std::string& path) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const std::string archive = name.substr(0, name.size() - (sizeof ".bak" - 1));
    return Fill("打开的是备份“%1”，只能查看和解压，不能修改。\n要修改它，请先打开“%"
                "2”，用“文件”菜单的“恢复上一版本”把它恢复。",
                {name, archive});
}

// The main window's template, in dialog units, with a band under the list for the status
// line, the bar and the stop button.
constexpr int kClientWidth = 320;
constexpr int kClientHeight = 214;
constexpr int kToolbarBand = 32;

// Ids and handlers in the order of the window's command map. 32787 (About) opens the about
// box, since this platform has no window menu to hold it.
constexpr CArcDlg::CommandRoute kRoutes[] = {
    {{ID_FILE_NEW, ID_TB_NEW}, &CArcDlg::OnNew},
    {{ID_FILE_OPEN, ID_TB_OPEN}, &CArcDlg::OnOpen},
    {{ID_CMD_CHECKIN, ID_TB_CHECKIN}, &CArcDlg::OnCheckIn},
    {{ID_CMD_UNDO_CHECKOUT, ID_TB_UNDO_CHECKOUT}, &CArcDlg::OnUndoCheckOut},
    {{ID_CMD_CHECKOUT, ID_TB_CHECKOUT}, &CArcDlg::OnCheckOut},
    {{ID_FILE_SELECTALL, 0}, &CArcDlg::OnSelectAll},
    {{ID_CMD_CHANGE_PASSWORD, 0}, &CArcDlg::OnChangePassword},
    {{ID_FILE_EXIT, 0}, &CArcDlg::OnExit},
    {{ID_CMD_VIEW, ID_TB_VIEW}, &CArcDlg::OnView},
    {{ID_CMD_EXTRACT, ID_TB_EXTRACT}, &CArcDlg::OnExtract},
    {{ID_CMD_ADD, ID_TB_ADD}, &CArcDlg::OnAdd},
    {{ID_CMD_DELETE, ID_TB_DELETE}, &CArcDlg::OnDelete},
    {{ID_HELP_ABOUT, 0}, &CArcDlg::OnAbout},
    {{ID_FILE_RELOAD, 0}, &CArcDlg::OnReload},
    {{ID_FILE_RESTORE, 0}, &CArcDlg::OnRestore},
    {{ID_FAV_ADD, 0}, &CArcDlg::OnFavAdd},
    {{ID_FAV_ORGANIZE, 0}, &CArcDlg::OnFavOrganize},
};

// The keys of the menu items, shown in the menus: the desktop's standard key where there is
// one, else a key of its own.
struct MenuKey {
    unsigned id;
    QKeySequence::StandardKey standard;
    QKeyCombination own;
};
constexpr MenuKey kMenuKeys[] = {
    {ID_FILE_NEW, QKeySequence::New, {}},
    {ID_FILE_OPEN, QKeySequence::Open, {}},
    {ID_FILE_SELECTALL, QKeySequence::SelectAll, {}},
    {ID_FILE_EXIT, QKeySequence::UnknownKey, Qt::CTRL | Qt::Key_Q},
    {ID_CMD_DELETE, QKeySequence::UnknownKey, QKeyCombination(Qt::Key_Delete)},
    {ID_HELP, QKeySequence::UnknownKey, QKeyCombination(Qt::Key_F1)},
    {ID_FILE_RELOAD, QKeySequence::UnknownKey, QKeyCombination(Qt::Key_F5)},
};

constexpr const char* kCommandIdProperty = "commandId";

} // namespace

std::span<const CArcDlg::CommandRoute> CArcDlg::Routes() {
    return kRoutes;
}

// A top-level window of its own: on task bars, minimisable, maximisable and resizable.
CArcDlg::CArcDlg(CPlatform& platform, UnhandledCommand unhandled, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint),
      m_platform(platform), m_unhandled(std::move(unhandled)), m_progress(new QProgressBar(this)),
      m_icon(QString::fromStdString(IconResPath(IDI_EXTRACT))), m_runner(*m_progress) {
    setFont(DialogFont("宋体", 9));
    setWindowTitle(QStringLiteral("Tessor"));
    setWindowIcon(m_icon);
    m_list = new CSortListCtrl(this);
    OnInitDialog();
}

// The archive goes with the window: closed, its key wiped, once the old backup is freed.
CArcDlg::~CArcDlg() {
    m_releaser.Wait();
    CloseArchive(false);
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
        QMenu* menu = m_menuBar->addMenu(TrText(popup.text));
        if (m_fileMenu == nullptr)
            m_fileMenu = menu;
        for (const MenuItemRes& item : popup.items)
            if (item.id == ID_FAV_ADD)
                m_favMenu = menu;
        for (const MenuItemRes& item : popup.items) {
            if (item.id == 0) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(TrText(item.text));
            const unsigned id = item.id;
            action->setData(id);
            m_menuActions[id] = action;
            connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
            // Reading the archive anew follows Open.
            if (id == ID_FILE_OPEN) {
                QAction* reload = menu->addAction(TrText("重新读取(&R)"));
                reload->setData(ID_FILE_RELOAD);
                m_menuActions[ID_FILE_RELOAD] = reload;
                connect(reload, &QAction::triggered, this, [this] { OnCommand(ID_FILE_RELOAD); });
                QAction* restore = menu->addAction(TrText("恢复上一版本(&B)…"));
                restore->setData(ID_FILE_RESTORE);
                m_menuActions[ID_FILE_RESTORE] = restore;
                connect(restore, &QAction::triggered, this, [this] { OnCommand(ID_FILE_RESTORE); });
            }
        }
    }
    for (const MenuKey& key : kMenuKeys) {
        if (QAction* action = MenuAction(key.id)) {
            action->setShortcut(key.standard == QKeySequence::UnknownKey
                                    ? QKeySequence(key.own)
                                    : QKeySequence(key.standard));
            action->setShortcutContext(Qt::WindowShortcut);
        }
    }
    const int menuHeight = m_menuBar->sizeHint().height();
    const int clientWidth = du.X(kClientWidth);
    m_menuBar->setGeometry(0, 0, clientWidth, menuHeight);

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
        const std::string label = ButtonLabel(Tr(LoadResString(id), "toolbar"));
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
    // Enter in the list views the selected row; files and folders dropped on it are added.
    m_list->installEventFilter(this);
    m_list->setAcceptDrops(true);
    m_list->viewport()->setAcceptDrops(true);
    m_list->viewport()->installEventFilter(this);
    m_list->SetColumns("Name,120;Size,90;Type,90;Modify time,90");
    m_list->RestoreColumnWidths();
    m_list->KeepColumnWidths();
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this] { OnRclickList(); });
    m_list->SetDblClkHandler([this] {
        if (!IsBusy())
            OnDblclkList();
    });

    // Under the list: how the last operation ended, the bar, and the button that stops one.
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setGeometry(du.Rect(7, 198, 150, 12).translated(0, menuHeight));
    m_status->setTextFormat(Qt::PlainText);
    m_progress->setGeometry(du.Rect(160, 201, 110, 6).translated(0, menuHeight));
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_progress->setValue(COperationRunner::RESTING_POSITION);
    m_stop = new QPushButton(TrText("停止"), this);
    m_stop->setObjectName(QStringLiteral("stop"));
    m_stop->setGeometry(du.Rect(273, 197, 40, 14).translated(0, menuHeight));
    // The time column takes what the list's width leaves, so the whole time text shows.
    m_list->header()->setStretchLastSection(true);
    m_stop->setEnabled(false);
    m_stop->setAutoDefault(false);
    m_stop->setFocusPolicy(Qt::NoFocus);
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (IsBusy())
            m_runner.RequestCancel();
    });

    if (QAction* view = MenuAction(ID_CMD_VIEW))
        view->setEnabled(false);

    // The first size is the template's, or the screen's free area where that is smaller; the
    // window can be made as small as a few rows of the list.
    QSize first(clientWidth, menuHeight + du.Y(kClientHeight));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize free = screen->availableGeometry().size();
        // Room for the frame the window manager adds.
        first = first.boundedTo(QSize(free.width() - 16, free.height() - 48));
    }
    setMinimumSize(du.X(160), menuHeight + du.Y(kToolbarBand + 40 + 20));
    resize(first.expandedTo(minimumSize()));
    LayOut();
    UpdateTitle();
    UpdateArchiveItems();
    UpdateRecentMenu();
    UpdateFavouritesMenu();
}

void CArcDlg::UpdateFavouritesMenu() {
    for (QAction* action : m_favActions) {
        m_favMenu->removeAction(action);
        action->deleteLater();
    }
    m_favActions.clear();
    if (m_favMenu == nullptr)
        return;
    const std::vector<Favourite> favourites = Favourites();
    if (favourites.empty())
        return;
    m_favActions.push_back(m_favMenu->addSeparator());
    for (const Favourite& f : favourites) {
        QAction* action = m_favMenu->addAction(QString::fromStdString(f.name));
        connect(action, &QAction::triggered, this, [this, f] {
            if (!IsBusy())
                OnFavourite(f);
        });
        m_favActions.push_back(action);
    }
}

void CArcDlg::UpdateRecentMenu() {
    for (QAction* action : m_recentActions) {
        m_fileMenu->removeAction(action);
        action->deleteLater();
    }
    m_recentActions.clear();
    const std::vector<std::string> recent = RecentArchives();
    QAction* exit = MenuAction(ID_FILE_EXIT);
    if (recent.empty() || m_fileMenu == nullptr || exit == nullptr)
        return;
    // Above 退出, after a separator: "&1 name  (folder)".
    for (std::size_t i = 0; i < recent.size(); ++i) {
        const std::string& path = recent[i];
        const QString shown =
            QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
        auto* action = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(shown), m_fileMenu);
        connect(action, &QAction::triggered, this, [this, path] {
            if (!IsBusy())
                OnRecent(path);
        });
        m_fileMenu->insertAction(exit, action);
        m_recentActions.push_back(action);
    }
    QAction* separator = new QAction(m_fileMenu);
    separator->setSeparator(true);
    m_fileMenu->insertAction(exit, separator);
    m_recentActions.push_back(separator);
}
void CArcDlg::LayOut() {
    const CDialogUnits du(font());
    const int menuHeight = m_menuBar->sizeHint().height();
    const int w = width();
    const int h = height();
    m_menuBar->setGeometry(0, 0, w, menuHeight);
    m_wndToolBar->setGeometry(0, menuHeight, w, du.Y(kToolbarBand));
    // The band under the list: the status line at the left, the bar and the stop button at the
    // right, as in the template.
    const int band = du.Y(kClientHeight - 195);
    const int margin = du.X(7);
    const int listTop = menuHeight + du.Y(32);
    m_list->setGeometry(margin, listTop, std::max(1, w - 2 * margin),
                        std::max(1, h - band - listTop));
    const int bandTop = h - band;
    const int stopWidth = du.X(40);
    m_stop->setGeometry(w - margin - stopWidth, bandTop + du.Y(2), stopWidth, du.Y(14));
    const int barWidth = std::min(du.X(110), std::max(du.X(30), w / 3));
    const int barLeft = m_stop->geometry().left() - du.X(3) - barWidth;
    m_progress->setGeometry(barLeft, bandTop + du.Y(6), barWidth, du.Y(6));
    m_status->setGeometry(margin, bandTop + du.Y(3), std::max(1, barLeft - margin - du.X(3)),
                          du.Y(12));
}

void CArcDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayOut();
}

void CArcDlg::UpdateTitle() {
    QString title = QStringLiteral("Tessor");
    if (m_archive) {
        const std::string path = m_archive->GetPath();
        const std::string name = path.substr(path.find_last_of('/') + 1);
        std::string folder = "/";
        if (m_pCurNode != nullptr) {
            for (const std::string& part : FolderPathOf(*m_pCurNode))
                folder += part + "/";
            if (folder.size() > 1)
                folder.pop_back();
        }
        title = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
                QStringLiteral(" — ") +
                QString::fromUtf8(folder.data(), static_cast<qsizetype>(folder.size())) +
                QStringLiteral(" — Tessor");
    }
    setWindowTitle(title);
}

void CArcDlg::UpdateArchiveItems() {
    for (unsigned id : {ID_CMD_CHANGE_PASSWORD, ID_FILE_RESTORE})
        if (QAction* action = MenuAction(id))
            action->setEnabled(m_archive != nullptr);
}

bool CArcDlg::RefuseOnBackup() {
    if (!m_bBackupOpen || !m_archive)
        return false;
    Platform().MessageBox(this, BackupReadOnlyMessage(m_archive->GetPath()), MB_OK);
    return true;
}

bool CArcDlg::OnCommand(unsigned id) {
    if (IsBusy())
        return false;
    // A backup is shown read-only: every command that would change it is refused.
    if (IsChangingCommand(id) && RefuseOnBackup())
        return true;
    for (const CommandRoute& route : kRoutes) {
        for (unsigned routed : route.ids) {
            if (routed != 0 && routed == id) {
                (this->*route.handler)();
                return true;
            }
        }
    }
    return m_unhandled ? m_unhandled(id) : false;
}

std::string CArcDlg::OnToolTipText(unsigned id) {
    if (id == 0)
        return {};
    return CutUtf8(ToolTipText(Tr(LoadResString(id), "toolbar")), 79);
}

int CArcDlg::RunOperation(const std::function<int()>& op, CArcObserver* entries) {
    if (IsBusy())
        return AR_BUSY;
    SetBusy(true);
    CArcRoot* root = m_archive.get();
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
    m_stop->setEnabled(busy);
    if (busy)
        m_status->clear();
}

void CArcDlg::SetStatus(const std::string& text) {
    // Fixed texts are translated whole here; built ones come translated.
    m_status->setText(TrText(text));
    m_status->setToolTip(m_status->text());
}

void CArcDlg::AdoptArchive(ArcRootPtr root, CArcNode* current) {
    CloseArchive(false);
    m_archive = std::move(root);
    m_pCurNode = m_archive.get();
    if (m_archive && current != nullptr && current->GetArchive() == m_archive.get())
        m_pCurNode = current;
    m_copies.reset();
    m_bBackupOpen = m_archive && IsBackupName(m_archive->GetPath());
    UpdateTitle();
    UpdateArchiveItems();
}

void CArcDlg::SetCurrentNode(CArcNode* node) {
    if (node == nullptr || !m_archive || node->GetArchive() != m_archive.get())
        return;
    m_pCurNode = node;
}

void CArcDlg::CloseArchive(bool tell) {
    DropViewCopies(tell);
    m_list->DeleteAllRows();
    m_rowEntries.clear();
    m_pCurNode = nullptr;
    m_copies.reset();
    m_archive.reset();
    m_strKeyFile.clear();
    UpdateTitle();
    UpdateArchiveItems();
}

void CArcDlg::AdoptReopened(ArcRootPtr root) {
    std::string keyFile = std::move(m_strKeyFile);
    AdoptArchive(std::move(root));
    if (m_archive)
        m_strKeyFile = std::move(keyFile);
}

void CArcDlg::DropViewCopies(bool tell) {
    // Viewed copies hold plaintext nobody chose to keep: they go, unless they were changed.
    std::vector<std::string> kept;
    for (const auto& [path, written] : m_viewCopies) {
        FileStamp now;
        if (!GetFileStamp(path.c_str(), now))
            continue;
        if (now == written)
            (void)RemoveFile(path.c_str());
        else
            kept.push_back(path);
    }
    m_viewCopies.clear();
    if (tell && !kept.empty())
        Platform().MessageBox(this, KeptViewCopiesMessage(kept), MB_OK | MB_ICONINFORMATION);
}

void CArcDlg::OnSelectAll() {
    m_list->selectAll();
}

void CArcDlg::OnExit() {
    done(QDialog::Rejected);
}

void CArcDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CArcDlg::done(int result) {
    // The window stays while an operation runs.
    if (IsBusy())
        return;
    // Checked-out copies are not left behind without a word.
    if (!m_bEnding) {
        if (!LeaveArchive())
            return;
        m_bEnding = true;
    }
    // The program ends with the window: an old backup still being freed is waited for, and
    // the archive is closed.
    m_releaser.Wait();
    CloseArchive(true);
    QDialog::done(result);
}

// The close box (and anything else that rejects the window) ends it, after done's question.
void CArcDlg::reject() {
    done(QDialog::Rejected);
}

void CArcDlg::showEvent(QShowEvent* event) {
    // A window shown again (a test's) asks again before it ends.
    m_bEnding = false;
    QDialog::showEvent(event);
}

void CArcDlg::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
            // Escape stops a running operation and does nothing else.
            if (IsBusy())
                m_runner.RequestCancel();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter never ends the window; in the list it views the selected row.
            return;
        default:
            break;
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

namespace {

// The local paths a drag carries, as the file system spells them.
std::vector<std::string> DroppedPaths(const QMimeData* data) {
    std::vector<std::string> paths;
    if (data == nullptr || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    return paths;
}

} // namespace

bool CArcDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            // Taken only where it can be added: an archive open, no operation running.
            if (m_pCurNode != nullptr && !IsBusy() && !DroppedPaths(drag->mimeData()).empty()) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const std::vector<std::string> paths = DroppedPaths(drop->mimeData());
            if (m_pCurNode == nullptr || IsBusy() || paths.empty()) {
                drop->ignore();
                return true;
            }
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            // Once the drop has ended: the drag's source waits for it meanwhile.
            QMetaObject::invokeMethod(
                this, [this, paths] { OnDropPaths(paths); }, Qt::QueuedConnection);
            return true;
        }
        default:
            break;
        }
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool plain =
            key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier;
        if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            if (!IsBusy())
                OnView();
            return true;
        }
        // Backspace goes to the parent folder, as the ".." row does.
        if (plain && key->key() == Qt::Key_Backspace) {
            if (!IsBusy() && m_pCurNode != nullptr && m_pCurNode->GetParent() != nullptr) {
                m_pCurNode = m_pCurNode->GetParent();
                RefreshList();
            }
            return true;
        }
    }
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
