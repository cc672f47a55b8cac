/*
 * Carries out what the user does with the open archive: opening and leaving it, walking its
 * folders, viewing entries and moving content in and out. Opening another archive goes through
 * CloseArchiveAsked first and ends by adopting a new root, after which the list is rebuilt. A
 * command on entries turns the selected rows into entry pointers, runs the engine through
 * RunOperation with an outcome captured by reference, then saves the record of copies where
 * check-outs may have changed, refreshes the list and reports. The handlers share m_archive, the
 * current node inside it, the copy store and the stamps of viewed copies. Those pointers belong to
 * the root, so whatever must outlast a change of root is kept as names or paths.
 */
#include "engine/ArcBatch.h"
#include "engine/ArcRestore.h"
#include "engine/Archive.h"
#include "res/Resource.h"
#include "ui/ArcMessages.h"
#include "ui/ArcOperations.h"
#include "ui/CArcDlg.h"
#include "ui/CChangePasswordDlg.h"
#include "ui/CFavouritesDlg.h"
#include "ui/CNewArcDlg.h"
#include "ui/CPasswordDlg.h"
#include "ui/CSortListCtrl.h"
#include "ui/Language.h"
#include "ui/ListRows.h"
#include "ui/PrivateFolder.h"
#include "ui/Profile.h"
#include "ui/platform/CPlatform.h"

#include <QCursor>
#include <QMenu>
#include <QMetaObject>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <unordered_set>

// The browsing and editing commands. Each runs on the open archive through m_pCurNode and acts
// on the entries of the rows chosen (rows refer to their entries, never to a name looked up
// again); the engine's work runs through RunOperation, so the window keeps painting, shows
// progress and takes no other command meanwhile. A failure is shown as one message saying what
// and why; the status line under the list tells how each command ended.

