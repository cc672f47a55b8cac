#include "engine/Archive.h"
#include "res/Resource.h"
#include "ui/ArcMessages.h"
#include "ui/ArcOperations.h"
#include "ui/CArcDlg.h"
#include "ui/CNewArcDlg.h"
#include "ui/CPasswordDlg.h"
#include "ui/CSortListCtrl.h"
#include "ui/ListRows.h"
#include "ui/PrivateFolder.h"
#include "ui/platform/CPlatform.h"

#include <QCursor>
#include <QMenu>
#include <QMetaObject>
#include <filesystem>
#include <mutex>

// The browsing and editing commands. Each runs on the open archive through m_pCurNode; the
// engine's work runs through RunOperation, so the window keeps painting, shows progress and
// takes no other command meanwhile. A failure is shown as one message saying what and why.

namespace {

const FileChooserSpec kArchiveChooser{"加密文档(*.tzr)|*.tzr||", "tzr"};
constexpr const char* kChooserTitle = "please select file:";
constexpr const char* kDefaultExtension = "tzr";

// The selected rows, top first, by the texts of columns 0 and 2.
std::vector<SelectedRow> SelectedRowsOf(CSortListCtrl& list, std::vector<int>* indexes = nullptr) {
    std::vector<SelectedRow> rows;
    for (int row : list.GetSelectedRows()) {
        rows.push_back({list.GetItemText(row, 0), list.GetItemText(row, 2) == ROW_TYPE_DIR});
        if (indexes != nullptr)
            indexes->push_back(row);
    }
    return rows;
}

// Collects the entries that an extraction could not write (told on the worker thread).
class CSkippedEntries final : public CArcObserver {
public:
    void OnEntryFailed(const char* diskPath, int code) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nCount;
        if (m_first.size() < SKIPPED_SHOWN)
            m_first.push_back({diskPath != nullptr ? diskPath : "", code});
    }
    std::size_t Count() const { return m_nCount; }
    const std::vector<SkippedEntry>& First() const { return m_first; }

private:
    std::mutex m_mutex;
    std::size_t m_nCount = 0;
    std::vector<SkippedEntry> m_first;
};

// A failure the window finds itself, before the engine is asked: its code, the disk path it
// concerns and the entry it is about.
ArcOutcome FoundFailure(int code, const std::string& diskPath, const std::string& name) {
    ArcOutcome outcome;
    outcome.code = code;
    outcome.failure.nCode = code;
    outcome.failure.strPath = diskPath;
    outcome.subject = Quoted(name);
    return outcome;
}

} // namespace

void CArcDlg::ShowFailure(ArcAction action, const ArcOutcome& outcome) {
    // A cancelled operation was the user's own choice, and left the archive as it was.
    if (!outcome.Failed() || outcome.code == AR_CANCELLED)
        return;
    Platform().MessageBox(this, FailureMessage(action, outcome.subject, outcome.failure), MB_OK);
}

void CArcDlg::CloseArchive() {
    if (m_pCurNode != nullptr)
        (void)m_pCurNode->Close(true);
    m_pCurNode = nullptr;
}

bool CArcDlg::PrepareCopyFolder(std::string& folder) {
    const std::string temp = Platform().TempFolder();
    int error = 0;
    const PrivateFolderResult result = PreparePrivateFolder(temp, folder, error);
    if (result == PrivateFolderResult::Ok)
        return true;
    Platform().MessageBox(this, PrivateFolderMessage(result, temp, error), MB_OK);
    return false;
}

void CArcDlg::OnNew() {
    if (m_pCurNode != nullptr) {
        if (Platform().MessageBox(this, MSG_CONFIRM_CLOSE, MB_YESNO) != IDYES)
            return;
        m_list->DeleteAllRows();
        CloseArchive();
    }
    std::string chosen;
    if (!Platform().SaveFileName(this, kArchiveChooser, chosen))
        return;
    const std::string path = WithDefaultExtension(chosen, kDefaultExtension);
    // The chooser asked about the name it was given; a name completed here is asked about here.
    if (path != chosen && std::filesystem::exists(std::filesystem::path(path)) &&
        Platform().MessageBox(this, OverwriteQuestion(path), MB_YESNO) != IDYES)
        return;
    CNewArcDlg dlg(Platform());
    if (dlg.DoModal() != IDOK)
        return;
    CArcRoot* root = CreateArchive(path.c_str(), dlg.GetPassword(), dlg.GetCipherType());
    m_pCurNode = root;
    if (root == nullptr) {
        Platform().MessageBox(this, MSG_CREATE_FAILED, MB_OK);
        return;
    }
    // Old backups are freed on a worker after each operation (RunOperation).
    root->SetDeferBackupRelease(true);
}

