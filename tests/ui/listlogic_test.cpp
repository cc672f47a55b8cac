#include "ui/ListLogic.h"
#include "ui/ToolText.h"
#include "ui/UiTestUtil.h"
#include "ui/platform/CQtPlatform.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

TEST(ToolTextTest, LabelAndTooltipFollowTheLineFeedRules) {
    struct Case {
        const char* text;
        const char* label;
        const char* tooltip;
    };
    const Case cases[] = {
        {"新建", "新建", "新建"}, // the shipped strings: one piece for both
        {"A\nB", "B", "B"},       // two pieces: the second for both
        {"A\nB\nC", "C", "B\nC"}, // three: the last as label, all after the first as tip
        {"A\n", "A", ""},         // one piece and a line feed: no tooltip
        {"", "", ""},             // a missing string
        {"\n\nX", "X", "\nX"},    // empty pieces are skipped for the label
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.label, ButtonLabel(c.text)) << c.text;
        EXPECT_EQ(c.tooltip, ToolTipText(c.text)) << c.text;
    }
}

TEST(ToolTextTest, CutKeepsWholeUtf8Characters) {
    EXPECT_EQ("abc", CutUtf8("abc", 79));
    EXPECT_EQ("新", CutUtf8("新建", 5)); // 3 + 3 bytes: the second does not fit
    EXPECT_EQ("新建", CutUtf8("新建", 6));
    EXPECT_EQ(79u, CutUtf8(std::string(100, 'x'), 79).size());
}

TEST(PlatformTest, FileChooserFilterInQtForm) {
    EXPECT_EQ("加密文档(*.tzr)", QtFilterText("加密文档(*.tzr)|*.tzr||"));
    EXPECT_EQ("Text (*.txt);;All (*)", QtFilterText("Text|*.txt|All|*||"));
    EXPECT_EQ("", QtFilterText(""));
}

TEST(ListLogicTest, ColumnsFromTheirText) {
    struct Case {
        const char* spec;
        std::vector<ColumnSpec> columns;
    };
    const Case cases[] = {
        {"Name,120;Size,90;Type,90;Modify time,90",
         {{"Name", 120}, {"Size", 90}, {"Type", 90}, {"Modify time", 90}}},
        {"", {}},
        {"Name", {}},                             // no comma: no column
        {"A,10;B", {{"A", 10}}},                  // parsing stops at the entry without a comma
        {"A,x;B,5;", {{"A", 0}, {"B", 5}}},       // a width that is no number is 0; ";" at the end
        {",7", {{"", 7}}},                        // an empty name
        {"A;B,3", {{"A;B", 3}}},                  // the name runs to the next comma
        {"A, 12px;B,-4", {{"A", 12}, {"B", -4}}}, // atoi: blanks, digits up to the first other
        {"A,99999999999", {{"A", 2147483647}}},   // held to the int range
    };
    for (const Case& c : cases) {
        const auto got = ParseColumns(c.spec);
        ASSERT_EQ(c.columns.size(), got.size()) << c.spec;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(c.columns[i].name, got[i].name) << c.spec;
            EXPECT_EQ(c.columns[i].width, got[i].width) << c.spec;
        }
    }
}

TEST(ListLogicTest, KindsOfCellTexts) {
    EXPECT_TRUE(IsNumber(""));
    EXPECT_TRUE(IsNumber("0123"));
    EXPECT_FALSE(IsNumber("-"));
    EXPECT_FALSE(IsNumber("12a"));
    EXPECT_FALSE(IsNumber("\xD9\xA1")); // a digit of another script is no number
    EXPECT_TRUE(IsDate("01/02/2024"));
    EXPECT_FALSE(IsDate("1/02/2024"));
    EXPECT_FALSE(IsDate("01-02-2024"));
    EXPECT_FALSE(IsDate("01/02/20245"));
    EXPECT_TRUE(IsTimeText("Wed Jun 30 21:49:08 1993\n"));
    EXPECT_TRUE(IsTimeText("Sat Jan  5 01:02:03 2024"));
    EXPECT_FALSE(IsTimeText("Xyz Jun 30 21:49:08 1993\n"));
    EXPECT_FALSE(IsTimeText("Wed Jun 30 21:49:08 1993\n\n"));
}