namespace {

// A file's last-write time as local time, "YYYY-MM-DD HH:MM:SS".
std::string LocalTimeText(std::int64_t ns) {
    // Whole seconds are kept and the rest is dropped: 1999999999 ns becomes 1 s.
    const std::time_t t = static_cast<std::time_t>(ns / 1000000000);
    std::tm local{};
    // The text takes 19 characters and its terminator. strftime returns 0 when a result does not
    // fit, which gives "?" just as a time that cannot be converted does.
    char text[32];
    if (localtime_r(&t, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return "?";
    return text;
}

// Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole string comes
// back. For "/d/a.tzr" the last slash is at 2 and substr(3) gives "a.tzr".
std::string NameOf(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// The name is filled in twice, once with ".bak" added for the backup and once plain for the
// archive it will become: "a.tzr.bak" and "a.tzr".
std::string RestoreQuestion(const std::string& path, const std::string& when) {
    const std::string name = NameOf(path);
    return Fill("要恢复上一版本吗？\n\n备份“%1”保存于 "
                "%2。恢复后它成为“%3”，当前版本成为备份；再恢复一次即可换回。",
                {name + ".bak", when, name});
}

// A missing backup gets a sentence of its own; every other code is explained by the reason the
// failure carries.
std::string RestoreFailedMessage(const std::string& path, const ArFailure& failure) {
    const std::string name = NameOf(path);
    if (failure.nCode == AR_NO_BACKUP)
        return Fill("“%1”没有备份，无法恢复上一版本。", {name});
    return Fill("无法恢复“%1”的上一版本：%2。", {name, FailureReason(failure)});
}

// Kept untranslated and without a start folder: ArchiveChooser fills both in on a copy at each
// use, because the language and the last folder are looked up at that moment.
const FileChooserSpec kArchiveChooser{"加密文档(*.tzr)|*.tzr||", "tzr", {}};
// Open also offers backups, which are shown read-only.
const FileChooserSpec kOpenChooser{
    "加密文档(*.tzr)|*.tzr|加密文档的备份(*.tzr.bak)|*.tzr.bak||", "tzr", {}};
constexpr const char* kChooserTitle = "please select file:";
constexpr const char* kDefaultExtension = "tzr";

// Collects the entries that an operation could not handle (told on the worker thread), and
// those the window refused itself before it.
class CEntryFailures final : public CArcObserver {
public:
    using CArcObserver::OnEntryFailed;
    // A null path is stored as an empty one, since a std::string must not be built from a null
    // pointer.
    void OnEntryFailed(const char* diskPath, const ArFailure& failure) override {
        Add(diskPath != nullptr ? diskPath : "", failure);
    }
    // Every failure is counted, but the details are kept for the first SKIPPED_SHOWN alone.
    // Count() can therefore be larger than First().size(), and a message needs both to tell how
    // many there were and to name some of them.
    void Add(const std::string& path, const ArFailure& failure) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nCount;
        if (m_first.size() < SKIPPED_SHOWN)
            m_first.push_back({path, failure.nCode, failure});
    }
    // Count and First read without taking the mutex, so they are for use after RunOperation has
    // returned, when the worker no longer adds. First hands out a reference into this object,
    // which has to outlive its use.
    std::size_t Count() const { return m_nCount; }
    const std::vector<SkippedEntry>& First() const { return m_first; }

private:
    // Held in Add while the count and the list change together.
    std::mutex m_mutex;
    std::size_t m_nCount = 0;
    std::vector<SkippedEntry> m_first;
};

// A failure the window finds itself, before the engine is asked: its code, the disk path it
// concerns and the entry it is about.
ArcOutcome FoundFailure(int code, const std::string& diskPath, const std::string& name) {
    // The code goes in twice: ShowFailure decides by the outcome's code, while the message text is
    // made from the failure.
    ArcOutcome outcome;
    outcome.code = code;
    outcome.failure.nCode = code;
    outcome.failure.strPath = diskPath;
    outcome.subject = Quoted(name);
    return outcome;
}

// Three cases: "a.tzr" has no folder and gives an empty string, "/a.tzr" gives "/" rather than an
// empty string, and "/d/a.tzr" gives "/d".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : slash == 0 ? "/" : path.substr(0, slash);
}

// The archive chooser, starting where an archive was last chosen.
FileChooserSpec ArchiveChooser() {
    // A copy is changed, so the constant keeps its untranslated filter for the next call.
    FileChooserSpec spec = kArchiveChooser;
    spec.filter = Tr(spec.filter);
    spec.startFolder = LastFolder(ChooserKind::Archive);
    return spec;
}

// A path that ends in a slash gives an empty name: "/d/" has its last slash at 2 and nothing after
// it.
std::string LastName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file entries a command on rows acts on, with their paths in the archive: a file row's
// entry, every file below a folder row, or, with no rows, every file below the node.
using FileTargets = std::vector<std::pair<CArcItem*, EntryPath>>;

// An empty rows means the whole node, not "nothing to do". A caller must sort out beforehand a
// selection that holds the parent row alone, as RunEntryCommand does, or the command would reach
// every file below the node.
FileTargets FilesOf(CArcNode& node, const std::vector<CArcDlg::RowEntry>& rows) {
    FileTargets files;
    if (rows.empty()) {
        CollectFiles(node, files);
        return files;
    }
    // File rows sit directly in the node, so one folder path serves them all. Files below a folder
    // row get their paths from CollectFiles.
    const std::vector<std::string> here = FolderPathOf(node);
    for (const CArcDlg::RowEntry& row : rows) {
        if (row.folder != nullptr)
            CollectFiles(*row.folder, files);
        else if (row.file != nullptr)
            files.push_back({row.file, EntryPath{here, row.file->GetName()}});
    }
    return files;
}

// Counts the files of the node and of its folders at every depth: 2 files here and 3 in a
// subfolder give 5. A negative count is raised to 0 before it is used, because as a std::size_t it
// would turn into a huge number.
std::size_t CountFiles(CArcNode& node) {
    std::size_t n = static_cast<std::size_t>(std::max(0, node.GetFileCount()));
    for (std::int32_t i = 0; i < node.GetFolderCount(); ++i)
        if (CArcFolder* folder = node.GetFolder(static_cast<std::uint32_t>(i)))
            n += CountFiles(*folder);
    return n;
}

} // namespace

void CArcDlg::ShowFailure(ArcAction action, const ArcOutcome& outcome) {
    // A cancelled operation was the user's own choice, and left the archive as it was.
    if (!outcome.Failed() || outcome.code == AR_CANCELLED)
        return;
    // The status line is set before the message box, so it already tells of the failure while the
    // box waits for its answer.
    SetStatus(FailedStatus(action));
    Platform().MessageBox(this, FailureMessage(action, outcome.subject, outcome.failure), MB_OK);
}

// Cancellation is tested first because ShowFailure returns without a word for it; the status line
// would then keep the text of an earlier command. The two counts let a caller report one number
// for a stopped run and another for a finished one.
void CArcDlg::TellOutcome(ArcAction action, const ArcOutcome& outcome, std::size_t stopped,
                          std::size_t done, std::string_view where) {
    if (outcome.code == AR_CANCELLED)
        SetStatus(StoppedStatus(action, stopped));
    else if (outcome.Failed())
        ShowFailure(action, outcome);
    else
        SetStatus(DoneStatus(action, done, where));
}

// Makes the store on first need and hands out the same one afterwards. Null without a message
// means that no archive is open; when the private folder fails, the user has been told already, so
// callers just return. The pointer stays owned by m_copies and must not be kept past a change of
// archive or a call of TakeUpRecordedCopies, which puts a new store in its place.
CCopyStore* CArcDlg::PrepareCopyStore() {
    if (m_copies)
        return m_copies.get();
    if (!m_archive)
        return nullptr;
    const std::string temp = Platform().TempFolder();
    std::string folder;
    int error = 0;
    const PrivateFolderResult result = PreparePrivateFolder(temp, folder, error);
    if (result != PrivateFolderResult::Ok) {
        Platform().MessageBox(this, PrivateFolderMessage(result, temp, error), MB_OK);
        return nullptr;
    }
    // The store is tied to this archive's path, so it must not be carried over to another archive.
    m_copies = std::make_unique<CCopyStore>(folder, m_archive->GetPath());
    return m_copies.get();
}

// To be called after whatever may have started or ended a check-out. When a store exists, Save is
// called even with nothing checked out, so that entries written to the record earlier do not
// linger there.
void CArcDlg::SaveCopyRecord() {
    if (!m_archive)
        return;
    // With nothing checked out and no store made yet, there is no record to write or remove.
    if (!m_copies && !m_archive->IsCheckedOut())
        return;
    // This makes the store when entries are checked out but none exists yet. A null result has
    // already been explained to the user, so nothing more is said here.
    CCopyStore* store = PrepareCopyStore();
    if (store != nullptr && store->Save(*m_archive) != AR_OK)
        Platform().MessageBox(this, RecordFailedMessage(store->RecordPath()), MB_OK);
}

// True means the caller may close the archive. False covers the user's wish to stay and also every
// check-in that was stopped, failed or left entries behind, so that no edit is parted from its
// archive without the user knowing.
bool CArcDlg::LeaveArchive() {
    if (!m_archive || !m_archive->IsCheckedOut())
        return true;
    FileTargets files;
    CollectFiles(*m_archive, files);
    // out and copies run in parallel: copies[i] is the disk path of out[i]. The paths are taken
    // now, while the entries are still checked out, because the files are removed after the
    // check-in has ended that state.
    std::vector<CArcItem*> out;
    std::vector<std::string> copies;
    std::size_t edited = 0;
    for (const auto& [file, path] : files) {
        if (!file->IsCheckedOut())
            continue;
        out.push_back(file);
        copies.emplace_back(file->GetCheckOutPath());
        if (CopyStateOf(*file) == ArcCopyState::Edited)
            ++edited;
    }
    const int answer = Platform().MessageBox(
        this, LeaveQuestion(LastName(m_archive->GetPath()), out.size(), edited), MB_YESNOCANCEL);
    if (answer == IDCANCEL)
        return false;
    if (answer != IDYES) {
        // The copies stay, and the record lets the next opening find them.
        SaveCopyRecord();
        // Without a store no record could be written, and the next opening would not find the
        // copies. The archive is then not left.
        return m_copies != nullptr;
    }
    CEntryFailures failures;
    ArcOutcome outcome;
    RunOperation(
        [&] {
            // The leading :: picks the engine's function rather than the member of the same name.
            outcome.code = ::CheckInEntries(*m_archive, out);
            // Finding nothing to check in is no failure here: the code becomes AR_OK and leaving
            // goes on.
            if (outcome.code == AR_NOT_CHECKED_OUT)
                outcome.code = AR_OK;
            if (outcome.Failed()) {
                outcome.failure = FailureAfter(*m_archive, outcome.code);
                outcome.subject = SUBJECT_WHOLE_NODE;
            }
            return outcome.code;
        },
        &failures);
    // A copy that went in is in the archive now.
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!out[i]->IsCheckedOut())
            (void)RemoveFile(copies[i].c_str());
    // Done before the result is looked at, since some entries may have gone in even when the
    // operation then stopped or failed. The record and the list must show what is really still
    // checked out.
    SaveCopyRecord();
    RefreshList();
    if (outcome.code == AR_CANCELLED)
        return false;
    if (outcome.Failed()) {
        ShowFailure(ArcAction::CheckIn, outcome);
        return false;
    }
    // The operation as a whole succeeded but single entries did not. Their copies are still
    // checked out, so the archive stays open.
    if (failures.Count() > 0) {
        Platform().MessageBox(
            this, EntryFailuresMessage(ArcAction::CheckIn, failures.Count(), failures.First()),
            MB_OK);
        return false;
    }
    return true;
}

