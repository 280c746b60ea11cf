// Where the main frame goes: four fifths of the screen, placed an eighth of
// its own size from the top-left corner (which centres it with a tenth of
// the screen free on each side), then shrunk to fit the form.
#pragma once

#include <QRect>
#include <QSize>

// The frame's rectangle on a screen of the given size, integer division
// throughout: 1024x768 gives 819x614 at 102,76.
QRect InitialFrameRect(QSize screen);

// Shrinks the frame in each dimension in which its client area is larger
// than the form, so that the client area just holds the form; a dimension in
// which the client is smaller is left alone (the form scrolls there). The
// top-left corner stays where it is.
QRect ShrinkFrameToForm(QRect frame, QSize client, QSize form);
