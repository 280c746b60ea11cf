/*
 * Serves the row store to table views and changes it only between beginResetModel and
 * endResetModel, so attached views drop their selection and current index with each change. Cell
 * texts are formatted from m_rows on request; headings and alignments are kept apart and survive a
 * reset.
 */
#include "view/symbol_list_model.h"

#include <QFile>

SymbolListModel::SymbolListModel(QObject* parent)
    : QAbstractTableModel(parent), m_headings(ColumnCount), m_alignments(ColumnCount, 0)
{
}

int SymbolListModel::rowCount(const QModelIndex& parent) const
{
    // Cells have no children, so a valid parent gives 0.
    return parent.isValid() ? 0 : m_rows.Count();
}

int SymbolListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QByteArray SymbolListModel::NameText(int row) const
{
    return QByteArray(m_rows.Name(row), static_cast<qsizetype>(m_rows.NameLength(row)));
}

// CTavrinView parses this text and SizeText back into numbers for a watch request, so both formats
// must stay readable by ParseRowAddress and ParseRowSize.
QByteArray SymbolListModel::AddressText(int row) const
{
    char text[ROW_ADDRESS_TEXT_SIZE];
    m_rows.AddressText(row, text);
    return QByteArray(text);
}

QByteArray SymbolListModel::SizeText(int row) const
{
    char text[ROW_SIZE_TEXT_SIZE];
    m_rows.SizeText(row, text);
    return QByteArray(text);
}

QVariant SymbolListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows.Count())
        return {};
    switch (index.column()) {
    case NameColumn: return QString::fromUtf8(NameText(index.row()));
    case AddressColumn: return QString::fromLatin1(AddressText(index.row()));
    case SizeColumn: return QString::fromLatin1(SizeText(index.row()));
    default: return {};
    }
}

QVariant SymbolListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headings and out-of-range sections go to the base class; past this check, section is a
    // valid index into both lists.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return m_headings[section];
    // 0 means no alignment was set, and the view falls back to its own default.
    if (role == Qt::TextAlignmentRole && m_alignments[section] != 0)
        return m_alignments[section];
    return {};
}

bool SymbolListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role)
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return false;
    // EditRole is the default role, so a heading that InsertListColumns sets without naming a role
    // arrives here.
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        m_headings[section] = value.toString();
    else if (role == Qt::TextAlignmentRole)
        m_alignments[section] = value.toInt();
    else
        return false;
    emit headerDataChanged(orientation, section, section);
    return true;
}

// A load merges its rows anywhere in the list, so the views are told the
// whole table changed, once, after the store has placed every row.
int SymbolListModel::LoadElfFile(const QString& path, ElfLoadResult* reason)
{
    beginResetModel();
    const int result = LoadElfSymbols(m_rows, QFile::encodeName(path).constData(), reason);
    endResetModel();
    return result;
}

void SymbolListModel::TakeRows(SymbolRows&& rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void SymbolListModel::InsertSymbolSorted(const char* name, uint32_t value, uint32_t size)
{
    // The sorted place is found inside Insert, too late for a row-insert notice, which must name
    // the row beforehand; a reset needs no row number.
    beginResetModel();
    m_rows.Insert(name, value, size);
    endResetModel();
}
