/*
 * Measures the strip right of the main form, then the one below it, and takes the first that holds
 * kWatchMinimumFrame; failing both, it returns only a size to use.
 */
#include "watch/watch_placement.h"

#include <algorithm>

WatchPlacement PlaceWatchWindow(const QRect& mainFrame, QSize preferred, const QRect& screen)
{
    WatchPlacement place;
    // QRect's right() is the last column inside, so the difference is the exact free width: 1919 -
    // 1299 leaves 620, and a preferred 800 shrinks to 620, starting at column 1300.
    const int rightRoom = screen.right() - mainFrame.right();
    if (rightRoom >= kWatchMinimumFrame.width() && screen.height() >= kWatchMinimumFrame.height()) {
        const QSize size(std::min(preferred.width(), rightRoom), std::min(preferred.height(), screen.height()));
        // Level with the main form, moved up as far as the screen needs.
        const int top = std::max(screen.top(), std::min(mainFrame.top(), screen.bottom() + 1 - size.height()));
        place.placed = true;
        place.frame = QRect(QPoint(mainFrame.right() + 1, top), size);
        return place;
    }
    const int belowRoom = screen.bottom() - mainFrame.bottom();
    if (belowRoom >= kWatchMinimumFrame.height() && screen.width() >= kWatchMinimumFrame.width()) {
        const QSize size(std::min(preferred.width(), screen.width()), std::min(preferred.height(), belowRoom));
        // Slid left just enough to fit: 800 wide on columns 0 to 1919 starts at 1120 at most.
        const int left = std::max(screen.left(), std::min(mainFrame.left(), screen.right() + 1 - size.width()));
        place.placed = true;
        place.frame = QRect(QPoint(left, mainFrame.bottom() + 1), size);
        return place;
    }
    // Placed by the window manager, but no larger than the screen.
    place.frame = QRect(screen.topLeft(), preferred.boundedTo(screen.size()));
    return place;
}
