#include "ui/platform/CQtPlatform.h"
#include "ui/Language.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace {

QString FromPath(const std::string& path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

std::string ToPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

std::string WithExtension(const std::string& path, const std::string& ext) {
    if (ext.empty())
        return path;
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return path;
    return path + "." + ext;
}

// A chooser of files that also takes a folder: OK with a folder chosen in the list or typed
// ends the dialog with that folder, where Qt's own walks into it.
class CFileOrFolderDialog final : public QFileDialog {
public:
    CFileOrFolderDialog(QWidget* owner, const QString& title) : QFileDialog(owner, title) {}

    void accept() override {
        if (m_bFoldersToo) {
            const QStringList files = selectedFiles();
            if (!files.isEmpty()) {
                const QFileInfo info(files.front());
                // The folder shown itself (nothing chosen in it) is not taken.
                if (info.isDir() && QDir(info.absoluteFilePath()) != directory()) {
                    m_strChosen = info.absoluteFilePath();
                    QDialog::accept();
                    return;
                }
            }
        }
        QFileDialog::accept();
    }

    bool m_bFoldersToo = false;
    QString m_strChosen;
};

} // namespace

std::string QtFilterText(const std::string& filter) {
    std::string out;
    std::size_t p = 0;
    while (p < filter.size()) {
        const std::size_t bar = filter.find('|', p);
        if (bar == std::string::npos || bar == p)
            break;
        const std::size_t end = filter.find('|', bar + 1);
        const std::string desc = filter.substr(p, bar - p);
        const std::string patterns =
            filter.substr(bar + 1, (end == std::string::npos ? filter.size() : end) - bar - 1);
        if (!out.empty())
            out += ";;";
        // A description that already ends with its patterns is kept as it is.
        const std::string shown = "(" + patterns + ")";
        if (desc.size() >= shown.size() &&
            desc.compare(desc.size() - shown.size(), shown.size(), shown) == 0)
            out += desc;
        else
            out.append(desc).append(" ").append(shown);
        if (end == std::string::npos)
            break;
        p = end + 1;
    }
    return out;
}

void PrepareMessageBox(QMessageBox& box, const std::string& text, int buttons) {
    box.setWindowTitle(QString::fromUtf8(MESSAGE_CAPTION));
    // Fixed texts are translated whole here; built ones come translated.
    box.setText(TrText(text));
    box.setTextFormat(Qt::PlainText);
    switch (buttons & MB_BUTTONS) {
    case MB_YESNO:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton((buttons & MB_DEFBUTTON2) != 0 ? QMessageBox::No : QMessageBox::Yes);
        break;
    case MB_YESNOCANCEL:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    default:
        box.setIcon((buttons & MB_ICONINFORMATION) != 0 ? QMessageBox::Information
                                                        : QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
}

int CQtPlatform::MessageBox(QWidget* owner, const std::string& text, int buttons) {
    QMessageBox box(owner);
    PrepareMessageBox(box, text, buttons);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    case QMessageBox::Cancel:
        return IDCANCEL;
    default:
        break;
    }
    // A question closed by its close box is not a yes.
    const int kind = buttons & MB_BUTTONS;
    return kind == MB_YESNO ? IDNO : kind == MB_YESNOCANCEL ? IDCANCEL : IDOK;
}

bool CQtPlatform::SaveFileName(QWidget* owner, const FileChooserSpec& spec, std::string& path) {
    // The chooser appends the default extension itself, so that its question before replacing
    // a file is asked about the name that will be used.
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QString::fromStdString(QtFilterText(spec.filter)));
    dialog.setDefaultSuffix(QString::fromStdString(spec.defaultExt));
    if (!spec.startFolder.empty())
        dialog.setDirectory(FromPath(spec.startFolder));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    path = WithExtension(ToPath(dialog.selectedFiles().front()), spec.defaultExt);
    return true;
}

bool CQtPlatform::OpenFileName(QWidget* owner, const FileChooserSpec& spec, std::string& path) {
    const QString chosen =
        QFileDialog::getOpenFileName(owner, QString(), FromPath(spec.startFolder),
                                     QString::fromStdString(QtFilterText(spec.filter)));
    if (chosen.isEmpty())
        return false;
    path = ToPath(chosen);
    return true;
}

bool CQtPlatform::BrowseFolder(QWidget* owner, const std::string& title, bool showFiles,
                               const std::string& start, std::string& path) {
    CFileOrFolderDialog dialog(owner, QString::fromStdString(title));
    if (!start.empty())
        dialog.setDirectory(FromPath(start));
    // Qt's own dialog: the system's may not let a folder be chosen where files are shown.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (showFiles) {
        // Files and folders alike: OK on a folder chooses it; a double-click walks into it.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog.setLabelText(QFileDialog::Accept, TrText("确定"));
        dialog.m_bFoldersToo = true;
    } else {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    }
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QString chosen =
        !dialog.m_strChosen.isEmpty()
            ? dialog.m_strChosen
            : (dialog.selectedFiles().isEmpty() ? QString() : dialog.selectedFiles().front());
    if (chosen.isEmpty())
        return false;
    path = ToPath(chosen);
    return true;
}

bool CQtPlatform::OpenWithAssociated(const std::string& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(FromPath(path)));
}

std::string CQtPlatform::TempFolder() {
    std::string folder = ToPath(QDir::tempPath());
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}
