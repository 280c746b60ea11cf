// The symbol list's rows as a table model over the core's compact row store:
// the texts are made when a cell is drawn, so a million rows cost the store's
// few bytes per row and nothing per cell.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include "elf/symbol_rows.h"

class SymbolListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn = 0, AddressColumn = 1, SizeColumn = 2, ColumnCount = 3 };

    explicit SymbolListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;

    // Adds the sized symbols of one ELF file at their sorted places; rows of
    // earlier loads stay. Returns LoadElfSymbols' result.
    int LoadElfFile(const QString& path, ElfLoadResult* reason = nullptr);

    // Replaces the rows by rows that a load built on a copy of them; the
    // views are told the whole table changed, once.
    void TakeRows(SymbolRows&& rows);

    // One row at its sorted place.
    void InsertSymbolSorted(const char* name, uint32_t value, uint32_t size);

    // A row's texts exactly as the list shows them.
    QByteArray NameText(int row) const;
    QByteArray AddressText(int row) const;
    QByteArray SizeText(int row) const;

    const SymbolRows& Rows() const { return m_rows; }

private:
    SymbolRows m_rows;
    QStringList m_headings;
    QList<int> m_alignments;
};
