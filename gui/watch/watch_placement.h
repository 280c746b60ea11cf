// Where the Watch window opens: beside the main form, so that neither covers
// the other. To its right when the screen has room there, else below it,
// else nowhere of its own choosing (the window manager places it).
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

struct WatchPlacement {
    bool placed = false;  // false: the window manager places it, at frame's size
    QRect frame;          // the outer frame, title bar and borders included
};

// The least room worth opening the window in; it is smaller than its
// preferred size only down to this.
inline constexpr QSize kWatchMinimumFrame{560, 380};

// mainFrame: the main form's outer frame; preferred: the Watch window's
// preferred outer size; screen: the screen's available area. The window
// keeps its preferred size where the room allows and shrinks to the room
// otherwise, never below kWatchMinimumFrame.
WatchPlacement PlaceWatchWindow(const QRect& mainFrame, QSize preferred, const QRect& screen);
