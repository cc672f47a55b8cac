#include "ui/CSortListCtrl.h"
#include "ui/UiTestUtil.h"

#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <set>

namespace {

const char* const kColumns = "Name,120;Size,90;Type,90;Modify time,90";

class SortListTest : public ::testing::Test {
protected:
    SortListTest() {
        TestApp();
        m_list = std::make_unique<CSortListCtrl>();
        m_list->resize(500, 300);
        EXPECT_TRUE(m_list->SetColumns(kColumns));
    }

    int Add(std::vector<std::string> texts, COLORREF bk = CLR_DEFAULT_ROW) {
        return m_list->AddRow(CLR_DEFAULT_ROW, bk, texts);
    }
    std::vector<std::string> Column(int column) const {
        std::vector<std::string> out;
        for (int r = 0; r < m_list->GetRowCount(); ++r)
            out.push_back(m_list->GetItemText(r, column));
        return out;
    }
    // A listing as the window builds it: parent row, files, then folders.
    void AddListing() {
        Add({"..", "-", "DIR", "-"});
        Add({"b.txt", "100", "FILE", "Mon Jan  8 09:00:00 2024\n"});
        Add({"a.txt", "20", "FILE", "Wed Jan  3 10:00:00 2024\n"});
        Add({"c.bin", "", "FILE", "Sun Dec 31 23:59:59 2023\n"});
        Add({"docs", "5", "DIR", "Fri Jan  5 12:00:00 2024\n"});
    }

    std::unique_ptr<CSortListCtrl> m_list;
};

TEST_F(SortListTest, ColumnsFromTheColumnText) {
    ASSERT_EQ(4, m_list->GetColumnCount());
    const char* names[] = {"Name", "Size", "Type", "Modify time"};
    const int widths[] = {120, 90, 90, 90};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(names[i], m_list->headerItem()->text(i).toStdString());
        EXPECT_EQ(widths[i], m_list->columnWidth(i));
    }
}

TEST_F(SortListTest, RowsKeepTheirOwnBytesAndShowThemAsUtf8) {
    const std::string invalid = "bad\xFF\xFEname";
    const int row = Add({invalid, "1", "FILE", "x"});
    EXPECT_EQ(invalid, m_list->GetItemText(row, 0));
    EXPECT_EQ(QStringLiteral("bad\uFFFD\uFFFDname"), m_list->topLevelItem(row)->text(0));
    // Fewer texts than columns leave the rest empty.
    const int short_row = Add({"only"});
    EXPECT_EQ("", m_list->GetItemText(short_row, 3));
    EXPECT_EQ(4u, m_list->GetRowData(short_row)->texts.size());
}

TEST_F(SortListTest, ColoursAreResolvedWhenTheRowIsAdded) {
    QPalette palette = m_list->palette();
    palette.setColor(QPalette::WindowText, QColor(1, 2, 3));
    palette.setColor(QPalette::Text, QColor(10, 20, 30));
    palette.setColor(QPalette::Base, QColor(200, 210, 220));
    m_list->setPalette(palette);
    // Setting a palette is a colour change: the default text colour now comes from Text.
    const int before = Add({"a", "1", "FILE", "x"});
    EXPECT_EQ(RGB(10, 20, 30), m_list->GetRowData(before)->textColors[0]);
    EXPECT_EQ(RGB(200, 210, 220), m_list->GetRowData(before)->bkColors[3]);
    const int red = m_list->AddRow(RGB(0, 0, 255), 255, {"r", "1", "FILE", "x"});

    palette.setColor(QPalette::Text, QColor(40, 50, 60));
    palette.setColor(QPalette::Base, QColor(1, 1, 1));
    palette.setColor(QPalette::Highlight, QColor(7, 8, 9));
    m_list->setPalette(palette);
    EXPECT_EQ(RGB(10, 20, 30), m_list->GetRowData(before)->textColors[0]);
    EXPECT_EQ(RGB(200, 210, 220), m_list->GetRowData(before)->bkColors[0]);
    EXPECT_EQ(255u, m_list->GetRowData(red)->bkColors[2]);
    EXPECT_EQ(RGB(0, 0, 255), m_list->GetRowData(red)->textColors[1]);
    const int after = Add({"b", "1", "FILE", "x"});
    EXPECT_EQ(RGB(40, 50, 60), m_list->GetRowData(after)->textColors[0]);
    EXPECT_EQ(RGB(7, 8, 9), m_list->SelBkColor());
}

