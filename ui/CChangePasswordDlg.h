#pragma once
#include <QDialog>
#include <string>

class CPlatform;
class QLineEdit;

// The password of the open archive changed: the current password, and the new one twice. OK
// runs CheckChangePassword for the archive's format and shows its message, leaving the dialog
// open, until the checks pass; whether the current password is right is for the change to tell.
class CChangePasswordDlg : public QDialog {
public:
    // Control ids, also the controls' object names.
    enum : int {
        IDC_CURRENT = 1011,
        IDC_NEW = 1012,
        IDC_CONFIRM_NEW = 1013,
    };

    // formatVersion chooses the longest new password (see MaxNewPassword).
    CChangePasswordDlg(CPlatform& platform, int formatVersion, QWidget* parent = nullptr);
    ~CChangePasswordDlg() override;

    // IDOK when OK passed the checks, IDCANCEL for Cancel or the close box.
    int DoModal();
    // Names the archive whose password is changed, in the caption.
    void SetArchiveName(const std::string& name);
    const char* GetCurrentPassword() const { return m_strCurrent.c_str(); }
    const char* GetNewPassword() const { return m_strPassword.c_str(); }

    // OK.
    void accept() override;

private:
    CPlatform& m_platform;
    int m_nFormatVersion;
    std::string m_strCurrent;
    std::string m_strPassword;
    QLineEdit* m_pCurrent;
    QLineEdit* m_pPassword;
    QLineEdit* m_pConfirm;
};
