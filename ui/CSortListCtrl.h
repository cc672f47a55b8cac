#pragma once
#include "ui/CSortHeaderCtrl.h"
#include "ui/SysColors.h"

#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSettings;

// One row's own data: its cell texts as the bytes given (sorting and lookups use these; the
// list shows them decoded as UTF-8) and each cell's colours, resolved when the row was added.
struct RowData {
    std::vector<std::string> texts;
    std::vector<COLORREF> textColors;
    std::vector<COLORREF> bkColors;
};

// The report list: columns from one column text, rows added in one call with their
// colours, every cell painted by the list in its row's colours (highlight colours across a
// selected row), and sorting by a clicked column.
class CSortListCtrl final : public QTreeWidget {
public:
    explicit CSortListCtrl(QWidget* parent = nullptr);
    ~CSortListCtrl() override;

    // "Name,120;Size,90;...": creates the columns; false when a column cannot be inserted.
    bool SetColumns(const std::string& spec);
    int GetColumnCount() const { return m_nColumns; }

    // Appends a row with exactly GetColumnCount() texts (missing ones are empty, extra ones
    // ignored); CLR_DEFAULT_ROW for a colour means the current default. Returns its index.
    int AddRow(COLORREF crText, COLORREF crBk, const std::vector<std::string>& texts);
    void DeleteRow(int row);
    void DeleteAllRows();
    int GetRowCount() const { return topLevelItemCount(); }
    // The row's data, or none for a row index out of range.
    const RowData* GetRowData(int row) const;
    // A cell's text as the bytes given at AddRow (empty when out of range).
    std::string GetItemText(int row, int column) const;
    // Indexes of the selected rows, top first.
    std::vector<int> GetSelectedRows() const;

    // Sorts the rows by a column and shows the arrow. The parent row ".." stays first.
    void SortColumn(int column, bool ascending);
    // What a click on a column's header does.
    void OnColumnClick(int column);
    int GetSortColumn() const { return m_nSortColumn; }
    bool IsAscending() const { return m_bAscending != 0; }

    // Applies the widths saved under "ListCtrls/1000" in the program's profile, if any.
    void RestoreColumnWidths();
    void RestoreColumnWidths(QSettings& profile);

    // The cell's rectangle; empty for a row or column out of range. Column 0 ends where
    // column 1 starts.
    QRect GetCellRect(int row, int column) const;
    // Paints one cell: background over the whole rectangle, then the text aligned as the
    // column's header says, vertically centred on one line.
    void DrawCell(QPainter& painter, int row, int column, const QColor& text, const QColor& bk,
                  const QRect& rect) const;

    CSortHeaderCtrl& Header() { return m_header; }
    COLORREF DefaultTextColor() const { return m_crText; }
    COLORREF DefaultBkColor() const { return m_crBk; }
    COLORREF SelTextColor() const { return m_crSelText; }
    COLORREF SelBkColor() const { return m_crSelBk; }

    // Reads the colours again, as a change of the system colours does.
    void OnSysColorChange();

    // Told of a double-click anywhere in the list, once the list has handled the click itself.
    void SetDblClkHandler(std::function<void()> handler) { m_onDblClk = std::move(handler); }

protected:
    void changeEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    class CCellDelegate;

    CSortHeaderCtrl& m_header;
    int m_nColumns = 0;
    int m_nSortColumn = -1;
    int m_bAscending = 1;
    COLORREF m_crText;
    COLORREF m_crBk;
    COLORREF m_crSelBk;
    COLORREF m_crSelText;
    int m_nControlId;
    std::function<void()> m_onDblClk;
};
