#include "ui/PasswordRules.h"

#include "stream/CipherStream.h"

int MaxNewPassword(int formatVersion) {
    return formatVersion >= 2 ? NEWARC_MAX_PASSWORD_V2 : NEWARC_MAX_PASSWORD;
}

namespace {

// A NUL byte ends the password where the engine takes it (and the command-line tool refuses
// such a password), so what follows it would be silently dropped.
bool HasNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

} // namespace

const char* CheckNewPasswordPair(std::string_view password, std::string_view confirm,
                                 int maxLength) {
    if (HasNul(password))
        return MSG_PASSWORD_HAS_NUL;
    if (password.size() < NEWARC_MIN_PASSWORD)
        return MSG_PASSWORD_TOO_SHORT;
    if (password.size() > static_cast<std::size_t>(maxLength))
        return maxLength > NEWARC_MAX_PASSWORD ? MSG_PASSWORD_TOO_LONG_V2 : MSG_PASSWORD_TOO_LONG;
    if (password != confirm)
        return MSG_PASSWORDS_DIFFER;
    return nullptr;
}

NewArcVerdict CheckNewArchive(std::string_view password, std::string_view confirm,
                              CipherRadios radios) {
    NewArcVerdict verdict;
    verdict.message = CheckNewPasswordPair(password, confirm, NEWARC_MAX_PASSWORD);
    if (verdict.message != nullptr)
        return verdict;
    if (radios.scramble)
        verdict.cipherType = CIPHER_SCRAMBLE;
    else if (radios.aes128)
        verdict.cipherType = CIPHER_AES128;
    else if (radios.aes256)
        verdict.cipherType = CIPHER_AES256;
    else
        verdict.message = MSG_CHOOSE_CIPHER;
    return verdict;
}

const char* CheckOpenPassword(std::string_view password) {
    if (password.empty())
        return MSG_ENTER_PASSWORD;
    return HasNul(password) ? MSG_PASSWORD_HAS_NUL : nullptr;
}

const char* CheckChangePassword(std::string_view current, std::string_view password,
                                std::string_view confirm, int formatVersion) {
    if (current.empty())
        return MSG_ENTER_CURRENT_PASSWORD;
    if (HasNul(current))
        return MSG_PASSWORD_HAS_NUL;
    if (const char* message =
            CheckNewPasswordPair(password, confirm, MaxNewPassword(formatVersion)))
        return message;
    return password == current ? MSG_SAME_PASSWORD : nullptr;
}
