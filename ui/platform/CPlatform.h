#pragma once
#include <string>

class QWidget;

// Message box buttons and answers. A box with OK alone tells of a failure (a warning) unless
// MB_ICONINFORMATION is added; a question is a question. Yes is a question's default button,
// or No with MB_DEFBUTTON2 (for a question whose yes cannot be undone).
enum : int {
    MB_OK = 0,
    MB_YESNOCANCEL = 3,
    MB_YESNO = 4,
    MB_BUTTONS = 0x0F,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// A file chooser's settings. The filter is in the "description|patterns|...||" form.
struct FileChooserSpec {
    std::string filter;
    std::string defaultExt;
    // The folder the chooser starts in; empty: the platform's own choice.
    std::string startFolder;
};

// Everything the interface does that waits on the user outside its own window, or leaves the
// program: one implementation shows the real thing, another answers from a script in tests.
// Texts and paths are UTF-8 bytes (paths as the file system holds them).
class CPlatform {
public:
    virtual ~CPlatform() = default;
    // A modal message box with the program's name as its caption and the icon of its kind;
    // returns IDOK, IDYES, IDNO or IDCANCEL.
    virtual int MessageBox(QWidget* owner, const std::string& text, int buttons) = 0;
    // The save and open file choosers; false when cancelled, else path is set.
    virtual bool SaveFileName(QWidget* owner, const FileChooserSpec& spec, std::string& path) = 0;
    virtual bool OpenFileName(QWidget* owner, const FileChooserSpec& spec, std::string& path) = 0;
    // The folder chooser with a title, starting in start (empty: the platform's own choice);
    // with showFiles, files can be chosen as well.
    virtual bool BrowseFolder(QWidget* owner, const std::string& title, bool showFiles,
                              const std::string& start, std::string& path) = 0;
    // Opens a file with the program associated with its type; false when that failed.
    virtual bool OpenWithAssociated(const std::string& path) = 0;
    // The user's temporary folder, ending with "/".
    virtual std::string TempFolder() = 0;
};