TEST(SortListStartTest, DefaultTextColourStartsAsTheFrameColour) {
    TestApp();
    CSortListCtrl list;
    EXPECT_EQ(ToColorRef(list.palette().color(QPalette::WindowText)), list.DefaultTextColor());
    EXPECT_EQ(ToColorRef(list.palette().color(QPalette::Base)), list.DefaultBkColor());
}

TEST(SortListStartTest, DefaultTextColourIsTheFrameColourWhereItDiffersFromTheText) {
    TestApp();
    const QPalette saved = QApplication::palette();
    QPalette palette = saved;
    palette.setColor(QPalette::WindowText, QColor(10, 20, 30));
    palette.setColor(QPalette::Text, QColor(200, 100, 50));
    QApplication::setPalette(palette);
    {
        CSortListCtrl list;
        EXPECT_EQ(RGB(10, 20, 30), list.DefaultTextColor());
        list.SetColumns("Name,50");
        list.AddRow(CLR_DEFAULT_ROW, CLR_DEFAULT_ROW, {"a"});
        EXPECT_EQ(RGB(10, 20, 30), list.GetRowData(0)->textColors[0]);
    }
    QApplication::setPalette(saved);
}

TEST_F(SortListTest, RowsSetAgainKeepTheSortedOrderAndTheirItemData) {
    m_list->SortColumn(1, false);
    std::vector<NewRow> rows;
    for (const char* size : {"5", "40", "300", "7"})
        rows.push_back({CLR_DEFAULT_ROW, CLR_DEFAULT_ROW, {size, size}, std::stoul(size)});
    rows.push_back({CLR_DEFAULT_ROW, CLR_DEFAULT_ROW, {"..", "-"}, 1});
    m_list->SetRows(std::move(rows), [](std::uintptr_t data) { return data == 40 || data == 7; });
    std::vector<std::string> order;
    for (int i = 0; i < m_list->GetRowCount(); ++i)
        order.push_back(m_list->GetItemText(i, 1));
    // The arrow says Size descending, and so do the rows; the parent row stays first.
    EXPECT_EQ((std::vector<std::string>{"-", "300", "40", "7", "5"}), order);
    EXPECT_EQ(300u, m_list->GetItemData(1));
    EXPECT_EQ((std::vector<int>{2, 3}), m_list->GetSelectedRows());
    // A sort keeps the selection with its rows.
    m_list->SortColumn(1, true);
    std::vector<std::uintptr_t> selected;
    for (int row : m_list->GetSelectedRows())
        selected.push_back(m_list->GetItemData(row));
    EXPECT_EQ((std::vector<std::uintptr_t>{7, 40}), selected);
}

TEST_F(SortListTest, ColumnClicksSortAndToggle) {
    AddListing();
    m_list->OnColumnClick(0);
    EXPECT_TRUE(m_list->IsAscending());
    EXPECT_EQ((std::vector<std::string>{"..", "a.txt", "b.txt", "c.bin", "docs"}), Column(0));
    m_list->OnColumnClick(0);
    EXPECT_FALSE(m_list->IsAscending());
    EXPECT_EQ((std::vector<std::string>{"..", "docs", "c.bin", "b.txt", "a.txt"}), Column(0));

    // Size: numbers, 20 before 100, the empty size is 0; ".." stays on top both ways.
    m_list->OnColumnClick(1);
    EXPECT_EQ(1, m_list->GetSortColumn());
    EXPECT_TRUE(m_list->IsAscending());
    EXPECT_EQ((std::vector<std::string>{"-", "", "5", "20", "100"}), Column(1));
    EXPECT_TRUE(m_list->Header().IsOwnerDrawn(0));
    EXPECT_EQ(1, m_list->Header().GetSortColumn());
    m_list->OnColumnClick(1);
    EXPECT_EQ((std::vector<std::string>{"-", "100", "20", "5", ""}), Column(1));

    // Modify time in time order.
    m_list->OnColumnClick(3);
    EXPECT_EQ((std::vector<std::string>{"..", "c.bin", "a.txt", "docs", "b.txt"}), Column(0));
}

