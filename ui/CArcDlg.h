#pragma once
#include "engine/Archive.h"
#include "ui/CBackupReleaser.h"
#include "ui/COperationRunner.h"
#include "ui/CopyStore.h"
#include "ui/Profile.h"

#include <QDialog>
#include <QIcon>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CArcObserver;
enum class ArcAction;
enum class EntryOp;
struct ArcOutcome;
struct EntryRow;
class CArcNode;
class CPlatform;
class CSortListCtrl;
class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QToolBar;

// The main window: menu, toolbar, the entry list and the progress bar, laid out from the
// window's template in dialog units. Every command from the menu, the toolbar and the list
// arrives at OnCommand and is routed by one table.
class CArcDlg final : public QDialog {
public:
    // What the window cannot handle itself goes to unhandled (the application's help); true
    // when that handled it.
    using UnhandledCommand = std::function<bool(unsigned id)>;
    explicit CArcDlg(CPlatform& platform, UnhandledCommand unhandled = nullptr,
                     QWidget* parent = nullptr);
    ~CArcDlg() override;

    // One entry of the routing table: the command ids (0 ends the list) and their handler.
    struct CommandRoute {
        unsigned ids[2];
        void (CArcDlg::*handler)();
    };
    // The routing table, in the order in which commands are looked up.
    static std::span<const CommandRoute> Routes();

    // Routes a command: the first table entry holding the id runs; an id the table does not
    // hold goes on to the unhandled handler. Refused (false) while an operation runs. True when
    // something handled it.
    bool OnCommand(unsigned id);

    // The tooltip of a toolbar button with this command id: the string's text after its first
    // "\n", at most 79 bytes; empty for id 0.
    static std::string OnToolTipText(unsigned id);

    // Runs an operation that moves content on the open archive (see COperationRunner): the
    // window keeps painting, shows its progress and accepts no command until it ends.
    // Entries that could not be written are told to entries, when given. The old backup that a
    // rewrite of it replaced is then freed on the releaser's worker (see BackupReleaser).
    int RunOperation(const std::function<int()>& op, CArcObserver* entries = nullptr);
    bool IsBusy() const { return m_runner.IsBusy(); }
    // True once Escape asked the running operation to stop.
    bool IsCancelRequested() const { return m_runner.IsCancelRequested(); }

    CSortListCtrl& List() { return *m_list; }
    QProgressBar& Progress() { return *m_progress; }
    QToolBar& ToolBar() { return *m_wndToolBar; }
    QMenuBar& MenuBar() { return *m_menuBar; }
    // The menu item of menu 129 with this id, or none.
    QAction* MenuAction(unsigned id) const;
    // The toolbar button actions, in button order.
    const std::vector<QAction*>& ToolActions() const { return m_toolActions; }
    CArcNode* CurrentNode() const { return m_pCurNode; }
    // The open archive, which the window owns: closed (its key wiped) when the window ends or
    // another archive takes its place.
    CArcRoot* Archive() const { return m_archive.get(); }
    // Frees old backups after the operations; the window waits for it only when it ends.
    CBackupReleaser& BackupReleaser() { return m_releaser; }
    // Makes root the open archive, closing the one before, with current (root when none) as
    // the current node.
    void AdoptArchive(ArcRootPtr root, CArcNode* current = nullptr);
    // Makes node, the root or one of its folders, the current node; a node of no archive the
    // window owns is refused.
    void SetCurrentNode(CArcNode* node);
    CPlatform& Platform() { return m_platform; }
    // The line under the list that tells how the last operation ended.
    QLabel& StatusLine() { return *m_status; }
    // The button beside the bar that stops a running operation, as Escape does.
    QPushButton& StopButton() { return *m_stop; }
    // The store of the open archive's copies (check-out and View); none while no archive is
    // open or the private folder cannot be used.
    const CCopyStore* CopyStore() const { return m_copies.get(); }

    // Command handlers. Those of the browsing and editing commands live in CArcDlgCommands.cpp.
    void OnNew();
    void OnOpen();
    void OnView();
    void OnExit();
    void OnExtract();
    void OnAdd();
    void OnDelete();
    void OnCheckOut();
    void OnCheckIn();
    void OnUndoCheckOut();
    void OnSelectAll();
    // Opens an archive of the 文件 menu's list of those last opened; one that is gone is
    // dropped from it with a message.
    void OnRecent(const std::string& path);
    // 加入收藏: the open archive and the folder shown become a favourite.
    void OnFavAdd();
    // 整理收藏: the favourites in a dialog, to open, rename or remove.
    void OnFavOrganize();
    // Opens a favourite's archive (unless open already) and walks to its folder.
    void OnFavourite(const Favourite& favourite);
    // The 收藏 menu's items of the favourites.
    const std::vector<QAction*>& FavouriteActions() const { return m_favActions; }
    // The 文件 menu's items of the archives last opened.
    const std::vector<QAction*>& RecentActions() const { return m_recentActions; }
    // Adds disk files and folders dropped on the list to the folder shown, in one rewrite.
    void OnDropPaths(const std::vector<std::string>& paths);
    // Reads the archive anew from its file (after another program changed it), keeping the
    // folder shown where it still exists and the check-outs of the record.
    void OnReload();
    // Makes the backup the archive and the archive the backup, after a question naming the
    // backup's time, and opens the archive anew (asking its password when it differs).
    void OnRestore();
    // 修改密码: the current password and the new one twice, then the archive written anew under
    // the new one in one rewrite; it stays open under it. The backup, which still opens with
    // the old password, is removed when the user says so.
    void OnChangePassword();
    // True while the archive open is a backup (*.tzr.bak): it is shown read-only.
    bool IsBackupOpen() const { return m_bBackupOpen; }
    void OnAbout();
    void OnDblclkList();
    void OnRclickList();

