/*
 * Turns a fixed key table into window shortcuts and makes them win over the focused widget. The
 * constructor gives the frame one action per entry, each passing its command number to the
 * callback, then installs the object as an event filter on the whole application. The filter stops
 * a ShortcutOverride event whose key IsTableKey finds in the table, and Qt then goes on to the
 * matching action.
 */
#include "app/accelerators.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

const std::array<Accelerator, 14> kAccelerators = {{
    {Qt::CTRL | Qt::Key_N, ID_FILE_NEW},
    {Qt::CTRL | Qt::Key_O, ID_FILE_OPEN},
    {Qt::CTRL | Qt::Key_S, ID_FILE_SAVE},
    {Qt::CTRL | Qt::Key_Z, ID_EDIT_UNDO},
    {Qt::CTRL | Qt::Key_X, ID_EDIT_CUT},
    {Qt::CTRL | Qt::Key_C, ID_EDIT_COPY},
    {Qt::CTRL | Qt::Key_V, ID_EDIT_PASTE},
    {Qt::ALT | Qt::Key_Backspace, ID_EDIT_UNDO},
    {Qt::SHIFT | Qt::Key_Delete, ID_EDIT_CUT},
    {Qt::CTRL | Qt::Key_Insert, ID_EDIT_COPY},
    {Qt::SHIFT | Qt::Key_Insert, ID_EDIT_PASTE},
    {QKeyCombination(Qt::Key_F6), ID_NEXT_PANE},
    {Qt::SHIFT | Qt::Key_F6, ID_PREV_PANE},
    {Qt::CTRL | Qt::Key_W, ID_VIEW_WATCH},
}};

AcceleratorTable::AcceleratorTable(QWidget* frame, std::function<void(int)> onCommand)
    : QObject(frame), m_frame(frame)
{
    for (const Accelerator& entry : kAccelerators) {
        auto* action = new QAction(frame);
        action->setShortcut(QKeySequence(entry.keys));
        action->setShortcutContext(Qt::WindowShortcut);
        action->setData(static_cast<int>(entry.command));
        const int command = entry.command;
        connect(action, &QAction::triggered, frame, [onCommand, command] { onCommand(command); });
        frame->addAction(action);
        m_actions.append(action);
    }
    // Installed on the application because the override event is sent to the focused widget, not
    // to the frame.
    qApp->installEventFilter(this);
}

static bool IsTableKey(const QKeyEvent* key)
{
    // Other modifier bits are dropped: Insert on the keypad also carries KeypadModifier, and with
    // Shift it would otherwise not equal the table's Shift+Insert.
    const Qt::KeyboardModifiers mods =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const QKeyCombination pressed(mods, static_cast<Qt::Key>(key->key()));
    for (const Accelerator& entry : kAccelerators)
        if (entry.keys == pressed)
            return true;
    return false;
}

// A focused text field claims its edit keys by accepting the ShortcutOverride
// that precedes every key press. Keeping that event from it, unaccepted, lets
// the shortcut map give the key to the frame's action instead.
bool AcceleratorTable::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType())
        return false;
    // A dialog is a window of its own, so its text fields keep their copy and paste keys.
    if (static_cast<QWidget*>(watched)->window() != m_frame)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!IsTableKey(key))
        return false;
    key->ignore();
    return true;
}
