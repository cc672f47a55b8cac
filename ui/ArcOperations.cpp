#include "ui/ArcOperations.h"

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

} // namespace

ArcOutcome AddDiskPath(CArcNode& node, const std::string& path) {
    std::size_t failed = 0;
    const int rc = node.AddPaths({path}, &failed);
    return Outcome(node, rc, Quoted(path), path);
}

ArcOutcome AddDiskPaths(CArcNode& node, const std::vector<std::string>& paths) {
    std::size_t failed = paths.size();
    const int rc = node.AddPaths(paths, &failed);
    if (failed < paths.size())
        return Outcome(node, rc, Quoted(paths[failed]), paths[failed]);
    std::vector<std::string> names(paths);
    return Outcome(node, rc, QuotedNames(names));
}

ArcOutcome DeleteRows(CArcNode& node, const std::vector<ArcEntryRef>& entries) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const ArcEntryRef& entry : entries)
        names.push_back(entry.name);
    std::size_t failed = entries.size();
    const int rc = node.DeleteEntries(entries, &failed);
    // An entry that was not there is named alone; any other failure concerns them all.
    if (rc == AR_NOT_FOUND && failed < names.size())
        return Outcome(node, rc, Quoted(names[failed]));
    return Outcome(node, rc, QuotedNames(names));
}

ArcOutcome ChangeArchivePassword(CArcRoot& root, const char* current, const char* keyFile,
                                 const char* password) {
    ArcOutcome outcome;
    // The current password is checked against the file, as opening would check it: the key
    // held would take any password typed.
    ArcOpenedSlot slot;
    outcome.code = CheckArchivePassword(root, current, keyFile, outcome.failure, &slot);
    if (outcome.code != AR_OK)
        return outcome;
    // The new password takes the place of the one typed: in the slot that it opens, which need
    // not be the slot that opened the archive. A key-file slot keeps needing its key file.
    ArcKeyChange change;
    change.password = password;
    change.slot = slot.index;
    if (slot.keyFile)
        change.keyFile = keyFile;
    outcome.code = root.Container().ChangeKeys(change);
    if (outcome.code != AR_OK)
        outcome.failure = FailureAfter(root, outcome.code);
    return outcome;
}

ArcOutcome RemoveArchiveBackup(CArcRoot& root) {
    ArcOutcome outcome;
    outcome.code = root.Container().RemoveBackup();
    if (outcome.code != AR_OK)
        outcome.failure = FailureAfter(root, outcome.code);
    return outcome;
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