TEST_F(SortListTest, MouseClicksOnTheHeaderSortAndShowThePressedColumn) {
    AddListing();
    m_list->show();
    QApplication::processEvents();
    CSortHeaderCtrl& header = m_list->Header();
    const auto at = [&](int column) {
        return QPoint(header.sectionViewportPosition(column) + 10, header.height() / 2);
    };
    QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, at(1));
    EXPECT_EQ(1, m_list->GetSortColumn());
    EXPECT_TRUE(m_list->IsAscending());
    EXPECT_EQ((std::vector<std::string>{"-", "", "5", "20", "100"}), Column(1));
    QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, at(1));
    EXPECT_FALSE(m_list->IsAscending());
    QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, at(0));
    EXPECT_EQ(0, m_list->GetSortColumn());
    EXPECT_EQ((std::vector<std::string>{"..", "a.txt", "b.txt", "c.bin", "docs"}), Column(0));

    // While the button is down the column is drawn pressed: its label moves, the arrow stays.
    const int b = header.height() / 4;
    const QRect label(0, 0, header.sectionSize(0) - 3 * b, header.height());
    const QRect arrow(label.right() + 2, 0, 3 * b - 2, header.height());
    const QImage up = header.grab().toImage();
    QTest::mousePress(header.viewport(), Qt::LeftButton, {}, at(0));
    const QImage down = header.grab().toImage();
    QTest::mouseRelease(header.viewport(), Qt::LeftButton, {}, at(0));
    EXPECT_NE(up.copy(label), down.copy(label));
    EXPECT_EQ(up.copy(arrow), down.copy(arrow));
    EXPECT_FALSE(m_list->IsAscending());
}

TEST_F(SortListTest, OwnerDrawnColumnsKeepTheHeadersDividersAndBottomEdge) {
    AddListing();
    m_list->show();
    m_list->SortColumn(1, true);
    QApplication::processEvents();
    CSortHeaderCtrl& header = m_list->Header();
    const QImage image = header.grab().toImage();
    const int h = header.height();
    const auto rightEdge = [&](int column) {
        return header.sectionViewportPosition(column) + header.sectionSize(column) - 1;
    };
    // Column 1 is drawn by DrawItem, column 2 by the style: their edges look alike.
    EXPECT_EQ(image.pixelColor(rightEdge(2), h / 2), image.pixelColor(rightEdge(1), h / 2));
    EXPECT_EQ(image.pixelColor(rightEdge(2) - 10, h - 1),
              image.pixelColor(rightEdge(1) - 10, h - 1));
    EXPECT_NE(image.pixelColor(rightEdge(1) - 1, h / 2), image.pixelColor(rightEdge(1), h / 2));
}

TEST_F(SortListTest, SortingKeepsRowsWholeAndSelected) {
    AddListing();
    m_list->topLevelItem(1)->setSelected(true); // b.txt
    m_list->SortColumn(1, true);
    EXPECT_EQ((std::vector<int>{4}), m_list->GetSelectedRows());
    EXPECT_EQ("b.txt", m_list->GetItemText(4, 0));
    EXPECT_EQ("Mon Jan  8 09:00:00 2024\n", m_list->GetRowData(4)->texts[3]);
}

TEST_F(SortListTest, SortingKeepsTheSelectionAndTheCurrentRowWithTheirRows) {
    // Rows whose sizes run against their names; the selection in several runs.
    for (int i = 0; i < 30; ++i)
        m_list->AddRow(CLR_DEFAULT_ROW, CLR_DEFAULT_ROW,
                       {"f" + std::to_string(100 + i), std::to_string(1000 - i), "FILE", "-"},
                       static_cast<std::uintptr_t>(i + 1));
    m_list->SelectRows({2, 3, 4, 10, 11, 20, 29});
    m_list->setCurrentItem(m_list->topLevelItem(11), 0, QItemSelectionModel::NoUpdate);
    const std::set<std::uintptr_t> chosen = {3, 4, 5, 11, 12, 21, 30};
    for (const auto& [column, ascending] : {std::pair{1, true}, {0, false}, {2, true}}) {
        m_list->SortColumn(column, ascending);
        // Each row tells the same as the list's selection, and the chosen rows are the ones.
        std::set<std::uintptr_t> selected;
        for (int row : m_list->GetSelectedRows())
            selected.insert(m_list->GetItemData(row));
        EXPECT_EQ(chosen, selected) << column;
        std::set<std::uintptr_t> inModel;
        for (const QModelIndex& index : m_list->selectionModel()->selectedRows())
            inModel.insert(m_list->GetItemData(index.row()));
        EXPECT_EQ(chosen, inModel) << column;
        ASSERT_NE(nullptr, m_list->currentItem());
        EXPECT_EQ(12u, m_list->GetItemData(m_list->indexOfTopLevelItem(m_list->currentItem())))
            << column;
    }
    EXPECT_EQ("f129", m_list->GetItemText(0, 0)); // the Type sort kept the name order's ties
    // The selection goes on from there as the user changes it.
    m_list->topLevelItem(0)->setSelected(false);
    EXPECT_EQ(6u, m_list->GetSelectedRows().size());
}