void CArcDlg::OnOpen() {
    if (m_pCurNode != nullptr) {
        if (Platform().MessageBox(this, MSG_CONFIRM_CLOSE, MB_YESNO) != IDYES)
            return;
        CloseArchive();
    }
    m_list->DeleteAllRows();
    std::string path;
    if (!Platform().OpenFileName(this, kArchiveChooser, path))
        return;
    OpenArchiveAt(path);
}

void CArcDlg::OpenArchiveAt(const std::string& path) {
    CPasswordDlg dlg(Platform());
    if (dlg.DoModal() != IDOK)
        return;
    ArFailure failure;
    m_pCurNode = OpenArchiveWithReason(path.c_str(), dlg.GetPassword(), failure);
    if (m_pCurNode == nullptr) {
        Platform().MessageBox(this, FailureMessage(ArcAction::Open, Quoted(path), failure), MB_OK);
        return;
    }
    RefreshList();
}

void CArcDlg::OnView() {
    if (m_pCurNode == nullptr)
        return;
    const std::vector<int> selected = m_list->GetSelectedRows();
    if (selected.size() != 1) {
        Platform().MessageBox(this, MSG_SELECT_FILE, MB_OK);
        return;
    }
    const std::string name = m_list->GetItemText(selected[0], 0);
    const std::string type = m_list->GetItemText(selected[0], 2);
    CArcNode* parent = m_pCurNode->GetParent();
    // The parent row; at the root an entry of that name is an entry like any other.
    if (name == ROW_PARENT_NAME && parent != nullptr) {
        m_pCurNode = parent;
        RefreshList();
        return;
    }
    if (type == ROW_TYPE_DIR) {
        if (CArcFolder* folder = m_pCurNode->FindFolder(name.c_str())) {
            m_pCurNode = folder;
            RefreshList();
        }
        return;
    }
    CArcItem* file = m_pCurNode->FindFile(name.c_str());
    if (file == nullptr)
        return;
    std::string path;
    if (file->IsCheckedOut()) {
        // The checked-out copy may hold edits: it is opened itself, never extracted over.
        path = file->GetCheckOutPath();
        if (!FileExists(path.c_str())) {
            ShowFailure(ArcAction::View, FoundFailure(AR_COPY_MISSING, path, name));
            return;
        }
    } else {
        std::string folder;
        if (!PrepareCopyFolder(folder))
            return;
        ArcOutcome outcome;
        RunOperation([&] {
            outcome.code = file->Extract(folder.c_str());
            if (outcome.code != AR_OK) {
                outcome.failure =
                    FailureAfter(*m_pCurNode, outcome.code, folder + PATH_SEP_TEXT + name);
                outcome.subject = Quoted(name);
            }
            return outcome.code;
        });
        if (outcome.Failed()) {
            ShowFailure(ArcAction::View, outcome);
            return;
        }
        char joined[DISK_PATH_MAX];
        if (JoinPath(joined, sizeof joined, folder.c_str(), name.c_str()) != AR_OK) {
            ShowFailure(ArcAction::View, FoundFailure(AR_PATH_TOO_LONG, folder, name));
            return;
        }
        path = joined;
    }
    if (!Platform().OpenWithAssociated(path))
        Platform().MessageBox(this, NoProgramMessage(path), MB_OK);
}

void CArcDlg::OnDblclkList() {
    OnView();
}