// Asks one question, never two: with entries checked out LeaveArchive's question takes the place
// of the plain confirmation. With no archive open it returns true at once, so callers need no test
// of their own.
bool CArcDlg::CloseArchiveAsked() {
    if (!m_archive)
        return true;
    if (m_archive->IsCheckedOut()) {
        if (!LeaveArchive())
            return false;
    } else if (Platform().MessageBox(this, MSG_CONFIRM_CLOSE, MB_YESNO) != IDYES) {
        return false;
    }
    // The worker that frees old backups is waited for before the archive goes, so its work does
    // not overlap with what the caller does next, such as creating or opening a file at the same
    // path.
    m_releaser.Wait();
    CloseArchive();
    return true;
}

// The open archive is closed before the chooser appears. Giving up in the chooser, at the
// overwrite question or in the password dialog therefore leaves the window with no archive.
void CArcDlg::OnNew() {
    if (!CloseArchiveAsked())
        return;
    std::string chosen;
    if (!Platform().SaveFileName(this, ArchiveChooser(), chosen))
        return;
    SetLastFolder(ChooserKind::Archive, FolderOf(chosen));
    const std::string path = WithDefaultExtension(chosen, kDefaultExtension);
    // The chooser asked about the name it was given; a name completed here is asked about here.
    if (path != chosen && std::filesystem::exists(std::filesystem::path(path)) &&
        Platform().MessageBox(this, OverwriteQuestion(path), MB_YESNO) != IDYES)
        return;
    CNewArcDlg dlg(Platform());
    if (dlg.DoModal() != IDOK)
        return;
    ArcRootPtr root(CreateArchive(path.c_str(), dlg.GetPassword(), dlg.GetFormat()));
    if (!root) {
        Platform().MessageBox(this, MSG_CREATE_FAILED, MB_OK);
        return;
    }
    // Old backups are freed on a worker after each operation (RunOperation).
    root->SetDeferBackupRelease(true);
    // root is empty after the move; from here on the archive is reached through m_archive.
    AdoptArchive(std::move(root));
    NoteRecentArchive(m_archive->GetPath());
    UpdateRecentMenu();
    RefreshList();
}

void CArcDlg::OnOpen() {
    if (!CloseArchiveAsked())
        return;
    // These rows belong to the archive just closed. They go before the chooser shows, as the user
    // may cancel there and no refresh would follow.
    m_list->DeleteAllRows();
    std::string path;
    // ArchiveChooser is not used here because its filter leaves out backups; the same two fields
    // are filled in on a copy of the other spec.
    FileChooserSpec chooser = kOpenChooser;
    chooser.filter = Tr(chooser.filter);
    chooser.startFolder = LastFolder(ChooserKind::Archive);
    if (!Platform().OpenFileName(this, chooser, path))
        return;
    SetLastFolder(ChooserKind::Archive, FolderOf(path));
    OpenArchiveAt(path);
}

// Splits the path at its slashes and goes down one folder for each name. For "/A/B" the pieces are
// "", "A" and "B"; the empty one is skipped, so a leading or doubled slash does no harm, and "/"
// alone stays at the root. A name that is not found ends the walk at the deepest folder reached,
// so the current node is set in every case.
void CArcDlg::WalkTo(const std::string& folder) {
    if (!m_archive)
        return;
    CArcNode* node = m_archive.get();
    std::size_t p = 0;
    while (p < folder.size()) {
        const std::size_t slash = folder.find('/', p);
        const std::string name =
            folder.substr(p, slash == std::string::npos ? std::string::npos : slash - p);
        if (!name.empty()) {
            CArcNode* next = node->FindFolder(name.c_str());
            if (next == nullptr)
                break;
            node = next;
        }
        if (slash == std::string::npos)
            break;
        p = slash + 1;
    }
    m_pCurNode = node;
    RefreshList();
}

void CArcDlg::OnFavAdd() {
    if (!m_archive)
        return;
    // Builds the path that WalkTo takes apart again. The string starts as "/", and a slash goes
    // before a name only once something follows that first one: "/", then "/A", then "/A/B".
    std::string folder = "/";
    if (m_pCurNode != nullptr)
        for (const std::string& name : FolderPathOf(*m_pCurNode))
            folder += (folder.size() > 1 ? "/" : "") + name;
    const std::string archive = m_archive->GetPath();
    std::vector<Favourite> favourites = Favourites();
    const std::string name = LastName(archive) + (folder == "/" ? "" : " — " + folder);
    const Favourite added{name, archive, folder};
    // Two favourites are the same when archive and folder agree; the name is not compared, since
    // the user can change it. A duplicate ends the command without a message.
    for (const Favourite& f : favourites)
        if (f.archive == archive && f.folder == folder)
            return;
    favourites.push_back(added);
    if (!SetFavourites(favourites)) {
        Platform().MessageBox(this, ProfileFailedMessage(), MB_OK);
        return;
    }
    UpdateFavouritesMenu();
    SetStatus(Fill("已加入收藏：%1", {name}));
}

// Works on a copy of the favourites and writes them back only when the dialog changed them. The
// one chosen to open is an index into the changed list, not the old one, and is followed even when
// the list could not be saved.
void CArcDlg::OnFavOrganize() {
    CFavouritesDlg dlg(Favourites(), this);
    dlg.exec();
    const std::vector<Favourite> result = dlg.Result();
    if (result != Favourites() && !SetFavourites(result))
        Platform().MessageBox(this, ProfileFailedMessage(), MB_OK);
    UpdateFavouritesMenu();
    // A negative index means that none was chosen; the upper bound keeps the access inside the
    // list.
    if (dlg.Chosen() >= 0 && dlg.Chosen() < static_cast<int>(result.size()))
        OnFavourite(result[static_cast<std::size_t>(dlg.Chosen())]);
}

