#pragma once
#include <QDialog>
#include <string>

#include "ui/EngineFace.h"

class CPlatform;
class QLineEdit;

// Dialog 152: the password of an archive to open, and for an archive with key-file slots the
// key file beside it (a read-only path, chosen with 浏览...). OK refuses the empty password,
// and no key file where every slot needs one; whether they are right is for opening to tell.
class CPasswordDlg : public QDialog {
public:
    enum : int { IDC_PASSWORD = 1001, IDC_KEY_FILE = 1014, IDC_BROWSE_KEY_FILE = 1015 };

    // keyFile: what the archive's slots ask beside the password (None: no key-file field).
    explicit CPasswordDlg(CPlatform& platform, KeyFileNeed keyFile = KeyFileNeed::None,
                          QWidget* parent = nullptr);
    ~CPasswordDlg() override;

    int DoModal();
    // Names the archive whose password is asked, in the caption.
    void SetArchiveName(const std::string& name);
    const char* GetPassword() const { return m_strPassword.c_str(); }
    // The key file shown (chosen, or given with SetKeyFile); empty: none.
    const std::string& GetKeyFile() const { return m_strKeyFile; }
    void SetKeyFile(const std::string& path);

    // 浏览...: the platform's file chooser, starting in the folder of the key file shown.
    void OnBrowseKeyFile();
    void accept() override;

private:
    CPlatform& m_platform;
    KeyFileNeed m_keyFileNeed;
    std::string m_strPassword;
    std::string m_strKeyFile;
    QLineEdit* m_pPassword;
    QLineEdit* m_pKeyFile = nullptr;
};