TEST_F(SortListTest, TheCurrentRowStaysInSightAfterASort) {
    for (int i = 0; i < 200; ++i)
        m_list->AddRow(CLR_DEFAULT_ROW, CLR_DEFAULT_ROW,
                       {"f" + std::to_string(100 + i), std::to_string(1000 - i), "FILE", "-"});
    m_list->show();
    m_list->setCurrentItem(m_list->topLevelItem(10));
    QApplication::processEvents();
    const QRect sight = m_list->viewport()->rect();
    ASSERT_TRUE(sight.intersects(m_list->visualItemRect(m_list->currentItem())));
    m_list->SortColumn(1, true); // row 10 goes far down
    QApplication::processEvents();
    EXPECT_EQ("f110", m_list->GetItemText(m_list->indexOfTopLevelItem(m_list->currentItem()), 0));
    EXPECT_TRUE(sight.intersects(m_list->visualItemRect(m_list->currentItem())));
}

TEST_F(SortListTest, DeletingRows) {
    AddListing();
    m_list->DeleteRow(0);
    EXPECT_EQ("b.txt", m_list->GetItemText(0, 0));
    m_list->DeleteRow(99);
    EXPECT_EQ(4, m_list->GetRowCount());
    m_list->DeleteAllRows();
    EXPECT_EQ(0, m_list->GetRowCount());
    EXPECT_EQ(nullptr, m_list->GetRowData(0));
}

std::string WidthBytes(std::initializer_list<std::uint32_t> words) {
    std::string bytes;
    for (std::uint32_t w : words) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
    }
    return bytes;
}

TEST_F(SortListTest, SavedWidthsFromTheProfile) {
    struct Case {
        const char* what;
        std::string value;
        bool present;
        std::vector<int> widths;
    };
    const Case cases[] = {
        {"matching", WidthBytes({4, 50, 60, 70, 80}), true, {50, 60, 70, 80}},
        {"three for four", WidthBytes({3, 50, 60, 70}), true, {120, 90, 90, 90}},
        {"truncated", WidthBytes({4, 50, 60, 70, 80}).substr(0, 17), true, {120, 90, 90, 90}},
        {"empty", "", true, {120, 90, 90, 90}},
        {"missing", "", false, {120, 90, 90, 90}},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Tessor.ini"));
        {
            QSettings writer(file, QSettings::IniFormat);
            if (c.present)
                writer.setValue(QStringLiteral("ListCtrls/1000"),
                                QByteArray(c.value.data(), static_cast<qsizetype>(c.value.size())));
        }
        CSortListCtrl list;
        ASSERT_TRUE(list.SetColumns(kColumns));
        QSettings profile(file, QSettings::IniFormat);
        list.RestoreColumnWidths(profile);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.widths[static_cast<std::size_t>(i)], list.columnWidth(i)) << c.what;
    }
}

TEST(ProfileTest, WidthsAreReadFromTheProgramsIniFileAndNeverWritten) {
    TestApp();
    QTemporaryDir dir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    const QString file = dir.filePath(QStringLiteral("Tessor.ini"));
    const std::string value = WidthBytes({4, 11, 22, 33, 44});
    {
        QSettings writer(file, QSettings::IniFormat);
        writer.setValue(QStringLiteral("ListCtrls/1000"),
                        QByteArray(value.data(), static_cast<qsizetype>(value.size())));
    }
    QFile ini(file);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray before = ini.readAll();
    ini.close();
    {
        CSortListCtrl list;
        ASSERT_TRUE(list.SetColumns(kColumns));
        list.RestoreColumnWidths();
        EXPECT_EQ(11, list.columnWidth(0));
        EXPECT_EQ(44, list.columnWidth(3));
        list.OnColumnClick(0);
    }
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_EQ(before, ini.readAll());
}

