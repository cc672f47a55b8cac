#pragma once
#include <string_view>

// The checks of the two password dialogs, as plain functions of what was typed and which
// cipher radio is checked. Texts are UTF-8; lengths count bytes (a CJK character counts 3).

inline constexpr int NEWARC_MIN_PASSWORD = 6;
inline constexpr int NEWARC_MAX_PASSWORD = 16;
// The longest password a format-2 archive is given here: the most the command-line tool reads,
// so that every archive the window makes opens there too.
inline constexpr int NEWARC_MAX_PASSWORD_V2 = 1023;

// The longest new password of an archive of that format version.
int MaxNewPassword(int formatVersion);

// What OK in the new-archive dialog decides: message null means the dialog ends with OK and
// cipherType holds the choice; otherwise the message is shown and the dialog stays open.
struct NewArcVerdict {
    const char* message = nullptr;
    int cipherType = -1;
};

// The radios of the new-archive dialog: ordinary scramble, AES128, AES256.
struct CipherRadios {
    bool scramble = false;
    bool aes128 = false;
    bool aes256 = false;
};

// Length first, then equality, then the cipher choice (first checked radio wins).
NewArcVerdict CheckNewArchive(std::string_view password, std::string_view confirm,
                              CipherRadios radios);

// Every check refuses a text with a NUL byte (MSG_PASSWORD_HAS_NUL): the bytes after it would
// be lost on the way to the engine.

// The password dialog of Open: null when the text may be tried, else the message.
const char* CheckOpenPassword(std::string_view password);

// A new password and its confirmation: length (6 to maxLength bytes), then equality; null when
// they pass, else the message.
const char* CheckNewPasswordPair(std::string_view password, std::string_view confirm,
                                 int maxLength);

// The change-password dialog of an archive of that format version: the current password must
// be given, then the new one passes the checks of New with that format's longest length and
// differs from the current one (the same again would only replace the backup).
const char* CheckChangePassword(std::string_view current, std::string_view password,
                                std::string_view confirm, int formatVersion);

// The messages, as shown.
inline constexpr const char* MSG_PASSWORD_TOO_SHORT = "密码长度不能小于6位";
inline constexpr const char* MSG_PASSWORD_TOO_LONG = "密码长度不能大于16位";
inline constexpr const char* MSG_PASSWORD_TOO_LONG_V2 = "密码长度不能大于1023位";
inline constexpr const char* MSG_PASSWORDS_DIFFER = "输入的密码不同";
inline constexpr const char* MSG_CHOOSE_CIPHER = "请选择加密类型";
inline constexpr const char* MSG_ENTER_PASSWORD = "请输入密码";
inline constexpr const char* MSG_ENTER_CURRENT_PASSWORD = "请输入当前密码";
inline constexpr const char* MSG_SELECT_KEY_FILE = "请选择密钥文件";
inline constexpr const char* MSG_PASSWORD_HAS_NUL = "密码不能含有空字符";
inline constexpr const char* MSG_SAME_PASSWORD = "新密码与当前密码相同";
// The key file chooser's filter: any file can be a key file.
inline constexpr const char* KEY_FILE_FILTER = "所有文件(*)|*||";
