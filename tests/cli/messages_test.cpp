// How names and paths are shown in messages and listings.
#include <gtest/gtest.h>

#include <string>

#include "cli/Messages.h"

namespace {

TEST(CliShownText, ControlsAndBytesThatAreNotUtf8AreEscaped) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain text", "notes/todo.txt", "notes/todo.txt"},
        {"letters beyond ASCII", "caf\xc3\xa9 \xe6\x96\x87\xe6\xa1\xa3 \xf0\x9f\x93\x81",
         "caf\xc3\xa9 \xe6\x96\x87\xe6\xa1\xa3 \xf0\x9f\x93\x81"},
        {"C0 controls", std::string("a\nb\x1b[2J\tc\0d", 11), "a\\x0ab\\x1b[2J\\x09c\\x00d"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"first C1 control, U+0080", "a\xc2\x80", "a\\u0080"},
        {"CSI, U+009B",
         "\xc2\x9b"
         "31m",
         "\\u009b31m"},
        {"last C1 control, U+009F", "\xc2\x9fz", "\\u009fz"},
        {"U+00A0 is no control", "\xc2\xa0", "\xc2\xa0"},
        {"left-to-right embedding, U+202A", "\xe2\x80\xaa", "\\u202a"},
        {"right-to-left override, U+202E", "evil\xe2\x80\xaetxt.exe", "evil\\u202etxt.exe"},
        {"U+2029 and U+202F are left alone", "\xe2\x80\xa9\xe2\x80\xaf",
         "\xe2\x80\xa9\xe2\x80\xaf"},
        {"left-to-right isolate, U+2066", "\xe2\x81\xa6x", "\\u2066x"},
        {"pop directional isolate, U+2069", "\xe2\x81\xa9", "\\u2069"},
        {"U+2065 and U+206A are left alone", "\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x81\xa5\xe2\x81\xaa"},
        {"a lone C1 byte",
         "a\x9b"
         "1m",
         "a\\x9b1m"},
        {"Latin-1 text", "caf\xe9", "caf\\xe9"},
        {"a sequence cut short at the end", "x\xe2\x80", "x\\xe2\\x80"},
        {"an overlong form of '/'", "\xc0\xaf", "\\xc0\\xaf"},
        {"an overlong form of U+202E", "\xf0\x82\x80\xae", "\\xf0\\x82\\x80\\xae"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.shown, ShownText(c.text)) << c.what;
}

TEST(CliShownText, QuotedWrapsTheShownText) {
    EXPECT_EQ("'a\\u202eb'", Quoted("a\xe2\x80\xae"
                                    "b"));
}

} // namespace
