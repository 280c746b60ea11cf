/*
 * Qt fills the editor through setEditorData, again when the cell's data changes, and commits
 * through setModelData; in both, the line edit's modified flag decides whether the user's text or
 * the model's value stands.
 */
#include "watch/value_edit_delegate.h"

#include <QLineEdit>

#include "watch/watch_table_model.h"

QWidget* ValueEditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    edit->setPlaceholderText(index.data(WatchTableModel::EditHintRole).toString());
    edit->setToolTip(index.data(Qt::ToolTipRole).toString());
    return edit;
}

void ValueEditDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* edit = static_cast<QLineEdit*>(editor);
    // The sampler repaints the cell while the user types: keep their text.
    if (edit->isModified())
        return;
    // setText clears the modified flag, so filling the editor does not count as an edit.
    edit->setText(index.data(Qt::EditRole).toString());
    edit->selectAll();
}

void ValueEditDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* edit = static_cast<QLineEdit*>(editor);
    if (edit->isModified())
        model->setData(index, edit->text(), Qt::EditRole);
}