// A favourite in the archive already open needs no closing and no password, just the walk.
// Otherwise the file is looked for first, so that a favourite that has gone does not cost the user
// the open archive.
void CArcDlg::OnFavourite(const Favourite& favourite) {
    if (!m_archive || favourite.archive != m_archive->GetPath()) {
        if (!FileExists(favourite.archive.c_str())) {
            Platform().MessageBox(this, FavouriteGoneMessage(favourite.archive), MB_OK);
            return;
        }
        if (!CloseArchiveAsked())
            return;
        OpenArchiveAt(favourite.archive);
        // The password dialog may have been given up or the opening may have failed; there is no
        // tree to walk then.
        if (!m_archive)
            return;
    }
    WalkTo(favourite.folder);
}

// The file is looked for before the open archive is asked about, so choosing an item that is gone
// leaves the window as it was apart from the menu.
void CArcDlg::OnRecent(const std::string& path) {
    if (!FileExists(path.c_str())) {
        DropRecentArchive(path);
        UpdateRecentMenu();
        Platform().MessageBox(this, RecentGoneMessage(path), MB_OK);
        return;
    }
    if (!CloseArchiveAsked())
        return;
    OpenArchiveAt(path);
}

// Expects that the caller has dealt with the archive open before: the commands ask through
// CloseArchiveAsked, and OnRestore closes it itself. Otherwise adopting the new root would replace
// an archive with check-outs without any question.
void CArcDlg::OpenArchiveAt(const std::string& path, const std::string& keyFile) {
    // What is no archive is told before any password is asked for it.
    ArFailure failure;
    if (CheckArchiveFile(path.c_str(), failure) != AR_OK) {
        Platform().MessageBox(this, FailureMessage(ArcAction::Open, Quoted(path), failure), MB_OK);
        return;
    }
    // Key-file slots: the dialog asks for the key file too, and the one chosen is offered again.
    // The header is looked at each time: another program may change the slots meanwhile.
    std::string chosen = keyFile;
    // One turn is one attempt. The loop ends with an opened archive, a cancelled dialog or a
    // failure that another password or key file cannot mend.
    for (;;) {
        const KeyFileNeed need = KeyFileNeedOf(path.c_str());
        CPasswordDlg dlg(Platform(), need);
        dlg.SetArchiveName(LastName(path));
        dlg.SetKeyFile(chosen);
        if (dlg.DoModal() != IDOK)
            return;
        chosen = dlg.GetKeyFile();
        ArcRootPtr root(
            OpenArchiveWithReason(path.c_str(), dlg.GetPassword(), chosen.c_str(), failure));
        if (!root) {
            // With key-file slots the password and the key file are judged together, so the
            // message must not blame the password alone.
            const bool wrongKeys = failure.nCode == AR_WRONG_PASSWORD && need != KeyFileNeed::None;
            Platform().MessageBox(this,
                                  wrongKeys
                                      ? Tr(MSG_OPEN_FAILED_KEY_FILE)
                                      : FailureMessage(ArcAction::Open, Quoted(path), failure),
                                  MB_OK);
            // A wrong password, or a key file that is wrong or cannot be read, is asked for again.
            if (failure.nCode == AR_WRONG_PASSWORD || failure.nCode == AR_KEY_FILE)
                continue;
            return;
        }
        AdoptArchive(std::move(root));
        // Set after the adoption, because AdoptReopened is the variant that keeps the key file. It
        // stays empty for an archive that needs none, whatever the dialog holds.
        m_strKeyFile = need != KeyFileNeed::None ? chosen : std::string();
        NoteRecentArchive(m_archive->GetPath());
        UpdateRecentMenu();
        RefreshList();
        // Needs the adopted archive, and may ask about edited copies, so the list is already
        // filled behind its question.
        TakeUpRecordedCopies();
        // Written last, so the read-only notice is what remains on the status line.
        if (m_bBackupOpen)
            SetStatus(Fill("已打开备份（只读）：%1", {LastName(m_archive->GetPath())}));
        return;
    }
}

// Steps in order: look at the backup, refuse while entries are checked out, ask, swap the files,
// then open what now lies at the path. The facts gathered at the start are both what the question
// names and what RestoreBackup is given, so the swap concerns the backup the user agreed to.
void CArcDlg::OnRestore() {
    if (!m_archive)
        return;
    const std::string path = m_archive->GetPath();
    ArcBackupFacts facts;
    ArFailure failure;
    if (InspectBackup(path.c_str(), facts, failure) != AR_OK) {
        Platform().MessageBox(this, RestoreFailedMessage(path, failure), MB_OK);
        return;
    }
    // Copies checked out of this version would be checked into the other one.
    if (m_archive->IsCheckedOut()) {
        Platform().MessageBox(this, Tr("有文件已签出。请先签入或撤销签出，再恢复上一版本。"),
                              MB_OK);
        return;
    }
    const std::string when = LocalTimeText(facts.backupStamp.mtimeNs);
    if (Platform().MessageBox(this, RestoreQuestion(path, when), MB_YESNO) != IDYES)
        return;
    // A worker still freeing an old backup must be finished before the archive and its backup
    // change places.
    m_releaser.Wait();
    // AR_SYNC does not stop the command: it goes on to open the file at the path, as after a
    // success.
    if (RestoreBackup(path.c_str(), facts, failure) != AR_OK && failure.nCode != AR_SYNC) {
        Platform().MessageBox(this, RestoreFailedMessage(path, failure), MB_OK);
        return;
    }
    // The version now at the path is opened under the key held; one under another password is
    // asked for.
    ArcRootPtr root(ReopenArchive(*m_archive, false, &failure));
    if (!root) {
        if (failure.nCode == AR_WRONG_PASSWORD) {
            // A copy, because it has to outlast the closing of the archive whose key file it is;
            // it is then offered in the password dialog.
            const std::string keyFile = m_strKeyFile;
            CloseArchive();
            OpenArchiveAt(path, keyFile);
        } else {
            Platform().MessageBox(this, FailureMessage(ArcAction::Open, Quoted(path), failure),
                                  MB_OK);
        }
        // After a cancelled password dialog no archive is open, and no status is written.
        if (m_archive)
            SetStatus(Fill("已恢复上一版本（%1 的备份）", {when}));
        return;
    }
    // The setting is made on the root object, so the one just read needs it again.
    root->SetDeferBackupRelease(true);
    AdoptReopened(std::move(root));
    RefreshList();
    SetStatus(Fill("已恢复上一版本（%1 的备份）", {when}));
}

