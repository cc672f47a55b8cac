#pragma once
#include "ui/CBackupReleaser.h"
#include "ui/COperationRunner.h"

#include <QDialog>
#include <QIcon>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

class CArcApp;
class CArcObserver;
enum class ArcAction;
enum class EntryOp;
struct ArcOutcome;
class CArcNode;
class CPlatform;
class CSortListCtrl;
class QAction;
class QMenuBar;
class QProgressBar;
class QToolBar;

// The main window: menu, toolbar, the entry list and the progress bar, laid out from the
// window's template in dialog units. Every command from the menu, the toolbar and the list
// arrives at OnCommand and is routed by one table.
class CArcDlg final : public QDialog {
public:
    explicit CArcDlg(CArcApp& app, QWidget* parent = nullptr);
    ~CArcDlg() override;

    // One entry of the routing table: the command ids (0 ends the list) and their handler.
    struct CommandRoute {
        unsigned ids[2];
        void (CArcDlg::*handler)();
    };
    // The routing table, in the order in which commands are looked up.
    static std::span<const CommandRoute> Routes();

    // Routes a command: the first table entry holding the id runs; an id the table does not
    // hold goes on to the application. Refused (false) while an operation runs. True when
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
    // Frees old backups after the operations; the window waits for it only when it ends.
    CBackupReleaser& BackupReleaser() { return m_releaser; }
    // Makes node (the root or one of its folders, or none) the current node.
    void SetCurrentNode(CArcNode* node) { m_pCurNode = node; }
    CPlatform& Platform();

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
    void OnNothing();
    void OnAbout();
    void OnDblclkList();
    void OnRclickList();

    // Rebuilds the list from the current node.
    void RefreshList();
    // Open from its password dialog on, for an archive already chosen (the command line's).
    void OpenArchiveAt(const std::string& path);

    void done(int result) override;
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    void CloseArchive();
    // The private folder for copies; false (after its message) when it cannot be used.
    bool PrepareCopyFolder(std::string& folder);
    void RunEntryCommand(EntryOp op, ArcAction action);
    void ShowFailure(ArcAction action, const ArcOutcome& outcome);
    void SetBusy(bool busy);

    CArcApp& m_app;
    QProgressBar* m_progress = nullptr;
    CSortListCtrl* m_list = nullptr;
    QIcon m_hIcon;
    QToolBar* m_wndToolBar = nullptr;
    std::vector<QIcon> m_imageList;
    CArcNode* m_pCurNode = nullptr;

    QMenuBar* m_menuBar = nullptr;
    std::map<unsigned, QAction*> m_menuActions;
    std::vector<QAction*> m_toolActions;
    COperationRunner m_runner;
    CBackupReleaser m_releaser;
};