    // Rebuilds the list from the current node in the order of the sorted column, the rows of
    // the entries selected before selected again.
    void RefreshList();
    // The entry of a list row: a folder, a file, or neither (the parent row).
    struct RowEntry {
        CArcFolder* folder = nullptr;
        CArcItem* file = nullptr;
        bool isParent = false;
    };
    RowEntry EntryOfRow(int row) const;
    // Asks before the open archive is left when entries are checked out (see LeaveArchive) and
    // closes it; false when the user chose to stay.
    bool CloseArchiveAsked();
    // Open from its password dialog on, for an archive already chosen (the command line's).
    // keyFile is offered in the dialog at first, for an archive with key-file slots.
    void OpenArchiveAt(const std::string& path, const std::string& keyFile = {});
    // The key file the open archive was opened with (empty: none). Kept for this session
    // alone, never in the profile: 修改密码 and opening anew after a restore need it.
    const std::string& KeyFile() const { return m_strKeyFile; }

    void done(int result) override;
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    // Places the controls for the window's size: the list takes what the bars leave.
    void LayOut();
    // "archive — /folder — Tessor", or the program's name alone.
    void UpdateTitle();
    // The items that need an open archive and do nothing without one are enabled only with one.
    void UpdateArchiveItems();
    // Rebuilds the 文件 menu's items of the archives last opened.
    void UpdateRecentMenu();
    void UpdateFavouritesMenu();
    // Walks from the root to the folder at path ("/A/B"), as far as it exists.
    void WalkTo(const std::string& folder);
    // Closes the archive; with tell, viewed copies that were changed (and kept) are named.
    void CloseArchive(bool tell = false);
    // AdoptArchive for a root read anew from the file of the open archive: its key file stays.
    void AdoptReopened(ArcRootPtr root);
    // Removes the copies View wrote that are unchanged; changed ones are kept (and named).
    void DropViewCopies(bool tell);
    // Before an archive with checked-out entries is left: check them all in and go on, leave
    // the copies (recorded for the next opening) and go on, or stay. True to go on.
    bool LeaveArchive();
    // After opening: the copies that an earlier session left checked out, as its record lists
    // them; edited ones are offered for check-in, the rest dropped.
    void TakeUpRecordedCopies(bool offer = true);
    // Writes the record of the checked-out entries; a failure is told.
    void SaveCopyRecord();
    // The store of the open archive's copies, made ready; none (after its message) when the
    // private folder cannot be used.
    CCopyStore* PrepareCopyStore();
    // The selected rows' entries, top first; the parent row is left out.
    std::vector<RowEntry> SelectedEntries() const;
    void RunEntryCommand(EntryOp op, ArcAction action);
    void CheckOutEntries(const std::vector<RowEntry>& rows);
    void CheckInEntries(const std::vector<RowEntry>& rows);
    void UndoCheckOutEntries(const std::vector<RowEntry>& rows);
    void ShowFailure(ArcAction action, const ArcOutcome& outcome);
    // How a command ended: stopped (the status line with stopped), failed (the message), or done
    // (the status line with done and where).
    void TellOutcome(ArcAction action, const ArcOutcome& outcome, std::size_t stopped,
                     std::size_t done, std::string_view where = {});
    void SetBusy(bool busy);
    void SetStatus(const std::string& text);

    CPlatform& m_platform;
    UnhandledCommand m_unhandled;
    QProgressBar* m_progress = nullptr;
    CSortListCtrl* m_list = nullptr;
    QIcon m_icon;
    QToolBar* m_wndToolBar = nullptr;
    std::vector<QIcon> m_imageList;
    ArcRootPtr m_archive;
    std::string m_strKeyFile;
    CArcNode* m_pCurNode = nullptr;
    std::unique_ptr<CCopyStore> m_copies;
    // Copies that View wrote in this session, with their stamps: written over only while
    // unchanged.
    std::map<std::string, FileStamp> m_viewCopies;
    // What each row's item data stands for (index + 1; 0: nothing).
    std::vector<RowEntry> m_rowEntries;
    QLabel* m_status = nullptr;
    QPushButton* m_stop = nullptr;
    // Set once the user agreed to end the window; its questions are not asked again.
    bool m_bEnding = false;
    bool m_bBackupOpen = false;
    // While a backup is open: says it cannot be changed and returns true.
    bool RefuseOnBackup();

    QMenuBar* m_menuBar = nullptr;
    QMenu* m_fileMenu = nullptr;
    std::vector<QAction*> m_recentActions;
    QMenu* m_favMenu = nullptr;
    std::vector<QAction*> m_favActions;
    std::map<unsigned, QAction*> m_menuActions;
    std::vector<QAction*> m_toolActions;
    COperationRunner m_runner;
    CBackupReleaser m_releaser;
};