// Loops until the current password is right or the dialog is cancelled, with a new dialog each
// time. Only a finished change leads on to the question about the backup, since after a failure
// that backup may be the version the user needs.
void CArcDlg::OnChangePassword() {
    if (!m_archive)
        return;
    const std::string name = LastName(m_archive->GetPath());
    for (;;) {
        CChangePasswordDlg dlg(Platform(), m_archive->GetVersion(), this);
        dlg.SetArchiveName(name);
        if (dlg.DoModal() != IDOK)
            return;
        ArcOutcome outcome;
        RunOperation([&] {
            // The key file of this session goes along with the current password, because an
            // archive with key-file slots is not opened by the password alone.
            outcome = ChangeArchivePassword(*m_archive, dlg.GetCurrentPassword(),
                                            m_strKeyFile.c_str(), dlg.GetNewPassword());
            return outcome.code;
        });
        // A wrong current password is asked for again, as Open asks again.
        if (outcome.code == AR_WRONG_PASSWORD) {
            Platform().MessageBox(this, MSG_WRONG_CURRENT_PASSWORD, MB_OK);
            continue;
        }
        TellOutcome(ArcAction::ChangePassword, outcome, 0, 1);
        if (outcome.Failed())
            return;
        break;
    }
    // The backup is the version before, under the old password: whoever knew it still reads it.
    // Removing it cannot be undone: No is the default.
    if (Platform().MessageBox(this, RemoveOldBackupQuestion(name), MB_YESNO | MB_DEFBUTTON2) !=
        IDYES)
        return;
    // The change of password has just rewritten the archive, and the worker may still be freeing
    // an older backup; it has to end before this one is removed.
    m_releaser.Wait();
    const ArcOutcome removed = RemoveArchiveBackup(*m_archive);
    if (removed.Failed()) {
        Platform().MessageBox(this, RemoveBackupFailedMessage(name, removed.failure), MB_OK);
        return;
    }
    SetStatus(BackupRemovedStatus());
}

void CArcDlg::OnReload() {
    if (!m_archive)
        return;
    // The check-outs live on in the record; the folder shown is walked to again by its names.
    SaveCopyRecord();
    // Kept as names, because the nodes belong to the old root and are gone once the new one is
    // adopted.
    const std::vector<std::string> folders =
        m_pCurNode != nullptr ? FolderPathOf(*m_pCurNode) : std::vector<std::string>{};
    ArFailure failure;
    // The old root is still in place while the file is read. If that fails, the window goes on
    // showing it with its folder and check-outs untouched.
    ArcRootPtr root(ReopenArchive(*m_archive, false, &failure));
    if (!root) {
        Platform().MessageBox(
            this, FailureMessage(ArcAction::Open, Quoted(m_archive->GetPath()), failure), MB_OK);
        return;
    }
    root->SetDeferBackupRelease(true);
    // Views written so far stay this window's own.
    std::map<std::string, FileStamp> views = std::move(m_viewCopies);
    // A moved-from map is valid but its content is unspecified, so it is cleared. With the map
    // empty, taking over the new root finds no viewed copies to act on; they are put back right
    // after.
    m_viewCopies.clear();
    AdoptReopened(std::move(root));
    m_viewCopies = std::move(views);
    CArcNode* node = m_archive.get();
    // Follows the names one by one and stops at the first that has gone, so a removed folder
    // "/A/B" leads to "/A".
    for (const std::string& name : folders) {
        CArcNode* next = node->FindFolder(name.c_str());
        if (next == nullptr)
            break;
        node = next;
    }
    m_pCurNode = node;
    RefreshList();
    // Passing false resumes the check-outs without a question and keeps unchanged copies too,
    // since the session that made them is still going on.
    TakeUpRecordedCopies(false);
}

// Sorts each recorded copy by its state on disk. With offer, an unchanged copy is deleted and an
// edited one becomes a check-out again, to be offered for check-in. Without it, both are resumed
// and nothing is asked. Declining the offer leaves the edited entries checked out, so the user can
// still check them in later.
void CArcDlg::TakeUpRecordedCopies(bool offer) {
    if (!m_archive)
        return;
    // Without a usable private folder there is no record; that is told when a copy is made.
    const std::string temp = Platform().TempFolder();
    std::string folder;
    int error = 0;
    if (PreparePrivateFolder(temp, folder, error) != PrivateFolderResult::Ok)
        return;
    // Replaces any store held before; pointers got from PrepareCopyStore earlier end here.
    m_copies = std::make_unique<CCopyStore>(folder, m_archive->GetPath());
    const std::vector<RecordedCopy> recorded = m_copies->Load();
    if (recorded.empty())
        return;
    std::vector<CArcItem*> edited;
    std::vector<std::string> editedPaths;
    std::vector<std::string> names;
    for (const RecordedCopy& copy : recorded) {
        const std::string path = m_copies->CopyPath(copy.entry);
        CArcItem* file = FindEntry(*m_archive, copy.entry);
        const DiskKind kind = KindOf(path.c_str());
        // A copy that is gone is nothing to take up; one whose entry is gone stays as it is.
        if (kind == DiskKind::None || file == nullptr || file->IsCheckedOut())
            continue;
        FileStamp now;
        // Unchanged means a regular file whose stamp can be read and equals the one recorded when
        // the copy was written. Anything less counts as edited, so a copy in doubt is not deleted.
        const bool same =
            kind == DiskKind::File && GetFileStamp(path.c_str(), now) && now == copy.written;
        if (same && offer) {
            // Unchanged: the archive holds the same, and the copy is dropped.
            (void)RemoveFile(path.c_str());
            continue;
        }
        // Read anew in the same session, every check-out goes on as it was.
        if (ResumeCheckOut(*file, path.c_str(), copy.written) != AR_OK || same)
            continue;
        // These three lists share their index: entry, copy on disk and the name shown. An entry
        // gets here once its check-out has been resumed, which the check-in needs.
        edited.push_back(file);
        editedPaths.push_back(path);
        names.push_back(LastName(path));
    }
    if (offer && !edited.empty() &&
        Platform().MessageBox(this, RecordedCopiesQuestion(names), MB_YESNO) == IDYES) {
        CEntryFailures failures;
        ArcOutcome outcome;
        RunOperation(
            [&] {
                outcome.code = ::CheckInEntries(*m_archive, edited);
                if (outcome.code == AR_NOT_CHECKED_OUT)
                    outcome.code = AR_OK;
                if (outcome.Failed()) {
                    outcome.failure = FailureAfter(*m_archive, outcome.code);
                    outcome.subject = QuotedNames(names);
                }
                return outcome.code;
            },
            &failures);
        // Judged entry by entry: a copy is deleted when its entry is no longer checked out, so one
        // whose check-in failed or was never reached keeps its edits.
        for (std::size_t i = 0; i < edited.size(); ++i)
            if (!edited[i]->IsCheckedOut())
                (void)RemoveFile(editedPaths[i].c_str());
        ShowFailure(ArcAction::CheckIn, outcome);
        if (failures.Count() > 0)
            Platform().MessageBox(
                this, EntryFailuresMessage(ArcAction::CheckIn, failures.Count(), failures.First()),
                MB_OK);
    }
    // The record is written anew from what is checked out now, so copies dropped or checked in
    // above leave it.
    SaveCopyRecord();
    RefreshList();
}

