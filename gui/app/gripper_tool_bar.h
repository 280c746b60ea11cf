// The main frame's toolbar: it draws a gripper at its leading edge, as a
// dockable bar does, yet it cannot be moved, floated or docked elsewhere.
#pragma once

#include <QToolBar>

class GripperToolBar : public QToolBar {
    Q_OBJECT
public:
    explicit GripperToolBar(QWidget* parent = nullptr);

    // Where the gripper is drawn, in the toolbar's coordinates.
    QRect GripperRect() const;

protected:
    bool event(QEvent* event) override;
};
