// The frame's accelerator table. Its keys are taken by the frame before any
// control sees them, so the edit keys (Ctrl+C, Shift+Insert, ...) become
// commands that nothing handles: they do nothing, in the log as well.
#pragma once

#include <QKeyCombination>
#include <QList>
#include <QObject>

#include <array>
#include <functional>

#include "app/commands.h"

class QAction;
class QWidget;

struct Accelerator {
    QKeyCombination keys;
    CommandId command;
};

extern const std::array<Accelerator, 14> kAccelerators;

// One QAction per table entry, in table order, on `frame`. A key of the table
// pressed anywhere in the frame's window reaches its action even when the
// focused widget would handle it itself (a text field's copy and paste).
class AcceleratorTable : public QObject {
    Q_OBJECT
public:
    AcceleratorTable(QWidget* frame, std::function<void(int)> onCommand);

    const QList<QAction*>& Actions() const { return m_actions; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_frame;
    QList<QAction*> m_actions;
};