// Acts on exactly one row: the parent row goes up, a folder row goes in, and a file row is opened
// in its associated program. A file that is not checked out is first written to the private
// folder.
void CArcDlg::OnView() {
    if (m_pCurNode == nullptr)
        return;
    const std::vector<int> selected = m_list->GetSelectedRows();
    if (selected.size() != 1) {
        Platform().MessageBox(this, MSG_SELECT_FILE, MB_OK);
        return;
    }
    const RowEntry row = EntryOfRow(selected[0]);
    if (row.isParent) {
        // The root has no parent, so nothing happens there.
        if (CArcNode* parent = m_pCurNode->GetParent()) {
            m_pCurNode = parent;
            RefreshList();
        }
        return;
    }
    if (row.folder != nullptr) {
        m_pCurNode = row.folder;
        RefreshList();
        return;
    }
    CArcItem* file = row.file;
    if (file == nullptr)
        return;
    const std::string name = file->GetName();
    std::string path;
    if (file->IsCheckedOut()) {
        // The checked-out copy may hold edits: it is opened itself, never extracted over.
        path = file->GetCheckOutPath();
        if (!FileExists(path.c_str())) {
            ShowFailure(ArcAction::View, FoundFailure(AR_COPY_MISSING, path, name));
            return;
        }
    } else {
        CCopyStore* store = PrepareCopyStore();
        if (store == nullptr)
            return;
        std::string folder;
        if (const int rc = store->PrepareFolder(FolderPathOf(*m_pCurNode), folder); rc != AR_OK) {
            ShowFailure(ArcAction::View, FoundFailure(rc, store->Folder(), name));
            return;
        }
        path = folder + PATH_SEP_TEXT + name;
        // A path of exactly DISK_PATH_MAX characters is refused too. The test comes before
        // anything is written.
        if (path.size() >= DISK_PATH_MAX) {
            ShowFailure(ArcAction::View, FoundFailure(AR_PATH_TOO_LONG, folder, name));
            return;
        }
        // A file there that is not the copy View wrote (an edit, a copy of an earlier session)
        // is written over only when the user says so.
        FileStamp standing;
        if (KindOf(path.c_str()) != DiskKind::None) {
            // The copy counts as View's own when its path is known and its stamp is still the one
            // noted after writing. If the user has saved edits in between, the stamps differ and
            // the question is asked.
            const auto known = m_viewCopies.find(path);
            const bool ours = known != m_viewCopies.end() && GetFileStamp(path.c_str(), standing) &&
                              standing == known->second;
            if (!ours &&
                Platform().MessageBox(this, OverwriteCopyQuestion(path), MB_YESNO) != IDYES)
                return;
        }
        ArcOutcome outcome;
        RunOperation([&] {
            outcome.code = file->Extract(folder.c_str());
            if (outcome.code != AR_OK) {
                // The reason is fetched inside the operation, directly after the call that failed
                // and before another call on the archive can take its place.
                outcome.failure = FailureAfter(*m_pCurNode, outcome.code, path);
                outcome.subject = Quoted(name);
            }
            return outcome.code;
        });
        if (outcome.code == AR_CANCELLED) {
            SetStatus(StoppedStatus(ArcAction::View, 0));
            return;
        }
        if (outcome.Failed()) {
            ShowFailure(ArcAction::View, outcome);
            return;
        }
        // Noted before the associated program starts, so that anything it saves gives a different
        // stamp and is recognised as an edit next time.
        FileStamp written;
        if (GetFileStamp(path.c_str(), written))
            m_viewCopies[path] = written;
    }
    if (!Platform().OpenWithAssociated(path)) {
        Platform().MessageBox(this, NoProgramMessage(path), MB_OK);
        return;
    }
    SetStatus(DoneStatus(ArcAction::View, 1, name));
}

// Same as the View command, so a double click also enters folders and, on the parent row, goes up.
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
            QAction* action = menu.addAction(TrText(item.text));
            // Captured by value: the command runs after the loop, and the menu on this stack, are
            // gone.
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

// The row's item data, not its number, leads to the entry, because sorting moves rows while
// m_rowEntries keeps its order. Data 1 stands for index 0. Zero, or a number past the end, gives
// an empty RowEntry with neither folder nor file.
CArcDlg::RowEntry CArcDlg::EntryOfRow(int row) const {
    const std::uintptr_t data = m_list->GetItemData(row);
    if (data == 0 || data > m_rowEntries.size())
        return {};
    return m_rowEntries[data - 1];
}

// The parent row carries two null pointers, so the test for an entry leaves it out. Every element
// returned has a folder or a file, which callers rely on.
std::vector<CArcDlg::RowEntry> CArcDlg::SelectedEntries() const {
    std::vector<RowEntry> rows;
    for (int row : m_list->GetSelectedRows()) {
        const RowEntry entry = EntryOfRow(row);
        if (entry.folder != nullptr || entry.file != nullptr)
            rows.push_back(entry);
    }
    return rows;
}

// Builds the rows and m_rowEntries together, as a row's item data is a position in that vector. To
// be called after each change of the current node or its content; until then rows may point at
// entries that no longer exist.
void CArcDlg::RefreshList() {
    UpdateTitle();
    // The rows of the entries selected now are selected again in the new list.
    std::unordered_set<const void*> selected;
    // Must come before m_rowEntries is cleared, since the selection is read through it. The
    // pointers gathered are compared as addresses and not followed, because an entry may have been
    // deleted since the list was built.
    for (const RowEntry& row : SelectedEntries())
        selected.insert(row.folder != nullptr ? static_cast<const void*>(row.folder)
                                              : static_cast<const void*>(row.file));
    m_rowEntries.clear();
    if (m_pCurNode == nullptr) {
        m_list->DeleteAllRows();
        return;
    }
    std::vector<EntryRow> built = BuildListRows(*m_pCurNode);
    std::vector<NewRow> rows;
    rows.reserve(built.size());
    m_rowEntries.reserve(built.size());
    for (EntryRow& row : built) {
        const COLORREF bk = row.crBk == ROW_COLOR_RED ? RGB(255, 0, 0) : CLR_DEFAULT_ROW;
        // The entry is added before its row, so size() below is already the index plus 1: the
        // first row gets 1, and 0 stays free for "nothing". The last field marks the parent row,
        // which has neither folder nor file.
        m_rowEntries.push_back(
            {row.folder, row.file, row.folder == nullptr && row.file == nullptr});
        rows.push_back(
            {CLR_DEFAULT_ROW,
             bk,
             {std::move(row.name), std::move(row.size), std::move(row.type), std::move(row.time)},
             m_rowEntries.size()});
    }
    // The list asks by item data whether a new row is to be selected. The set is a local captured
    // by reference, so the predicate must not be called after SetRows returns. The parent row has
    // no entry and is not selected again.
    m_list->SetRows(std::move(rows), [this, &selected](std::uintptr_t data) {
        if (selected.empty() || data == 0 || data > m_rowEntries.size())
            return false;
        const RowEntry& row = m_rowEntries[data - 1];
        const void* entry = row.folder != nullptr ? static_cast<const void*>(row.folder)
                                                  : static_cast<const void*>(row.file);
        return entry != nullptr && selected.count(entry) != 0;
    });
}