TEST(ListLogicTest, CellComparison) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"20", "100", -1}, // sizes as numbers
        {"", "0", 0},      // the empty text is 0
        {"", "1", -1},
        {"007", "7", 0},
        {"99999999999999999999", "100", 1},                               // beyond any integer type
        {"31/12/2023", "01/01/2024", -1},                                 // dates by year first
        {"01/02/2024", "02/01/2024", 1},                                  // then month
        {"02/01/2024", "01/01/2024", 1},                                  // then day
        {"Wed Jan  3 10:00:00 2024\n", "Mon Jan  8 09:00:00 2024\n", -1}, // time, not weekday
        {"Sun Dec 31 23:59:59 2023\n", "Mon Jan  1 00:00:00 2024\n", -1},
        {"Mon Jan  1 00:00:01 2024\n", "Mon Jan  1 00:00:00 2024\n", 1},
        {"FILE", "DIR", 1}, // text
        {"abc", "abc", 0},
        {"-", "100", 1}, // different kinds: numbers first, both ways round
        {"100", "-", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.order, CompareCells(c.a, c.b)) << c.a << " / " << c.b;
        EXPECT_EQ(-c.order, CompareCells(c.b, c.a)) << c.b << " / " << c.a;
    }
}

TEST(ListLogicTest, CellOrderIsTransitiveOverMixedKinds) {
    // With the kind taken from one text, or text order across kinds, these three form a cycle.
    const std::vector<std::string> texts = {
        "2", "10", "1a", "-", "", "01/01/2000", "Mon Jan  1 00:00:00 2024\n", "z"};
    for (const auto& a : texts) {
        for (const auto& b : texts) {
            for (const auto& c : texts) {
                if (CompareCells(a, b) < 0 && CompareCells(b, c) < 0) {
                    EXPECT_LT(CompareCells(a, c), 0) << a << " < " << b << " < " << c;
                }
            }
        }
    }
}

TEST(ListLogicTest, SortedOrderIsTheCellOrderWithTheParentFirstAndTiesInPlace) {
    TestApp();
    // Every kind, numbers on both sides of what fits a machine word, texts that repeat and more
    // distinct texts than are remembered, equal cells apart, names that show alike.
    std::vector<std::string> texts = {"..",
                                      "FILE",
                                      "DIR",
                                      "007",
                                      "7",
                                      "",
                                      "100",
                                      "9999999999999999999",
                                      "10000000000000000000",
                                      "0099999999999999999999",
                                      "99999999999999999999",
                                      "31/12/2023",
                                      "01/01/2024",
                                      "Mon Jan  1 00:00:00 2024\n",
                                      "Sun Dec 31 23:59:59 2023\n",
                                      "-",
                                      "\xFF",
                                      "\xFE",
                                      "b",
                                      "B"};
    for (int i = 0; i < 100; ++i)
        texts.push_back("name " + std::to_string((i * 37) % 100));
    for (int i = 0; i < 40; ++i)
        texts.push_back(i % 2 == 0 ? "FILE" : "name " + std::to_string(99 - i));
    std::vector<std::string_view> cells(texts.begin(), texts.end());
    std::vector<char> first(cells.size(), 0);
    first[0] = 1;
    for (const bool ascending : {true, false}) {
        std::vector<std::uint32_t> expected(cells.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] = static_cast<std::uint32_t>(i);
        std::stable_sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) {
            if (first[a] != first[b])
                return first[a] > first[b];
            return ascending ? CompareCells(cells[a], cells[b]) < 0
                             : CompareCells(cells[b], cells[a]) < 0;
        });
        EXPECT_EQ(expected, SortedOrder(cells, first, ascending)) << ascending;
    }
}

std::string Widths(std::initializer_list<std::uint32_t> words) {
    std::string bytes;
    for (std::uint32_t w : words) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
    }
    return bytes;
}

TEST(ListLogicTest, SavedWidthsAreReadOnlyWhenTheyFit) {
    EXPECT_EQ((std::vector<int>{50, 60, 70, 80}),
              ParseColumnWidths(Widths({4, 50, 60, 70, 80}), 4).value());
    EXPECT_EQ((std::vector<int>{50, 60, 70, 80}),
              ParseColumnWidths(Widths({4, 50, 60, 70, 80}) + "xy", 4).value());
    EXPECT_FALSE(ParseColumnWidths(Widths({3, 50, 60, 70}), 4)); // count mismatch
    EXPECT_FALSE(ParseColumnWidths(Widths({4, 50, 60, 70}), 4)); // ends before the 4th
    EXPECT_FALSE(ParseColumnWidths(Widths({4, 50, 60, 70, 80}).substr(0, 19), 4));
    EXPECT_FALSE(ParseColumnWidths("\x04\x00", 4)); // ends inside the count
    EXPECT_FALSE(ParseColumnWidths(Widths({0xFFFFFFFF}), 4));
}

TEST(ListLogicTest, TextsCompareByShownOrderThenBytes) {
    TestApp();
    EXPECT_LT(CompareTexts("a", "b"), 0);
    // Two invalid names that show alike still differ, and in a fixed order.
    EXPECT_NE(0, CompareTexts("\xFF", "\xFE"));
    EXPECT_EQ(-CompareTexts("\xFF", "\xFE"), CompareTexts("\xFE", "\xFF"));
}

} // namespace
