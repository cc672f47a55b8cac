// The password dialogs: their templates in dialog units and their OK handlers.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <utility>

#include "crypto/Wipe.h"
#include "res/Resource.h"
#include "stream/CipherStream.h"
#include "ui/CChangePasswordDlg.h"
#include "ui/CNewArcDlg.h"
#include "ui/CPasswordDlg.h"
#include "ui/DialogUnits.h"
#include "ui/Language.h"
#include "ui/PasswordRules.h"
#include "ui/platform/CPlatform.h"

namespace {

// The bytes of an edit's text in UTF-8.
std::string TextOf(const QLineEdit* edit) {
    return edit->text().toUtf8().toStdString();
}

void Wipe(std::string& text) {
    if (!text.empty())
        SecureWipe(text.data(), text.size());
    text.clear();
}

QLineEdit* PasswordEdit(QWidget* parent, int id, const QRect& rect) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    edit->setEchoMode(QLineEdit::Password);
    edit->setGeometry(rect);
    return edit;
}

void Label(QWidget* parent, const char* text, const QRect& rect) {
    auto* label = new QLabel(TrText(text), parent);
    label->setGeometry(rect);
}

// The OK ("确认", default) and Cancel ("取消") buttons at the templates' common place.
void OkCancel(QDialog* dialog, const CDialogUnits& du) {
    auto* ok = new QPushButton(TrText("确认"), dialog);
    ok->setObjectName(QStringLiteral("1"));
    ok->setGeometry(du.Rect(130, 7, 50, 14));
    ok->setDefault(true);
    auto* cancel = new QPushButton(TrText("取消"), dialog);
    cancel->setObjectName(QStringLiteral("2"));
    cancel->setGeometry(du.Rect(130, 24, 50, 14));
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

// Fixed size, caption and close box, no minimise or maximise box.
void Frame(QDialog* dialog, const char* caption, const CDialogUnits& du, int cx, int cy) {
    dialog->setWindowTitle(TrText(caption));
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    dialog->setFixedSize(du.X(cx), du.Y(cy));
    dialog->setModal(true);
}

} // namespace

CNewArcDlg::CNewArcDlg(CPlatform& platform, QWidget* parent)
    : QDialog(parent), m_platform(platform) {
    setObjectName(QStringLiteral("151"));
    setFont(DialogFont("System", 10));
    const CDialogUnits du(font());
    Frame(this, "设置加密属性", du, 187, 105);
    Label(this, "请输入密码:", du.Rect(10, 8, 108, 8));
    m_pPassword = PasswordEdit(this, IDC_PASSWORD, du.Rect(10, 19, 108, 14));
    m_pConfirm = PasswordEdit(this, IDC_CONFIRM, du.Rect(10, 49, 108, 14));
    Label(this, "请再次输入密码:", du.Rect(10, 37, 119, 8));
    Label(this, "请选择加密类型:", du.Rect(10, 66, 59, 8));
    m_pScramble = new QRadioButton(TrText("普通"), this);
    m_pScramble->setObjectName(QString::number(IDC_SCRAMBLE));
    m_pScramble->setGeometry(du.Rect(12, 82, 32, 10));
    m_pAes128 = new QRadioButton(QStringLiteral("AES128"), this);
    m_pAes128->setObjectName(QString::number(IDC_AES128));
    m_pAes128->setGeometry(du.Rect(57, 82, 41, 10));
    m_pAes256 = new QRadioButton(TrText("AES-256 新格式"), this);
    m_pAes256->setObjectName(QString::number(IDC_AES256));
    m_pAes256->setGeometry(du.Rect(104, 82, 78, 10));
    // Made last, so that focus starts in the password edit.
    OkCancel(this, du);
    OnInitDialog();
}

CNewArcDlg::~CNewArcDlg() {
    Wipe(m_strPassword);
}

void CNewArcDlg::OnInitDialog() {
    m_pAes256->setChecked(true);
}

ArcNewFormat CNewArcDlg::GetFormat() const {
    if (m_nCipherType == CIPHER_AES256)
        return ArcNewFormat(2);
    return ArcNewFormat(1, m_nCipherType);
}

