// The two lists of the form are report-style lists: fixed columns with left
// aligned headings, blue text, grid lines, and a click selects the whole row.
#pragma once

#include <QTableView>

#include <span>

struct ListColumn {
    const char* heading;
    int width;  // pixels
};

// Headings and widths, on whatever model the list shows.
void InsertListColumns(QTableView* list, std::span<const ListColumn> columns);

// Blue text, grid lines, whole-row selection; rows of one fixed height, so
// that a list of a million rows costs nothing to lay out.
void StyleReportList(QTableView* list);

inline constexpr QRgb kListTextColour = qRgb(0, 0, 255);  // 0x00FF0000 as a COLORREF