void CArcDlg::RunEntryCommand(EntryOp op, ArcAction action) {
    (void)action;
    if (m_pCurNode == nullptr)
        return;
    // Two cases give empty rows and must be told apart. With nothing selected the command applies
    // to every file below the current node; with the parent row alone it does nothing.
    const bool none = m_list->GetSelectedRows().empty();
    const std::vector<RowEntry> rows = SelectedEntries();
    // The parent row alone names no entry.
    if (!none && rows.empty())
        return;
    switch (op) {
    case EntryOp::CheckOut:
        CheckOutEntries(rows);
        break;
    case EntryOp::CheckIn:
        CheckInEntries(rows);
        break;
    case EntryOp::UndoCheckOut:
        UndoCheckOutEntries(rows);
        break;
    }
}

// Works in three passes: it sets aside files whose target folder or path cannot be used, hands the
// rest to the engine in one operation, then counts the entries that are checked out. Files set
// aside do not stop the others; they are listed in one message at the end.
void CArcDlg::CheckOutEntries(const std::vector<RowEntry>& rows) {
    CCopyStore* store = PrepareCopyStore();
    if (store == nullptr)
        return;
    const FileTargets files = FilesOf(*m_pCurNode, rows);
    CEntryFailures failures;
    std::vector<ArcCopyTarget> targets;
    targets.reserve(files.size());
    // Points into files, which does not change during the loop. Null means that no folder has been
    // prepared yet, so even files at the root, with an empty folder list, get theirs made.
    const std::vector<std::string>* lastFolders = nullptr;
    std::string folder;
    int folderRc = AR_OK;
    for (const auto& [file, path] : files) {
        // Files of one folder come together: its disk folder is made once for them.
        if (lastFolders == nullptr || *lastFolders != path.folders) {
            folderRc = store->PrepareFolder(path.folders, folder);
            lastFolders = &path.folders;
        }
        const std::string copy = store->CopyPath(path);
        // The result is kept for the whole run of files in one folder: if the folder cannot be
        // made, each file meant for it is reported.
        if (folderRc != AR_OK) {
            failures.Add(copy, ArFailure{folderRc, folderRc == AR_WRITE ? errno : 0, copy,
                                         ArStep::MakeFolder});
            continue;
        }
        // Only a copy this program wrote, unchanged since, is written over: the entry's own
        // live copy, or the copy View wrote for it.
        if (KindOf(copy.c_str()) != DiskKind::None) {
            // The entry's own check-out qualifies when its path is the very one to be written and
            // the file has not been edited. Failing that, the stamp View noted for the path
            // decides.
            bool ours = file->IsCheckedOut() && copy == file->GetCheckOutPath() &&
                        CopyStateOf(*file) == ArcCopyState::AsWritten;
            FileStamp standing;
            if (const auto known = m_viewCopies.find(copy); !ours && known != m_viewCopies.end())
                ours = GetFileStamp(copy.c_str(), standing) && standing == known->second;
            if (!ours) {
                failures.Add(copy, ArFailure{AR_COPY_CONFLICT, 0, copy, ArStep::WriteTarget});
                continue;
            }
        }
        targets.push_back({file, folder});
    }
    ArcOutcome outcome;
    // With every file set aside the engine is not called, and the outcome keeps its initial value.
    if (!targets.empty()) {
        RunOperation(
            [&] {
                outcome.code = ::CheckOutEntries(*m_archive, targets);
                if (outcome.Failed()) {
                    outcome.failure = FailureAfter(*m_archive, outcome.code, store->Folder());
                    outcome.subject = SUBJECT_WHOLE_NODE;
                }
                return outcome.code;
            },
            &failures);
    }
    std::size_t written = 0;
    for (const ArcCopyTarget& target : targets) {
        if (target.file->IsCheckedOut()) {
            ++written;
            // From now on the copy belongs to a check-out. Left in the map, it would still pass
            // for one of View's copies, which may be replaced while unchanged.
            m_viewCopies.erase(target.file->GetCheckOutPath());
        }
    }
    SaveCopyRecord();
    RefreshList();
    // The same count serves both texts, since what was written before a stop stays checked out.
    TellOutcome(ArcAction::CheckOut, outcome, written, written);
    // When the whole operation failed, TellOutcome has already shown a message; a second one is
    // not added.
    if (failures.Count() > 0 && !outcome.Failed())
        Platform().MessageBox(
            this, EntryFailuresMessage(ArcAction::CheckOut, failures.Count(), failures.First()),
            MB_OK);
}

// Entries that are not checked out are passed over in silence, so a folder can be checked in as a
// whole. Which copies went in is read from the entries afterwards, not from the outcome, because
// single entries can fail while the operation succeeds.
void CArcDlg::CheckInEntries(const std::vector<RowEntry>& rows) {
    const FileTargets files = FilesOf(*m_pCurNode, rows);
    std::vector<CArcItem*> out;
    std::vector<std::string> copies;
    for (const auto& [file, path] : files) {
        if (!file->IsCheckedOut())
            continue;
        // The path is copied now: it is needed to delete the file once the entry is no longer
        // checked out.
        out.push_back(file);
        copies.emplace_back(file->GetCheckOutPath());
    }
    CEntryFailures failures;
    ArcOutcome outcome;
    if (!out.empty()) {
        RunOperation(
            [&] {
                outcome.code = ::CheckInEntries(*m_archive, out);
                if (outcome.code == AR_NOT_CHECKED_OUT)
                    outcome.code = AR_OK;
                if (outcome.Failed()) {
                    outcome.failure = FailureAfter(*m_archive, outcome.code);
                    // The message names the file when a single file row was chosen; for a folder,
                    // several rows or no selection it speaks of the node.
                    outcome.subject = rows.size() == 1 && rows[0].file != nullptr
                                          ? Quoted(rows[0].file->GetName())
                                          : std::string(SUBJECT_WHOLE_NODE);
                }
                return outcome.code;
            },
            &failures);
    }
    std::size_t done = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i]->IsCheckedOut())
            continue;
        // Its content is in the archive now: the copy goes, so that nothing stale stays behind.
        (void)RemoveFile(copies[i].c_str());
        ++done;
    }
    SaveCopyRecord();
    RefreshList();
    TellOutcome(ArcAction::CheckIn, outcome, 0, done);
    if (failures.Count() > 0)
        Platform().MessageBox(
            this, EntryFailuresMessage(ArcAction::CheckIn, failures.Count(), failures.First()),
            MB_OK);
}

