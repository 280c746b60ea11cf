/*
 * Wires the filter box, the two options and the tree to one model, and turns the user's choice of
 * rows into a list of paths. Edits to the filter or the options go straight to the model. Enter in
 * the filter moves the selection to the first match; a double-click or Enter in the tree gathers
 * the selected rows' paths and emits AddRequested.
 */
#include "watch/variables_pane.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QVBoxLayout>

VariablesPane::VariablesPane(QWidget* parent) : QWidget(parent)
{
    m_filter.setPlaceholderText(tr("Filter variables"));
    m_filter.setAccessibleName(tr("Variables filter"));
    m_tree.setAccessibleName(tr("Variables"));
    m_filter.setClearButtonEnabled(true);
    m_variablesOnly.setText(tr("Variables only"));
    m_ramOnly.setText(tr("RAM only"));
    // Set before the header calls below, as a section's resize mode can be set only once the
    // section exists.
    m_tree.setModel(&m_model);
    m_tree.setUniformRowHeights(true);  // a million rows lay out without measuring each
    m_tree.setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree.setDragEnabled(true);
    m_tree.setDragDropMode(QAbstractItemView::DragOnly);
    m_tree.setExpandsOnDoubleClick(false);  // a double-click adds
    m_tree.header()->setStretchLastSection(false);
    m_tree.header()->setSectionResizeMode(VariablesModel::NameColumn, QHeaderView::Stretch);
    // By name as tavrin-cli vars lists them; a click on a heading sorts by it.
    m_tree.header()->setSortIndicator(VariablesModel::NameColumn, Qt::AscendingOrder);
    // Turning sorting on sorts at once by the header's indicator, so the indicator is set first.
    m_tree.setSortingEnabled(true);
    m_tree.installEventFilter(this);

    auto* options = new QHBoxLayout;
    options->addWidget(&m_variablesOnly);
    options->addWidget(&m_ramOnly);
    options->addStretch();
    // The layouts make the widgets children of the pane, but as members they are destroyed before
    // the QWidget base, so it never deletes them.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(&m_filter);
    layout->addLayout(options);
    layout->addWidget(&m_tree);

    connect(&m_filter, &QLineEdit::textChanged, &m_model, &VariablesModel::SetFilter);
    connect(&m_variablesOnly, &QCheckBox::toggled, &m_model, &VariablesModel::SetVariablesOnly);
    connect(&m_ramOnly, &QCheckBox::toggled, &m_model, &VariablesModel::SetRamOnly);
    connect(&m_filter, &QLineEdit::returnPressed, this, &VariablesPane::GoToFirstMatch);
    connect(&m_tree, &QTreeView::doubleClicked, this, [this](const QModelIndex&) { AddSelected(); });
}

bool VariablesPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_tree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            AddSelected();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VariablesPane::GoToFirstMatch()
{
    const QModelIndex first = m_model.FirstMatch();
    if (!first.isValid())
        return;
    for (QModelIndex up = first.parent(); up.isValid(); up = up.parent())
        m_tree.expand(up);
    m_tree.setCurrentIndex(first);
    // Whole rows, since AddSelected reads selectedRows, which skips a row with only some of its
    // columns selected.
    m_tree.selectionModel()->select(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_tree.scrollTo(first);
    // With the focus in the tree, a second Enter adds the match.
    m_tree.setFocus();
}

void VariablesPane::AddSelected()
{
    QStringList paths;
    const QModelIndexList rows = m_tree.selectionModel()->selectedRows(VariablesModel::NameColumn);
    for (const QModelIndex& index : rows) {
        if (const VariableNode* node = m_model.NodeAt(index))
            paths << QString::fromStdString(node->path);
    }
    // With nothing selected the current row stands in; with neither, no signal is sent.
    if (paths.isEmpty()) {
        if (const VariableNode* node = m_model.NodeAt(m_tree.currentIndex()))
            paths << QString::fromStdString(node->path);
    }
    if (!paths.isEmpty())
        emit AddRequested(paths);
}
