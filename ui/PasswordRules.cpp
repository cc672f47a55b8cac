#include "ui/PasswordRules.h"

#include "stream/CipherStream.h"

NewArcVerdict CheckNewArchive(std::string_view password, std::string_view confirm,
                              CipherRadios radios) {
    NewArcVerdict verdict;
    if (password.size() < NEWARC_MIN_PASSWORD) {
        verdict.message = MSG_PASSWORD_TOO_SHORT;
        return verdict;
    }
    if (password.size() > NEWARC_MAX_PASSWORD) {
        verdict.message = MSG_PASSWORD_TOO_LONG;
        return verdict;
    }
    if (password != confirm) {
        verdict.message = MSG_PASSWORDS_DIFFER;
        return verdict;
    }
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
