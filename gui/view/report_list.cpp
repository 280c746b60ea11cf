/*
 * Sets up a table view as a report list: InsertListColumns writes headings and widths,
 * StyleReportList sets colour, selection and row height. The view must already have its model,
 * with the columns in it, when InsertListColumns runs.
 */
#include "view/report_list.h"

#include <QHeaderView>

void InsertListColumns(QTableView* list, std::span<const ListColumn> columns)
{
    QAbstractItemModel* model = list->model();
    for (size_t i = 0; i < columns.size(); ++i) {
        const int column = static_cast<int>(i);
        model->setHeaderData(column, Qt::Horizontal, QString::fromUtf8(columns[i].heading));
        model->setHeaderData(column, Qt::Horizontal, int(Qt::AlignLeft | Qt::AlignVCenter),
                             Qt::TextAlignmentRole);
        list->horizontalHeader()->resizeSection(column, columns[i].width);
    }
}

void StyleReportList(QTableView* list)
{
    QPalette palette = list->palette();
    palette.setColor(QPalette::Text, QColor(kListTextColour));
    list->setPalette(palette);
    list->setShowGrid(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setWordWrap(false);
    list->setSortingEnabled(false);
    list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    QHeaderView* rows = list->verticalHeader();
    rows->hide();
    // Fixed rows take the default height without their contents being measured. That height comes
    // from the list's font as it is now, so a later font change needs it set again.
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(list->fontMetrics().height() + 4);

    QHeaderView* columns = list->horizontalHeader();
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Stretching would override the width the last column got from its ListColumn.
    columns->setStretchLastSection(false);
    columns->setHighlightSections(false);
    columns->setSectionsClickable(false);
    columns->setMinimumSectionSize(0);
}