// Gathers everything first, so the question can name all edited copies before any check-out is
// undone. Declining keeps every entry checked out, the unedited ones as well.
void CArcDlg::UndoCheckOutEntries(const std::vector<RowEntry>& rows) {
    const FileTargets files = FilesOf(*m_pCurNode, rows);
    std::vector<CArcItem*> out;
    std::vector<std::string> edited;
    for (const auto& [file, path] : files) {
        if (!file->IsCheckedOut())
            continue;
        out.push_back(file);
        if (CopyStateOf(*file) == ArcCopyState::Edited)
            edited.push_back(LastName(file->GetCheckOutPath()));
    }
    // Edits are dropped only when the user says so.
    if (!edited.empty() &&
        Platform().MessageBox(this, UndoEditedQuestion(edited), MB_YESNO) != IDYES)
        return;
    if (!out.empty()) {
        RunOperation([&] {
            for (CArcItem* file : out)
                (void)file->UndoCheckOut();
            return AR_OK;
        });
    }
    SaveCopyRecord();
    RefreshList();
    SetStatus(DoneStatus(ArcAction::UndoCheckOut, out.size()));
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

// Extracts the whole content of the folder shown; the selected rows play no part.
void CArcDlg::OnExtract() {
    if (m_pCurNode == nullptr)
        return;
    std::string folder;
    if (!Platform().BrowseFolder(this, kChooserTitle, false, LastFolder(ChooserKind::Extract),
                                 folder) ||
        folder.empty())
        return;
    SetLastFolder(ChooserKind::Extract, folder);
    CEntryFailures skipped;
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
    // Handled here and not by TellOutcome, because the text for a stopped extraction also names
    // the folder.
    if (outcome.code == AR_CANCELLED) {
        SetStatus(StoppedStatus(ArcAction::Extract, 0, folder));
        return;
    }
    if (outcome.Failed()) {
        ShowFailure(ArcAction::Extract, outcome);
        return;
    }
    const std::size_t files = CountFiles(*m_pCurNode);
    // 10 files with 3 skipped give 7. Skips are counted by report, so the comparison guards
    // against more reports than files: 2 minus 3 would wrap round to a huge unsigned number, and 0
    // is shown instead.
    SetStatus(DoneStatus(ArcAction::Extract, files > skipped.Count() ? files - skipped.Count() : 0,
                         folder));
    if (skipped.Count() > 0)
        Platform().MessageBox(this, SkippedMessage(folder, skipped.Count(), skipped.First()),
                              MB_OK);
}

void CArcDlg::OnAdd() {
    if (m_pCurNode == nullptr)
        return;
    std::string path;
    if (!Platform().BrowseFolder(this, kChooserTitle, true, LastFolder(ChooserKind::Add), path) ||
        path.empty())
        return;
    // The folder that holds the chosen item is remembered, not the item: after "/home/docs" the
    // chooser starts at "/home".
    SetLastFolder(ChooserKind::Add, FolderOf(path));
    ArcOutcome outcome;
    RunOperation([&] {
        outcome = AddDiskPath(*m_pCurNode, path);
        return outcome.code;
    });
    // Refreshed before the outcome is told, so the list behind a failure message already shows the
    // archive as it is.
    RefreshList();
    TellOutcome(ArcAction::Add, outcome, 0, 1, LastName(path));
}

// A drop does not come through OnCommand, so the tests for a running operation and for an open
// backup are made here. RefuseOnBackup stands last because it shows a message, which would be out
// of place when there is nothing to add anyway.
void CArcDlg::OnDropPaths(const std::vector<std::string>& paths) {
    // Refused while an operation runs, like any command.
    if (m_pCurNode == nullptr || IsBusy() || paths.empty() || RefuseOnBackup())
        return;
    ArcOutcome outcome;
    RunOperation([&] {
        outcome = AddDiskPaths(*m_pCurNode, paths);
        return outcome.code;
    });
    RefreshList();
    // One path is named in the status line; several are given as a number, so three read "3 项".
    TellOutcome(ArcAction::Add, outcome, 0, paths.size(),
                paths.size() == 1 ? LastName(paths[0])
                                  : Fill("%1 项", {std::to_string(paths.size())}));
}

void CArcDlg::OnDelete() {
    if (m_pCurNode == nullptr)
        return;
    // An empty selection gets a message, while the parent row alone is passed over silently below.
    // Unlike the check-out commands, nothing selected never means the whole folder here.
    if (m_list->GetSelectedRows().empty()) {
        Platform().MessageBox(this, MSG_SELECT_FILE, MB_OK);
        return;
    }
    // The parent row names no entry of this node.
    const std::vector<RowEntry> rows = SelectedEntries();
    if (rows.empty())
        return;
    // The only way back from a deletion is the backup: it is asked first.
    if (Platform().MessageBox(this, DeleteQuestion(rows.size()), MB_YESNO) != IDYES)
        return;
    // Each reference carries the name, whether it is a folder, and the entry itself. The else
    // branch uses row.file without a test, since SelectedEntries returns no row lacking both
    // pointers.
    std::vector<ArcEntryRef> entries;
    entries.reserve(rows.size());
    for (const RowEntry& row : rows) {
        if (row.folder != nullptr)
            entries.push_back({row.folder->GetName(), true, nullptr, row.folder});
        else
            entries.push_back({row.file->GetName(), false, nullptr, row.file});
    }
    ArcOutcome outcome;
    RunOperation([&] {
        outcome = DeleteRows(*m_pCurNode, entries);
        return outcome.code;
    });
    // Checked-out entries deleted leave the record.
    SaveCopyRecord();
    // The old rows may still hold pointers to deleted entries, so the list is rebuilt before the
    // user is told and can act on it again.
    RefreshList();
    TellOutcome(ArcAction::Delete, outcome, 0, entries.size());
}
