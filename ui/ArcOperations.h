#pragma once
// The engine work behind the window's commands, apart from any widget: what each command does
// to the current node, and the reason when it fails. The window runs these on its operation
// runner and turns a failure into its message.
#include <string>
#include <vector>

#include "ui/ArcMessages.h"

class CArcNode;
class CArcRoot;
struct ArcEntryRef;

// How a command ended: AR_OK, or the failure with what it concerned (already quoted, or a
// plain phrase), for FailureMessage.
struct ArcOutcome {
    int code = AR_OK;
    ArFailure failure;
    std::string subject;
    bool Failed() const { return code != AR_OK; }
};

enum class EntryOp { CheckIn, UndoCheckOut, CheckOut };

// Adds a disk file, or a disk folder with everything below it, to the node, refusing a name
// that the node holds already (AR_NAME_TAKEN), as the command-line tool does.
ArcOutcome AddDiskPath(CArcNode& node, const std::string& path);
// The same for many disk paths in one rewrite (dropped on the list): nothing is added when one
// fails, and the failure names that one.
ArcOutcome AddDiskPaths(CArcNode& node, const std::vector<std::string>& paths);

// Deletes the rows' entries from the node in one rewrite, so that the backup holds all of
// them; when it fails nothing is deleted.
ArcOutcome DeleteRows(CArcNode& node, const std::vector<ArcEntryRef>& entries);

// Changes the password of root's archive from current to password in one rewrite that keeps
// the version before as the backup; the root goes on under the new password. keyFile (none or
// empty: none) is the key file the archive was opened with. In format 2 the key slot changed is
// the one that current (with keyFile where the slot needs it) opens. AR_WRONG_PASSWORD when
// current does not open the archive as it stands.
ArcOutcome ChangeArchivePassword(CArcRoot& root, const char* current, const char* keyFile,
                                 const char* password);

// Removes the backup of root's archive once the archive is safely on disk.
ArcOutcome RemoveArchiveBackup(CArcRoot& root);

// path with "." and extension appended when its last name has no extension of its own.
std::string WithDefaultExtension(const std::string& path, const char* extension);

// The subject for a failure of the whole node.
inline constexpr const char* SUBJECT_WHOLE_NODE = "当前文件夹中的文件";