// Header drawing: the arrow's pixels at their coordinates for a 20-pixel item.
class HeaderDrawTest : public ::testing::Test {
protected:
    HeaderDrawTest() {
        m_list.SetColumns("Name,100");
        QPalette palette = m_list.Header().palette();
        palette.setColor(QPalette::Button, QColor(Qt::white));
        palette.setColor(QPalette::Light, QColor(0, 255, 0));
        palette.setColor(QPalette::Dark, QColor(0, 0, 255));
        palette.setColor(QPalette::ButtonText, QColor(Qt::black));
        m_list.Header().setPalette(palette);
    }
    QImage Draw(bool ascending, bool pressed, const QString& label = QString()) {
        m_list.headerItem()->setText(0, label);
        m_list.Header().SetSortColumn(0, ascending);
        QImage image(kWidth, 20, QImage::Format_RGB32);
        image.fill(Qt::magenta);
        QPainter painter(&image);
        m_list.Header().DrawItem(painter, QRect(0, 0, kWidth, 20), 0, pressed);
        return image;
    }
    static bool Is(const QImage& image, int x, int y, QColor colour) {
        return image.pixelColor(x, y) == colour;
    }

    static constexpr int R = 100;
    static constexpr int kWidth = 100;
    const QColor light{0, 255, 0};
    const QColor shadow{0, 0, 255};
    QApplication& m_app = TestApp();
    CSortListCtrl m_list;
};

TEST_F(HeaderDrawTest, AscendingArrow) {
    const QImage image = Draw(true, false);
    // Light pen (R-10,5) -> (R-5,14) -> (R-17,14); shadow (R-16,14) -> (R-10,4).
    EXPECT_TRUE(Is(image, R - 10, 5, light));
    EXPECT_TRUE(Is(image, R - 6, 13, light));
    EXPECT_TRUE(Is(image, R - 5, 14, light)); // the corner, drawn by the second line
    EXPECT_TRUE(Is(image, R - 15, 14, light));
    EXPECT_TRUE(Is(image, R - 16, 14, shadow));    // the shadow starts on the light line's end
    EXPECT_TRUE(Is(image, R - 17, 14, Qt::white)); // end points are not drawn
    EXPECT_TRUE(Is(image, R - 11, 5, shadow));
    EXPECT_TRUE(Is(image, R - 10, 4, Qt::white));
    EXPECT_TRUE(Is(image, R - 4, 14, Qt::white));
    EXPECT_TRUE(Is(image, 0, 0, Qt::white)); // the item is filled with the button face
}

TEST_F(HeaderDrawTest, DescendingArrow) {
    const QImage image = Draw(false, false);
    // Light (R-6,5) -> (R-11,15); shadow (R-12,15) -> (R-16,5) -> (R-6,5).
    EXPECT_TRUE(Is(image, R - 6, 5, light)); // the shadow's last line stops before it
    EXPECT_TRUE(Is(image, R - 7, 6, light));
    EXPECT_TRUE(Is(image, R - 11, 15, Qt::white));
    EXPECT_TRUE(Is(image, R - 12, 15, shadow));
    EXPECT_TRUE(Is(image, R - 16, 5, shadow));
    EXPECT_TRUE(Is(image, R - 7, 5, shadow));
    EXPECT_TRUE(Is(image, R - 6, 6, Qt::white));
    EXPECT_TRUE(Is(image, R - 11, 4, Qt::white));
}

int LeftmostInk(const QImage& image, int maxX) {
    for (int x = 0; x < maxX; ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixelColor(x, y) != Qt::white)
                return x;
        }
    }
    return -1;
}
int TopmostInk(const QImage& image, int maxX) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < maxX; ++x) {
            if (image.pixelColor(x, y) != Qt::white)
                return y;
        }
    }
    return -1;
}

TEST_F(HeaderDrawTest, PressedLabelMovesButNotTheArrow) {
    const QImage up = Draw(true, false, QStringLiteral("|"));
    const QImage down = Draw(true, true, QStringLiteral("|"));
    // The label starts at b = 5; pressed, one right and two down. Only ink left of the arrow.
    const int limit = R - 20;
    ASSERT_GE(LeftmostInk(up, limit), 5);
    EXPECT_EQ(LeftmostInk(up, limit) + 1, LeftmostInk(down, limit));
    EXPECT_EQ(TopmostInk(up, limit) + 1, TopmostInk(down, limit)); // centred in 2 px less
    for (int x = limit; x < R; ++x) {
        for (int y = 0; y < 20; ++y)
            ASSERT_EQ(up.pixelColor(x, y), down.pixelColor(x, y)) << x << "," << y;
    }
}

