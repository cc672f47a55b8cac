#include "ui/PasswordRules.h"

#include "stream/CipherStream.h"

int MaxNewPassword(int formatVersion) {
    return formatVersion >= 2 ? NEWARC_MAX_PASSWORD_V2 : NEWARC_MAX_PASSWORD;
}

const char* CheckNewPasswordPair(std::string_view password, std::string_view confirm,
                                 int maxLength) {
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
    return password.empty() ? MSG_ENTER_PASSWORD : nullptr;
}

const char* CheckChangePassword(std::string_view current, std::string_view password,
                                std::string_view confirm, int formatVersion) {
    if (current.empty())
        return MSG_ENTER_CURRENT_PASSWORD;
    return CheckNewPasswordPair(password, confirm, MaxNewPassword(formatVersion));
}
