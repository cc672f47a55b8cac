#include "ui/CSortListCtrl.h"

#include "res/Resource.h"
#include "ui/ListLogic.h"
#include "ui/Profile.h"

#include <QApplication>
#include <QEvent>
#include <QItemSelectionModel>
#include <QPainter>
#include <QSettings>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>

namespace {

QString Shown(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A cell's text as drawn: line breaks (the time texts end with a line feed, which item views
// show as a line separator) become spaces.
QString OneLine(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QChar::LineSeparator, QLatin1Char(' '));
    return text;
}

} // namespace

// The row's data rides on its item, so it goes with the row wherever sorting moves it.
class CSortListCtrl::CRowItem final : public QTreeWidgetItem {
public:
    explicit CRowItem(RowData data) : m_data(std::move(data)) {}
    // A sort gives each row its place first; the view's own sort then moves the rows by it,
    // and its selection and current row go with them.
    bool operator<(const QTreeWidgetItem& other) const override {
        return m_nPlace < static_cast<const CRowItem&>(other).m_nPlace;
    }
    RowData m_data;
    std::size_t m_nPlace = 0;
};

class CSortListCtrl::CCellDelegate final : public QStyledItemDelegate {
public:
    explicit CCellDelegate(CSortListCtrl& list) : QStyledItemDelegate(&list), m_list(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int row = index.row();
        const int column = index.column();
        const RowData* data = m_list.GetRowData(row);
        COLORREF text = m_list.m_crText;
        COLORREF bk = m_list.m_crBk;
        if (data != nullptr && column < static_cast<int>(data->texts.size())) {
            text = data->textColors[static_cast<std::size_t>(column)];
            bk = data->bkColors[static_cast<std::size_t>(column)];
        }
        // Selected rows take the highlight colours, with or without the focus.
        if ((option.state & QStyle::State_Selected) != 0) {
            text = m_list.m_crSelText;
            bk = m_list.m_crSelBk;
        }
        m_list.DrawCell(*painter, row, column, ToQColor(text), ToQColor(bk), option.rect);
    }

    // Cells are drawn on one line, so a row is one line high: a line feed in the text (the
    // time texts end with one) asks for no second line.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text = OneLine(opt.text);
        const QWidget* widget = opt.widget;
        const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        return style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), widget);
    }

private:
    CSortListCtrl& m_list;
};

CSortListCtrl::CSortListCtrl(QWidget* parent)
    : QTreeWidget(parent), m_header(*new CSortHeaderCtrl(this)),
      m_crText(ToColorRef(SysColorOf(palette(), COLOR_WINDOWFRAME))),
      m_crBk(ToColorRef(SysColorOf(palette(), COLOR_WINDOW))),
      m_crSelBk(ToColorRef(SysColorOf(palette(), COLOR_HIGHLIGHT))),
      m_crSelText(ToColorRef(SysColorOf(palette(), COLOR_HIGHLIGHTTEXT))), m_nControlId(IDC_LIST) {
    setHeader(&m_header);
    setColumnCount(0);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(0);
    setUniformRowHeights(true);
    // The list sorts itself on a column click; the view's own sorting stays off. Turning it off
    // makes the header unclickable, so clicks are switched on again after it.
    setSortingEnabled(false);
    m_header.setSectionsClickable(true);
    // Cells are painted by the list alone: no focus frame over them.
    setAllColumnsShowFocus(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setFrameShape(QFrame::StyledPanel);
    setItemDelegate(new CCellDelegate(*this));
    connect(&m_header, &QHeaderView::sectionClicked, this,
            [this](int column) { OnColumnClick(column); });
}

CSortListCtrl::~CSortListCtrl() {
    DeleteAllRows();
}

bool CSortListCtrl::SetColumns(const std::string& spec) {
    for (const ColumnSpec& column : ParseColumns(spec)) {
        const int index = m_nColumns++;
        setColumnCount(m_nColumns);
        if (columnCount() != m_nColumns)
            return false;
        headerItem()->setText(index, QString::fromStdString(column.name));
        headerItem()->setTextAlignment(index, Qt::AlignLeft | Qt::AlignVCenter);
        m_header.resizeSection(index, std::max(0, column.width));
    }
    return true;
}

CSortListCtrl::CRowItem* CSortListCtrl::MakeRow(NewRow row) const {
    RowData data;
    const auto n = static_cast<std::size_t>(m_nColumns);
    row.texts.resize(n);
    data.texts = std::move(row.texts);
    data.textColors.assign(n, row.crText == CLR_DEFAULT_ROW ? m_crText : row.crText);
    data.bkColors.assign(n, row.crBk == CLR_DEFAULT_ROW ? m_crBk : row.crBk);
    data.nItemData = row.nItemData;
    auto* item = new CRowItem(std::move(data));
    for (std::size_t i = 0; i < n; ++i)
        item->setText(static_cast<int>(i), Shown(item->m_data.texts[i]));
    return item;
}

int CSortListCtrl::AddRow(COLORREF crText, COLORREF crBk, const std::vector<std::string>& texts,
                          std::uintptr_t itemData) {
    CRowItem* item = MakeRow({crText, crBk, texts, itemData});
    const int index = topLevelItemCount();
    addTopLevelItem(item);
    return index;
}

void CSortListCtrl::SetRows(std::vector<NewRow> rows,
                            const std::function<bool(std::uintptr_t)>& selected) {
    DeleteAllRows();
    std::vector<CRowItem*> items;
    items.reserve(rows.size());
    for (NewRow& row : rows)
        items.push_back(MakeRow(std::move(row)));
    OrderRows(items);
    // All at once: the view lays itself out once, not once per row.
    addTopLevelItems(QList<QTreeWidgetItem*>(items.begin(), items.end()));
    if (!selected)
        return;
    std::vector<int> chosen;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (selected(items[i]->m_data.nItemData))
            chosen.push_back(static_cast<int>(i));
    if (!chosen.empty())
        SelectRows(chosen);
}

std::uintptr_t CSortListCtrl::GetItemData(int row) const {
    const RowData* data = GetRowData(row);
    return data != nullptr ? data->nItemData : 0;
}

void CSortListCtrl::SelectRows(const std::vector<int>& rows) {
    std::vector<int> sorted(rows);
    std::sort(sorted.begin(), sorted.end());
    // Runs of neighbouring rows as one range each: the selection model takes them in one call.
    QItemSelection selection;
    const int last = columnCount() - 1;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] <= sorted[j] + 1)
            ++j;
        if (sorted[i] >= 0 && sorted[j] < topLevelItemCount())
            selection.select(model()->index(sorted[i], 0), model()->index(sorted[j], last));
        i = j + 1;
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void CSortListCtrl::DeleteRow(int row) {
    if (row < 0 || row >= topLevelItemCount())
        return;
    delete takeTopLevelItem(row);
}