void CArcDlg::OnRclickList() {
    const QPoint at = QCursor::pos();
    QMenu menu(this);
    for (const MenuPopupRes& popup : PopupMenuRes()) {
        for (const MenuItemRes& item : popup.items) {
            if (item.id == 0) {
                menu.addSeparator();
                continue;
            }
            QAction* action = menu.addAction(QString::fromUtf8(item.text));
            const unsigned id = item.id;
            action->setData(id);
            // Posted, as the menu's items are: the command runs once the menu has closed.
            connect(action, &QAction::triggered, this, [this, id] {
                QMetaObject::invokeMethod(
                    this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
            });
        }
        break; // the first pop-up is the menu
    }
    menu.exec(at);
}

void CArcDlg::RefreshList() {
    m_list->DeleteAllRows();
    if (m_pCurNode == nullptr)
        return;
    for (const ListRow& row : BuildListRows(*m_pCurNode)) {
        const COLORREF bk = row.crBk == ROW_COLOR_RED ? RGB(255, 0, 0) : CLR_DEFAULT_ROW;
        m_list->AddRow(CLR_DEFAULT_ROW, bk, {row.name, row.size, row.type, row.time});
    }
}

void CArcDlg::RunEntryCommand(EntryOp op, ArcAction action) {
    if (m_pCurNode == nullptr)
        return;
    std::string folder;
    if (op == EntryOp::CheckOut && !PrepareCopyFolder(folder))
        return;
    const std::vector<SelectedRow> rows = SelectedRowsOf(*m_list);
    ArcOutcome outcome;
    RunOperation([&] {
        outcome = RunEntryOp(*m_pCurNode, rows, op, folder);
        return outcome.code;
    });
    if (!rows.empty())
        RefreshList();
    ShowFailure(action, outcome);
}

void CArcDlg::OnCheckIn() {
    RunEntryCommand(EntryOp::CheckIn, ArcAction::CheckIn);
}

void CArcDlg::OnUndoCheckOut() {
    RunEntryCommand(EntryOp::UndoCheckOut, ArcAction::UndoCheckOut);
}

void CArcDlg::OnCheckOut() {
    RunEntryCommand(EntryOp::CheckOut, ArcAction::CheckOut);
}

void CArcDlg::OnExtract() {
    if (m_pCurNode == nullptr)
        return;
    std::string folder;
    if (!Platform().BrowseFolder(this, kChooserTitle, false, folder) || folder.empty())
        return;
    CSkippedEntries skipped;
    ArcOutcome outcome;
    RunOperation(
        [&] {
            outcome.code = m_pCurNode->ExtractAll(folder.c_str());
            if (outcome.code != AR_OK) {
                outcome.failure = FailureAfter(*m_pCurNode, outcome.code, folder);
                outcome.subject = Quoted(folder);
            }
            return outcome.code;
        },
        &skipped);
    if (outcome.Failed())
        ShowFailure(ArcAction::Extract, outcome);
    else if (skipped.Count() > 0)
        Platform().MessageBox(this, SkippedMessage(folder, skipped.Count(), skipped.First()),
                              MB_OK);
}

void CArcDlg::OnAdd() {
    if (m_pCurNode == nullptr)
        return;
    std::string path;
    if (!Platform().BrowseFolder(this, kChooserTitle, true, path) || path.empty())
        return;
    ArcOutcome outcome;
    RunOperation([&] {
        outcome = AddDiskPath(*m_pCurNode, path);
        return outcome.code;
    });
    RefreshList();
    ShowFailure(ArcAction::Add, outcome);
}

void CArcDlg::OnDelete() {
    if (m_pCurNode == nullptr)
        return;
    std::vector<int> indexes;
    const std::vector<SelectedRow> rows = SelectedRowsOf(*m_list, &indexes);
    if (rows.empty()) {
        Platform().MessageBox(this, MSG_SELECT_FILE, MB_OK);
        return;
    }
    std::vector<int> removed;
    std::vector<SelectedRow> entries;
    const bool hasParentRow = m_pCurNode->GetParent() != nullptr;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The parent row names no entry of this node.
        if (hasParentRow && rows[i].name == ROW_PARENT_NAME && rows[i].isFolder)
            continue;
        entries.push_back(rows[i]);
        removed.push_back(indexes[i]);
    }
    if (entries.empty())
        return;
    ArcOutcome outcome;
    RunOperation([&] {
        outcome = DeleteRows(*m_pCurNode, entries);
        return outcome.code;
    });
    if (outcome.Failed()) {
        ShowFailure(ArcAction::Delete, outcome);
        return;
    }
    for (auto it = removed.rbegin(); it != removed.rend(); ++it)
        m_list->DeleteRow(*it);
}
