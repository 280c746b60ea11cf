#include "app/gripper_tool_bar.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionToolBar>

// Qt lays out and draws the gripper only for a movable bar, so the bar is
// movable to Qt; the gripper does not take the mouse, so it cannot be
// dragged, and no other place would take the bar.
GripperToolBar::GripperToolBar(QWidget* parent) : QToolBar(parent)
{
    setMovable(true);
    setFloatable(false);
    setAllowedAreas(Qt::TopToolBarArea);
}

QRect GripperToolBar::GripperRect() const
{
    QStyleOptionToolBar option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_ToolBarHandle, &option, this);
}

bool GripperToolBar::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        // The bar itself takes no mouse; its buttons are children and get
        // theirs first.
        event->accept();
        return true;
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        // No move cursor over the gripper.
        unsetCursor();
        return true;
    default:
        return QToolBar::event(event);
    }
}
