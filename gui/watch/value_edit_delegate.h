// The watch table's value cell editor: a line edit holding the value in its
// typed form, with the model's hint as placeholder and tooltip (for a
// bitfield: that its read-modify-write can race the firmware). Only text
// the user changed is handed to the model, so leaving an editor untouched
// writes nothing.
#pragma once

#include <QStyledItemDelegate>

class ValueEditDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};
