// The variables pane: a filter box with the variables-only and RAM-only
// options above the variables tree. Double-click, Enter or a drag onto the
// watch table adds the selected rows (variables, members or elements).
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QTreeView>
#include <QWidget>

#include "watch/variables_model.h"

class VariablesPane : public QWidget {
    Q_OBJECT
public:
    explicit VariablesPane(QWidget* parent = nullptr);

    VariablesModel& Model() { return m_model; }
    QLineEdit& FilterBox() { return m_filter; }
    QCheckBox& VariablesOnly() { return m_variablesOnly; }
    QCheckBox& RamOnly() { return m_ramOnly; }
    QTreeView& Tree() { return m_tree; }

signals:
    void AddRequested(const QStringList& paths);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddSelected();
    // Enter in the filter: the first match becomes the tree's current row.
    void GoToFirstMatch();

    VariablesModel m_model;
    QLineEdit m_filter;
    QCheckBox m_variablesOnly;
    QCheckBox m_ramOnly;
    QTreeView m_tree;
};