TEST_F(HeaderDrawTest, LabelEndsLeftOfTheArrow) {
    const QImage image = Draw(true, false, QString(40, QLatin1Char('W')));
    // The label's right edge is R - 20: nothing of it reaches past that.
    for (int x = R - 20; x < R - 17; ++x) {
        for (int y = 0; y < 20; ++y)
            EXPECT_TRUE(Is(image, x, y, Qt::white)) << x << "," << y;
    }
}

TEST_F(SortListTest, RowsAreOneTextLineHigh) {
    // The time texts end with a line feed that stays part of the cell text; the row is still
    // one line high. The row with the line feed comes first: row heights are taken from it.
    Add({"b.txt", "100", "FILE", "Mon Jan  8 09:00:00 2024\n"});
    Add({"..", "-", "DIR", "-"});
    Add({"a.txt", "20", "FILE", "Wed Jan  3 10:00:00 2024\n"});
    m_list->show();
    QApplication::processEvents();
    const int line = QFontMetrics(m_list->font()).lineSpacing();

    CSortListCtrl plain;
    plain.resize(500, 300);
    ASSERT_TRUE(plain.SetColumns(kColumns));
    plain.AddRow(CLR_DEFAULT_ROW, CLR_DEFAULT_ROW, {"b.txt", "100", "FILE", "Mon"});
    plain.show();
    QApplication::processEvents();
    const int oneLine = plain.GetCellRect(0, 0).height();
    EXPECT_GE(oneLine, line);
    EXPECT_LT(oneLine, 2 * line);

    QStyleOptionViewItem option;
    option.initFrom(m_list->viewport());
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(oneLine, m_list->GetCellRect(row, 3).height()) << row;
        // The size asked for, whatever the platform does with it, is one line too.
        const QModelIndex cell = m_list->model()->index(row, 3);
        EXPECT_LT(m_list->itemDelegate()->sizeHint(option, cell).height(), 2 * line) << row;
    }
    // Rows follow each other one row height apart.
    EXPECT_EQ(m_list->GetCellRect(0, 0).top() + oneLine, m_list->GetCellRect(1, 0).top());
}

TEST_F(SortListTest, RowsPaintTheirColoursAndSelectedRowsTheHighlight) {
    QPalette palette = m_list->palette();
    palette.setColor(QPalette::Base, QColor(Qt::white));
    palette.setColor(QPalette::Highlight, QColor(0, 0, 128));
    palette.setColor(QPalette::HighlightedText, QColor(Qt::white));
    m_list->setPalette(palette);
    const int plain = Add({"plain", "1", "FILE", ""});
    const int red = Add({"red", "2", "FILE", ""}, 255);
    const int selected = Add({"sel", "3", "FILE", ""}, 255);
    m_list->show();
    m_list->topLevelItem(selected)->setSelected(true);
    QApplication::processEvents();
    const QImage image = Render(*m_list);
    const QPoint origin = m_list->viewport()->mapTo(m_list.get(), QPoint(0, 0));
    for (int column = 0; column < 4; ++column) {
        // A point near each cell's right edge (column 3 is empty: background only).
        const QRect redCell = m_list->GetCellRect(red, column).translated(origin);
        const QRect selCell = m_list->GetCellRect(selected, column).translated(origin);
        const QRect plainCell = m_list->GetCellRect(plain, column).translated(origin);
        EXPECT_EQ(QColor(255, 0, 0), image.pixelColor(redCell.right() - 1, redCell.center().y()))
            << column;
        EXPECT_EQ(QColor(255, 0, 0), image.pixelColor(redCell.left(), redCell.top())) << column;
        EXPECT_EQ(QColor(0, 0, 128), image.pixelColor(selCell.right() - 1, selCell.center().y()))
            << column;
        EXPECT_EQ(QColor(0, 0, 128), image.pixelColor(selCell.left(), selCell.bottom())) << column;
        EXPECT_EQ(QColor(Qt::white),
                  image.pixelColor(plainCell.right() - 1, plainCell.center().y()))
            << column;
    }
    // Column 0's rectangle ends where column 1's starts.
    EXPECT_EQ(m_list->GetCellRect(red, 1).left(), m_list->GetCellRect(red, 0).right() + 1);
    EXPECT_TRUE(m_list->GetCellRect(99, 0).isEmpty());
    EXPECT_TRUE(m_list->GetCellRect(0, 4).isEmpty());
}

} // namespace