void CSortListCtrl::DeleteAllRows() {
    clear();
}

const RowData* CSortListCtrl::GetRowData(int row) const {
    if (row < 0 || row >= topLevelItemCount())
        return nullptr;
    return &static_cast<const CRowItem*>(topLevelItem(row))->m_data;
}

std::string CSortListCtrl::GetItemText(int row, int column) const {
    const RowData* data = GetRowData(row);
    if (data == nullptr || column < 0 || column >= static_cast<int>(data->texts.size()))
        return {};
    return data->texts[static_cast<std::size_t>(column)];
}

std::vector<int> CSortListCtrl::GetSelectedRows() const {
    std::vector<int> rows;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        if (topLevelItem(i)->isSelected())
            rows.push_back(i);
    }
    return rows;
}

void CSortListCtrl::OrderRows(std::vector<CRowItem*>& rows) const {
    if (m_nSortColumn < 0 || m_nSortColumn >= m_nColumns)
        return;
    const auto col = static_cast<std::size_t>(m_nSortColumn);
    std::vector<std::string_view> cells;
    std::vector<char> parent;
    cells.reserve(rows.size());
    parent.reserve(rows.size());
    for (const CRowItem* r : rows) {
        cells.emplace_back(r->m_data.texts[col]);
        parent.push_back(r->m_data.texts[0] == ".." ? 1 : 0);
    }
    std::vector<CRowItem*> sorted;
    sorted.reserve(rows.size());
    for (std::uint32_t i : SortedOrder(cells, parent, m_bAscending))
        sorted.push_back(rows[i]);
    rows.swap(sorted);
}