int CNewArcDlg::DoModal() {
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CNewArcDlg::accept() {
    std::string password = TextOf(m_pPassword);
    std::string confirm = TextOf(m_pConfirm);
    const CipherRadios radios{m_pScramble->isChecked(), m_pAes128->isChecked(),
                              m_pAes256->isChecked()};
    const NewArcVerdict verdict = CheckNewArchive(password, confirm, radios);
    Wipe(confirm);
    if (verdict.message != nullptr) {
        Wipe(password);
        m_platform.MessageBox(this, verdict.message, MB_OK);
        return;
    }
    Wipe(m_strPassword);
    m_strPassword = std::move(password);
    m_nCipherType = verdict.cipherType;
    QDialog::accept();
}

CPasswordDlg::CPasswordDlg(CPlatform& platform, KeyFileNeed keyFile, QWidget* parent)
    : QDialog(parent), m_platform(platform), m_keyFileNeed(keyFile) {
    setObjectName(QStringLiteral("152"));
    setFont(DialogFont("System", 10));
    const CDialogUnits du(font());
    const bool withKeyFile = keyFile != KeyFileNeed::None;
    Frame(this, "请输入密码", du, 187, withKeyFile ? 75 : 49);
    Label(this, "请输入密码:", du.Rect(11, 11, 43, 8));
    m_pPassword = PasswordEdit(this, IDC_PASSWORD, du.Rect(10, 24, 113, 14));
    OkCancel(this, du);
    if (!withKeyFile)
        return;
    // Below the password: the key file's path, which only the chooser fills, and its button.
    Label(this, keyFile == KeyFileNeed::Required ? "密钥文件:" : "密钥文件(可不选):",
          du.Rect(11, 43, 112, 8));
    m_pKeyFile = new QLineEdit(this);
    m_pKeyFile->setObjectName(QString::number(IDC_KEY_FILE));
    m_pKeyFile->setReadOnly(true);
    m_pKeyFile->setGeometry(du.Rect(10, 54, 113, 14));
    auto* browse = new QPushButton(TrText("浏览..."), this);
    browse->setObjectName(QString::number(IDC_BROWSE_KEY_FILE));
    browse->setGeometry(du.Rect(130, 54, 50, 14));
    browse->setAutoDefault(false);
    QObject::connect(browse, &QPushButton::clicked, this, [this] { OnBrowseKeyFile(); });
    // Tab goes from the password to the key file's button, then to OK and Cancel.
    setTabOrder(m_pPassword, browse);
    setTabOrder(browse, m_pKeyFile);
    setTabOrder(m_pKeyFile, findChild<QPushButton*>(QStringLiteral("1")));
}

CPasswordDlg::~CPasswordDlg() {
    Wipe(m_strPassword);
}

void CPasswordDlg::SetArchiveName(const std::string& name) {
    setWindowTitle(TrText("请输入密码 - ") +
                   QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

void CPasswordDlg::SetKeyFile(const std::string& path) {
    if (m_pKeyFile == nullptr)
        return;
    m_strKeyFile = path;
    m_pKeyFile->setText(
        QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size()))));
    m_pKeyFile->setCursorPosition(0);
}

void CPasswordDlg::OnBrowseKeyFile() {
    FileChooserSpec spec{Tr(KEY_FILE_FILTER), {}, {}};
    const std::size_t slash = m_strKeyFile.find_last_of('/');
    if (slash != std::string::npos)
        spec.startFolder = m_strKeyFile.substr(0, slash + 1);
    std::string chosen;
    if (m_platform.OpenFileName(this, spec, chosen))
        SetKeyFile(chosen);
}

int CPasswordDlg::DoModal() {
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CPasswordDlg::accept() {
    Wipe(m_strPassword);
    m_strPassword = TextOf(m_pPassword);
    const char* message = CheckOpenPassword(m_strPassword);
    if (message == nullptr && m_keyFileNeed == KeyFileNeed::Required && m_strKeyFile.empty())
        message = MSG_SELECT_KEY_FILE;
    if (message != nullptr) {
        m_platform.MessageBox(this, message, MB_OK);
        return;
    }
    QDialog::accept();
}

CChangePasswordDlg::CChangePasswordDlg(CPlatform& platform, int formatVersion, QWidget* parent)
    : QDialog(parent), m_platform(platform), m_nFormatVersion(formatVersion) {
    setObjectName(QString::number(IDD_CHANGE_PASSWORD));
    setFont(DialogFont("System", 10));
    const CDialogUnits du(font());
    Frame(this, "修改密码", du, 187, 100);
    Label(this, "请输入当前密码:", du.Rect(10, 8, 108, 8));
    m_pCurrent = PasswordEdit(this, IDC_CURRENT, du.Rect(10, 19, 108, 14));
    Label(this, "请输入新密码:", du.Rect(10, 38, 108, 8));
    m_pPassword = PasswordEdit(this, IDC_NEW, du.Rect(10, 49, 108, 14));
    Label(this, "请再次输入新密码:", du.Rect(10, 68, 119, 8));
    m_pConfirm = PasswordEdit(this, IDC_CONFIRM_NEW, du.Rect(10, 79, 108, 14));
    // Made last, so that focus starts in the current password's edit.
    OkCancel(this, du);
}

CChangePasswordDlg::~CChangePasswordDlg() {
    Wipe(m_strCurrent);
    Wipe(m_strPassword);
}

void CChangePasswordDlg::SetArchiveName(const std::string& name) {
    setWindowTitle(TrText("修改密码 - ") +
                   QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

int CChangePasswordDlg::DoModal() {
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CChangePasswordDlg::accept() {
    std::string current = TextOf(m_pCurrent);
    std::string password = TextOf(m_pPassword);
    std::string confirm = TextOf(m_pConfirm);
    const char* message = CheckChangePassword(current, password, confirm, m_nFormatVersion);
    Wipe(confirm);
    if (message != nullptr) {
        Wipe(current);
        Wipe(password);
        m_platform.MessageBox(this, message, MB_OK);
        return;
    }
    Wipe(m_strCurrent);
    Wipe(m_strPassword);
    m_strCurrent = std::move(current);
    m_strPassword = std::move(password);
    QDialog::accept();
}
