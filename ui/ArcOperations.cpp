#include "ui/ArcOperations.h"

#include <sys/stat.h>

#include "engine/ArcTree.h"

namespace {

ArcOutcome Outcome(CArcNode& node, int code, std::string subject,
                   const std::string& diskPath = {}) {
    ArcOutcome outcome;
    outcome.code = code;
    if (code != AR_OK) {
        outcome.failure = FailureAfter(node, code, diskPath);
        outcome.subject = std::move(subject);
    }
    return outcome;
}

// Nothing checked out is nothing to check in or undo, and no failure.
int NothingToDoIsDone(int rc) {
    return rc == AR_NOT_CHECKED_OUT ? AR_OK : rc;
}

int RunOnFolder(CArcNode& folder, EntryOp op, const std::string& target) {
    switch (op) {
    case EntryOp::CheckIn:
        return NothingToDoIsDone(folder.CheckInAll(true));
    case EntryOp::UndoCheckOut:
        return NothingToDoIsDone(folder.UndoCheckOutAll(true));
    case EntryOp::CheckOut:
        return folder.CheckOutAll(target.c_str(), true);
    }
    return AR_OK;
}

int RunOnFile(CArcItem& file, EntryOp op, const std::string& target) {
    int rc = AR_OK;
    switch (op) {
    case EntryOp::CheckIn:
        rc = file.CheckIn();
        break;
    case EntryOp::UndoCheckOut:
        rc = file.UndoCheckOut();
        break;
    case EntryOp::CheckOut:
        return file.CheckOut(target.c_str());
    }
    return NothingToDoIsDone(rc);
}

} // namespace

ArcOutcome RunEntryOp(CArcNode& node, const std::vector<SelectedRow>& rows, EntryOp op,
                      const std::string& folder) {
    if (rows.empty())
        return Outcome(node, RunOnFolder(node, op, folder), SUBJECT_WHOLE_NODE, folder);
    for (const SelectedRow& row : rows) {
        int rc = AR_OK;
        std::string concerned = folder;
        if (row.isFolder) {
            CArcFolder* child = node.FindFolder(row.name.c_str());
            if (child == nullptr)
                continue;
            rc = RunOnFolder(*child, op, folder);
        } else {
            CArcItem* file = node.FindFile(row.name.c_str());
            if (file == nullptr)
                continue;
            // The copy concerned: the one to write, or the one checked out.
            concerned = op == EntryOp::CheckOut ? folder + PATH_SEP_TEXT + row.name
                        : file->IsCheckedOut()  ? std::string(file->GetCheckOutPath())
                                                : std::string();
            rc = RunOnFile(*file, op, folder);
        }
        if (rc != AR_OK)
            return Outcome(node, rc, Quoted(row.name), concerned);
    }
    return {};
}

ArcOutcome AddDiskPath(CArcNode& node, const std::string& path) {
    struct stat st {};
    const bool file = ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    const int rc = file ? node.AddFile(path.c_str()) : node.AddFolder(path.c_str());
    return Outcome(node, rc, Quoted(path), path);
}

ArcOutcome DeleteRows(CArcNode& node, const std::vector<SelectedRow>& rows) {
    std::vector<ArcEntryRef> entries;
    std::vector<std::string> names;
    entries.reserve(rows.size());
    for (const SelectedRow& row : rows) {
        entries.push_back({row.name, row.isFolder, nullptr});
        names.push_back(row.name);
    }
    std::size_t failed = entries.size();
    const int rc = node.DeleteEntries(entries, &failed);
    // An entry that was not there is named alone; any other failure concerns them all.
    if (rc == AR_NOT_FOUND && failed < names.size())
        return Outcome(node, rc, Quoted(names[failed]));
    return Outcome(node, rc, QuotedNames(names));
}

std::string WithDefaultExtension(const std::string& path, const char* extension) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (start >= path.size())
        return path;
    // A dot that begins the name (a hidden file's) is no extension.
    const std::size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && dot > start)
        return path;
    return path + "." + extension;
}