void CSortListCtrl::SortColumn(int column, bool ascending) {
    m_nSortColumn = column;
    m_bAscending = ascending;
    m_header.SetSortColumn(column, ascending);
    if (column < 0 || column >= m_nColumns)
        return;
    const auto count = static_cast<std::size_t>(topLevelItemCount());
    std::vector<CRowItem*> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        rows.push_back(static_cast<CRowItem*>(topLevelItem(static_cast<int>(i))));
    // Which rows are selected, from the selection's ranges (not a look at every row).
    std::vector<bool> wasSelected(count, false);
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int r = range.top(); r <= range.bottom(); ++r)
            wasSelected[static_cast<std::size_t>(r)] = true;
    std::vector<CRowItem*> sorted(rows);
    OrderRows(sorted);
    for (std::size_t i = 0; i < count; ++i)
        sorted[i]->m_nPlace = i;
    std::vector<bool> selected(count, false);
    for (std::size_t i = 0; i < count; ++i)
        if (wasSelected[i])
            selected[rows[i]->m_nPlace] = true;

    // The selected rows stay the same ones: the selection is set aside while the rows move and
    // put back at their new places without a word. Told of either step, the list would visit
    // every selected cell twice, and carried along, each selected row would be followed alone.
    QItemSelectionModel& model = *selectionModel();
    {
        const QSignalBlocker quiet(&model);
        model.clearSelection();
    }
    // The rows stay in the list while they move; the current row goes with its row.
    invisibleRootItem()->sortChildren(column, Qt::AscendingOrder);
    QItemSelection selection;
    const int last = columnCount() - 1;
    for (std::size_t i = 0; i < count;) {
        if (!selected[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j + 1 < count && selected[j + 1])
            ++j;
        selection.select(model.model()->index(static_cast<int>(i), 0),
                         model.model()->index(static_cast<int>(j), last));
        i = j + 1;
    }
    {
        const QSignalBlocker quiet(&model);
        model.select(selection, QItemSelectionModel::ClearAndSelect);
    }
    viewport()->update();
    // The current row stays in sight wherever it went.
    if (currentIndex().isValid())
        scrollTo(currentIndex());
}

void CSortListCtrl::OnColumnClick(int column) {
    const bool ascending = column == m_nSortColumn ? !m_bAscending : true;
    SortColumn(column, ascending);
}

void CSortListCtrl::RestoreColumnWidths() {
    CProfileSettings profile;
    RestoreColumnWidths(profile);
}

void CSortListCtrl::RestoreColumnWidths(QSettings& profile) {
    const QString key = QStringLiteral("ListCtrls/%1").arg(m_nControlId);
    if (!profile.contains(key))
        return;
    const QByteArray bytes = profile.value(key).toByteArray();
    if (!bytes.isEmpty()) {
        m_header.Serialize(bytes);
        m_header.viewport()->update();
    }
}

bool CSortListCtrl::SaveColumnWidths() {
    CProfileSettings profile;
    SaveColumnWidths(profile);
    return WriteProfile(profile);
}

void CSortListCtrl::SaveColumnWidths(QSettings& profile) {
    profile.setValue(QStringLiteral("ListCtrls/%1").arg(m_nControlId), m_header.SavedWidths());
}

void CSortListCtrl::KeepColumnWidths() {
    if (m_pSaveWidths != nullptr)
        return;
    m_pSaveWidths = new QTimer(this);
    m_pSaveWidths->setSingleShot(true);
    m_pSaveWidths->setInterval(300);
    connect(m_pSaveWidths, &QTimer::timeout, this, [this] { SaveColumnWidths(); });
    // The last column follows the list's width: only the user's own drags count.
    connect(&m_header, &QHeaderView::sectionResized, this, [this](int section, int, int) {
        if (section < m_nColumns - 1)
            m_pSaveWidths->start();
    });
}

QRect CSortListCtrl::GetCellRect(int row, int column) const {
    if (row < 0 || row >= topLevelItemCount() || column < 0 || column >= columnCount())
        return {};
    return visualRect(model()->index(row, column));
}

void CSortListCtrl::DrawCell(QPainter& painter, int row, int column, const QColor& text,
                             const QColor& bk, const QRect& rect) const {
    painter.fillRect(rect, bk);
    const std::string cell = GetItemText(row, column);
    if (cell.empty())
        return;
    const int align = headerItem()->textAlignment(column);
    const int flags = TextFlagsOf(align);
    painter.save();
    painter.setPen(text);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.drawText(rect, flags, OneLine(Shown(cell)));
    painter.restore();
}

void CSortListCtrl::OnSysColorChange() {
    m_crBk = ToColorRef(SysColorOf(palette(), COLOR_WINDOW));
    m_crText = ToColorRef(SysColorOf(palette(), COLOR_WINDOWTEXT));
    m_crSelBk = ToColorRef(SysColorOf(palette(), COLOR_HIGHLIGHT));
    m_crSelText = ToColorRef(SysColorOf(palette(), COLOR_HIGHLIGHTTEXT));
    viewport()->update();
}

void CSortListCtrl::changeEvent(QEvent* event) {
    QTreeWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        OnSysColorChange();
}

void CSortListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    // The click selects first; the handler may then rebuild the rows (walking into a folder),
    // and no click of this double-click reaches the new rows.
    QTreeWidget::mouseDoubleClickEvent(event);
    if (m_onDblClk)
        m_onDblClk();
}
