// The rows of the entry list built from a node: order, the parent row, texts and red rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/ArcTestUtil.h"
#include "ui/ListRows.h"

namespace {

using testutil::TempDir;

// Times are shown in local time: fix the zone so that the texts are known.
class ListRowsTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. tzset makes the C library take up the changed TZ,
    // which then stays set for the rest of the program.
    static void SetUpTestSuite() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    // Root: files b.txt (time 86400), a.txt; folders Zeta (z.txt in Deep/Deeper), Alpha (x.txt).
    void SetUp() override {
        // b.txt is added before a.txt and Zeta before Alpha, so rows in stored order can be told
        // from sorted ones; folders are created before files, so files coming first is the list's
        // doing.
        arctest::ArchiveBuilder builder(arcPath);
        CArcFolder* zeta = builder.Folder("Zeta");
        CArcFolder* deep = builder.Folder("Deep", zeta);
        CArcFolder* deeper = builder.Folder("Deeper", deep);
        CArcFolder* alpha = builder.Folder("Alpha");
        // The returned entry is used to set a time; a.txt gets none, for the "-" case.
        builder.File("b.txt", 20, 1)->SetTime(86400);
        builder.File("a.txt", 100, 2);
        builder.File("z.txt", 7, 3, deeper);
        builder.File("x.txt", 5, 4, alpha);
        zeta->SetTime(1714555800);
        // Written and opened again, so the tests see entries as read from an archive and not the
        // builder's own objects.
        ASSERT_EQ(AR_OK, builder.Write());
        root = arctest::Open(arcPath);
        ASSERT_TRUE(root);
        // The check-out test puts its copies here.
        ASSERT_EQ(0, ::mkdir(copies.c_str(), 0700));
    }

    // Declared first because both paths are built from it, and so destroyed last, after root has
    // let go of the archive.
    TempDir dir;
    std::string arcPath = dir / "a.tzr";
    std::string copies = dir / "copies";
    ArcRootPtr root;
};

std::vector<std::string> Names(const std::vector<EntryRow>& rows) {
    std::vector<std::string> names;
    for (const EntryRow& row : rows)
        names.push_back(row.name);
    return names;
}

TEST_F(ListRowsTest, RootRowsFilesThenFoldersWithoutParentRow) {
    const std::vector<EntryRow> rows = BuildListRows(*root);
    EXPECT_EQ((std::vector<std::string>{"b.txt", "a.txt", "Zeta", "Alpha"}), Names(rows));
    // Stops the test before the indexes below run past a short list.
    ASSERT_EQ(4u, rows.size());
    EXPECT_EQ("20", rows[0].size);
    EXPECT_EQ("FILE", rows[0].type);
    // 86400 seconds is one day after the epoch, hence January 2.
    EXPECT_EQ("Fri Jan  2 00:00:00 1970\n", rows[0].time);
    EXPECT_EQ("-", rows[1].time); // no time recorded
    EXPECT_EQ("DIR", rows[2].type);
    // Zeta has no file of its own; the 7 bytes are z.txt, two folders further down.
    EXPECT_EQ("7", rows[2].size); // the content below it
    EXPECT_EQ("Wed May  1 09:30:00 2024\n", rows[2].time);
    // 24 characters and the line feed, which is part of the text.
    EXPECT_EQ(25u, rows[2].time.size());
    for (const EntryRow& row : rows)
        EXPECT_EQ(ROW_COLOR_DEFAULT, row.crBk);
}

TEST_F(ListRowsTest, FolderRowsStartWithTheParentRow) {
    const std::vector<EntryRow> rows = BuildListRows(*root->FindFolder("Zeta"));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("..", rows[0].name);
    EXPECT_EQ("-", rows[0].size);
    EXPECT_EQ("DIR", rows[0].type);
    EXPECT_EQ("-", rows[0].time);
    EXPECT_EQ(ROW_COLOR_DEFAULT, rows[0].crBk);
    EXPECT_EQ("Deep", rows[1].name);
}

