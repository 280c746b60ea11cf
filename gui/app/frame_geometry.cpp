/*
 * Works out the frame's rectangles by integer arithmetic alone, touching no window.
 */
#include "app/frame_geometry.h"

QRect InitialFrameRect(QSize screen)
{
    // Multiplying first loses less: 4 * 768 / 5 is 614, while 768 / 5 * 4 is 612.
    const int height = 4 * screen.height() / 5;
    const int width = 4 * screen.width() / 5;
    return QRect(width / 8, height / 8, width, height);
}

QRect ShrinkFrameToForm(QRect frame, QSize client, QSize form)
{
    QSize size = frame.size();
    if (client.width() > form.width())
        size.rwidth() -= client.width() - form.width();
    if (client.height() > form.height())
        size.rheight() -= client.height() - form.height();
    return QRect(frame.topLeft(), size);
}
