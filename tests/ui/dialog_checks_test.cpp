// The password dialogs' checks: lengths in bytes of UTF-8, then equality, then the cipher.
#include <gtest/gtest.h>

#include <string>

#include "stream/CipherStream.h"
#include "ui/PasswordRules.h"

namespace {

// Table-driven checks of the three functions that judge what was typed into the password dialogs,
// run on plain strings with no window open. A null message means the input is accepted; otherwise
// the message tells which rule refused it. Rows that break two rules at once pin the order of the
// rules, because just the first one broken is reported. The tests share no changing state, so they
// can run in any order.
struct NewCase {
    const char* what;
    std::string password;
    std::string confirm;
    CipherRadios radios;
    const char* message; // null: accepted
    // Compared just for accepted rows; the -1 in refused rows is a filler that no expectation
    // reads.
    int cipherType;
};

// The flags stand in order of precedence: the first gives CIPHER_SCRAMBLE, the second
// CIPHER_AES128, the third CIPHER_AES256.
constexpr CipherRadios kOrdinary{true, false, false};
constexpr CipherRadios kAes128{false, true, false};
constexpr CipherRadios kAes256{false, false, true};
constexpr CipherRadios kNone{false, false, false};

// Two CJK characters are 6 bytes of UTF-8, six are 18.
const std::string kCjk2 = "密码";
// Six characters but 18 bytes, so a check counting characters would let it pass the 16-byte limit.
// Under format 2, whose limit is 1023, the same string is accepted.
const std::string kCjk6 = "密码密码密码";

TEST(NewArchiveChecks, TheSpecifiedOrderAndBounds) {
    // Rows sit on both sides of each bound: 5 and 6 bytes, 16 and 17. "1234" against "9999" is
    // both short and different and must be told as short.
    const NewCase cases[] = {
        {"empty", "", "", kOrdinary, MSG_PASSWORD_TOO_SHORT, -1},
        {"5 bytes", "12345", "12345", kOrdinary, MSG_PASSWORD_TOO_SHORT, -1},
        {"6 bytes", "123456", "123456", kOrdinary, nullptr, CIPHER_SCRAMBLE},
        {"16 bytes", "1234567890abcdef", "1234567890abcdef", kAes128, nullptr, CIPHER_AES128},
        {"17 bytes", "1234567890abcdefg", "1234567890abcdefg", kOrdinary, MSG_PASSWORD_TOO_LONG,
         -1},
        {"two CJK characters", kCjk2, kCjk2, kAes128, nullptr, CIPHER_AES128},
        {"six CJK characters", kCjk6, kCjk6, kOrdinary, MSG_PASSWORD_TOO_LONG, -1},
        {"one CJK character and 3 bytes", "密abc", "密abc", kOrdinary, nullptr, CIPHER_SCRAMBLE},
        {"short and different: length first", "1234", "9999", kOrdinary, MSG_PASSWORD_TOO_SHORT,
         -1},
        {"long and different: length first", "1234567890abcdefgh", "x", kOrdinary,
         MSG_PASSWORD_TOO_LONG, -1},
        {"different", "123456", "123457", kOrdinary, MSG_PASSWORDS_DIFFER, -1},
        {"confirmation longer", "123456", "1234567", kOrdinary, MSG_PASSWORDS_DIFFER, -1},
        {"letter case differs", "abcdef", "abcdeF", kOrdinary, MSG_PASSWORDS_DIFFER, -1},
        {"no radio", "123456", "123456", kNone, MSG_CHOOSE_CIPHER, -1},
        {"AES256", "123456", "123456", kAes256, nullptr, CIPHER_AES256},
        {"first checked radio wins",
         "123456",
         "123456",
         {true, true, true},
         nullptr,
         CIPHER_SCRAMBLE},
        {"AES128 before AES256", "123456", "123456", {false, true, true}, nullptr, CIPHER_AES128},
    };
    for (const NewCase& c : cases) {
        // Names the row in a failure, since all rows fail on the same few source lines.
        SCOPED_TRACE(c.what);
        const NewArcVerdict v = CheckNewArchive(c.password, c.confirm, c.radios);
        if (c.message == nullptr) {
            EXPECT_EQ(nullptr, v.message);
            EXPECT_EQ(c.cipherType, v.cipherType);
        } else {
            // A failed ASSERT leaves the whole test function, so the rows after it are not run.
            ASSERT_NE(nullptr, v.message);
            EXPECT_STREQ(c.message, v.message);
        }
    }
}

// The checks of New, with the longest length of the archive's format; the current password
// only has to be given.
TEST(ChangePasswordChecks, CurrentFirstThenNewsChecksWithTheFormatsLongestLength) {
    struct Case {
        const char* what;
        std::string current;
        std::string password;
        std::string confirm;
        // Picks the upper bound and its message: 16 bytes for format 1, 1023 for format 2.
        int formatVersion;
        const char* message; // null: accepted
    };
    // Parentheses matter here: with braces, 16 and 'p' would be taken as a list of two characters.
    const std::string bytes16(16, 'p'), bytes17(17, 'p'), bytes1023(1023, 'p'),
        bytes1024(1024, 'p');
    // The NUL is added as a char because building from one literal would stop at it. nulAfter5 has
    // 5 + 1 + 3 = 9 bytes, so expecting the NUL message instead of the too-short one shows that
    // the full size is measured, not the part before the NUL.
    const std::string withNul = std::string("secret") + '\0' + "tail",
                      nulAfter5 = std::string("12345") + '\0' + "678";
    // "12345" in all three fields expects the too-short message, so length is judged before
    // sameness with the current password.
    const Case cases[] = {
        {"no current password, new one too short", "", "123", "123", 1, MSG_ENTER_CURRENT_PASSWORD},
        {"no current password, new one fine", "", "123456", "123456", 2,
         MSG_ENTER_CURRENT_PASSWORD},
        {"any current password of any length", "x", "123456", "123456", 1, nullptr},
        {"5 bytes", "old", "12345", "12345", 2, MSG_PASSWORD_TOO_SHORT},
        {"format 1: 16 bytes", "old", bytes16, bytes16, 1, nullptr},
        {"format 1: 17 bytes", "old", bytes17, bytes17, 1, MSG_PASSWORD_TOO_LONG},
        {"format 1: six CJK characters", "old", kCjk6, kCjk6, 1, MSG_PASSWORD_TOO_LONG},
        {"format 2: 17 bytes", "old", bytes17, bytes17, 2, nullptr},
        {"format 2: six CJK characters", "old", kCjk6, kCjk6, 2, nullptr},
        {"format 2: 1023 bytes", "old", bytes1023, bytes1023, 2, nullptr},
        {"format 2: 1024 bytes", "old", bytes1024, bytes1024, 2, MSG_PASSWORD_TOO_LONG_V2},
        {"long and different: length first", "old", bytes17, "x", 1, MSG_PASSWORD_TOO_LONG},
        {"different", "old", "123456", "123457", 2, MSG_PASSWORDS_DIFFER},
        {"a NUL byte in the new password", "old", withNul, withNul, 2, MSG_PASSWORD_HAS_NUL},
        {"a NUL byte that leaves 5 bytes before it", "old", nulAfter5, nulAfter5, 1,
         MSG_PASSWORD_HAS_NUL},
        {"the current password again", "123456", "123456", "123456", 2, MSG_SAME_PASSWORD},
        {"the current password again, too short for a new one", "12345", "12345", "12345", 1,
         MSG_PASSWORD_TOO_SHORT},
        {"a NUL byte in the current password", std::string("old") + '\0', "123456", "123456", 2,
         MSG_PASSWORD_HAS_NUL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const char* message =
            CheckChangePassword(c.current, c.password, c.confirm, c.formatVersion);
        if (c.message == nullptr) {
            EXPECT_EQ(nullptr, message);
        } else {
            ASSERT_NE(nullptr, message);
            EXPECT_STREQ(c.message, message);
        }
    }
}

TEST(OpenPasswordCheck, OnlyTheEmptyTextIsRefused) {
    // The wording is spelled out instead of taken from a constant, so a changed text fails here.
    EXPECT_STREQ("请输入密码", CheckOpenPassword(""));
    EXPECT_EQ(nullptr, CheckOpenPassword("x"));
    // 300 bytes is far over format 1's limit, yet passes: this check is given no format and sets
    // no such bound.
    EXPECT_EQ(nullptr, CheckOpenPassword(std::string(300, 'p')));
    EXPECT_EQ(nullptr, CheckOpenPassword(kCjk6));
}

} // namespace