TEST_F(ListRowsTest, CheckedOutFileAndEveryEnclosingFolderAreRed) {
    CArcFolder* zeta = root->FindFolder("Zeta");
    CArcFolder* deep = zeta->FindFolder("Deep");
    CArcItem* z = deep->FindFolder("Deeper")->FindFile("z.txt");
    ASSERT_EQ(AR_OK, z->CheckOut(copies.c_str()));
    ASSERT_EQ(AR_OK, root->FindFile("a.txt")->CheckOut(copies.c_str()));

    // Rows are a snapshot: each check after a change of state needs a new call.
    const std::vector<EntryRow> top = BuildListRows(*root);
    EXPECT_EQ(ROW_COLOR_DEFAULT, top[0].crBk); // b.txt
    EXPECT_EQ(ROW_COLOR_RED, top[1].crBk);     // a.txt
    EXPECT_EQ(ROW_COLOR_RED, top[2].crBk);     // Zeta holds z.txt two levels down
    EXPECT_EQ(ROW_COLOR_DEFAULT, top[3].crBk); // Alpha
    // Index 1 is Deep, as the parent row takes index 0 below the root.
    EXPECT_EQ(ROW_COLOR_RED, BuildListRows(*zeta)[1].crBk);
    EXPECT_EQ(ROW_COLOR_DEFAULT, BuildListRows(*zeta)[0].crBk); // the parent row never is
    EXPECT_EQ(ROW_COLOR_RED, BuildListRows(*deep)[1].crBk);

    // Zeta loses its red with the last checked-out file below it, while a.txt keeps its own.
    ASSERT_EQ(AR_OK, z->CheckIn());
    EXPECT_EQ(ROW_COLOR_DEFAULT, BuildListRows(*root)[2].crBk);
    EXPECT_EQ(ROW_COLOR_RED, BuildListRows(*root)[1].crBk);
}

TEST(EntryRowTexts, SizesAreShownWholeAndNamesKeepTheirBytes) {
    TempDir dir;
    arctest::ArchiveBuilder builder(dir / "b.tzr");
    CArcFile& odd = builder.root().AppendFile(std::make_unique<CArcFile>(&builder.root()));
    // \xE9 alone is not valid UTF-8 and \x01 is a control character; both must reach the row
    // unchanged.
    odd.SetName("caf\xE9\x01");
    // Written as a difference because 2147483648 does not fit an int.
    odd.SetSize(-2147483647 - 1);
    // Sizes past 2^31 and 2^32, as format 2 holds them: a file's and a folder's sum.
    arctest::AddFileEntry(builder.root(), "big", std::int64_t{5} << 30);
    CArcFolder* folder = arctest::AddFolderEntry(builder.root(), "d");
    // The folder is empty, so the 4294967297 shown comes from this stored value and not from
    // adding up files.
    folder->SetLayoutWords(0, (std::int64_t{1} << 32) + 1);
    const std::vector<EntryRow> rows = BuildListRows(builder.root());
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("caf\xE9\x01", rows[0].name);
    EXPECT_EQ("-2147483648", rows[0].size);
    EXPECT_EQ("5368709120", rows[1].size);
    EXPECT_EQ("4294967297", rows[2].size);
}

TEST(EntryRowTexts, AnUnterminatedNameFieldIsReadToItsEndOnly) {
    TempDir dir;
    arctest::ArchiveBuilder builder(dir / "b.tzr");
    CArcFile* file = arctest::AddFileEntry(builder.root(), "x", 1);
    // Fills the field to its last byte, leaving no terminator; a reader that looked for one would
    // run on into the bytes behind it.
    arctest::EditNameField(*file, [](char* field) { std::memset(field, 'n', ARC_NAME_LEN); });
    const std::vector<EntryRow> rows = BuildListRows(builder.root());
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(std::string(ARC_NAME_LEN, 'n'), rows[0].name);
}

TEST(TimeTexts, FixedFormOrDashWhenNotConvertible) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The largest and smallest 32-bit times; the smallest lies before 1970 and is still converted.
    EXPECT_EQ("Tue Jan 19 03:14:07 2038\n", TimeText(std::int32_t{2147483647}));
    EXPECT_EQ("Fri Dec 13 20:45:52 1901\n", TimeText(std::int32_t{-2147483647 - 1}));
    EXPECT_EQ("Thu Jan  1 00:00:01 1970\n", TimeText(std::int32_t{1}));
    // No time recorded shows as the command-line tool shows it.
    EXPECT_EQ("-", TimeText(std::int32_t{0}));
    EXPECT_EQ("-", TimeText(static_cast<const std::tm*>(nullptr)));
    std::tm far{};
    // tm_year counts from 1900, so this is the year 10000, whose fifth digit breaks the fixed
    // width.
    far.tm_year = 10000 - 1900;
    EXPECT_EQ("-", TimeText(&far));
    std::tm bad{};
    // Months run from 0 to 11, so 12 has no name to show.
    bad.tm_mon = 12;
    EXPECT_EQ("-", TimeText(&bad));
}

} // namespace
