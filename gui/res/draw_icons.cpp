// Draws the program's pictures into the PNG files that res/tavrin.qrc and the
// install step use: the application icon at 16, 32 and 48 pixels, and the
// toolbar's 48x15 strip of three 16x15 button images (Open, Save, About).
// The files are committed; run this only after changing a picture.
//   tavrin_draw_icons <output folder>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstring>

namespace {

// Button images as pixel maps: one character per pixel.
constexpr int kButtonWidth = 16;
// PixelMap fixes the number of rows at 15: an extra row does not compile, but a missing one would
// leave a null pointer for strlen in DrawToolbar, so a map must list them all.
constexpr int kButtonHeight = 15;
using PixelMap = const char* [kButtonHeight];

constexpr PixelMap kOpen = {
    "................",
    "................",
    ".kkkk...........",
    "kyyyyk..........",
    "kyyyyykkkkkkk...",
    "kyyyyyyyyyyyyk..",
    "kyyykkkkkkkkkkkk",
    "kyykYYYYYYYYYYYk",
    "kyykYYYYYYYYYYk.",
    "kykYYYYYYYYYYYk.",
    "kykYYYYYYYYYYk..",
    "kkYYYYYYYYYYYk..",
    "kkkkkkkkkkkkk...",
    "................",
    "................",
};

constexpr PixelMap kSave = {
    "................",
    ".kkkkkkkkkkkkkk.",
    ".kbbwwwwwwwwbbk.",
    ".kbbwwwwwwwwbbk.",
    ".kbbwwwwwwwwbbk.",
    ".kbbwwwwwwwwbbk.",
    ".kbbbbbbbbbbbbk.",
    ".kbbbbbbbbbbbbk.",
    ".kbbbggggggbbbk.",
    ".kbbbgkkgggbbbk.",
    ".kbbbgkkgggbbbk.",
    ".kbbbgkkgggbbbk.",
    ".kbbbggggggbbbk.",
    ".kkkkkkkkkkkkkk.",
    "................",
};

constexpr PixelMap kAbout = {
    "................",
    ".....kkkkk......",
    "...kkbbbbbkk....",
    "..kbbbwwwbbbk...",
    ".kbbbwwbwwbbbk..",
    ".kbbbbbbwwbbbk..",
    ".kbbbbbwwbbbbk..",
    ".kbbbbwwbbbbbk..",
    ".kbbbbwwbbbbbk..",
    ".kbbbbbbbbbbbk..",
    "..kbbbwwbbbbk...",
    "...kkbwwbbkk....",
    ".....kkkkk......",
    "................",
    "................",
};

// The letters are case-sensitive: 'y' is the light yellow and 'Y' the darker one. Any character
// without a case of its own, '.' included, becomes a fully transparent pixel, so a mistyped letter
// shows as a hole and not as an error.
QRgb PixelColour(char c)
{
    switch (c) {
    case 'k': return qRgb(0x10, 0x10, 0x10);
    case 'y': return qRgb(0xF4, 0xD0, 0x60);
    case 'Y': return qRgb(0xD8, 0xA8, 0x30);
    case 'b': return qRgb(0x30, 0x60, 0xC0);
    case 'w': return qRgb(0xFF, 0xFF, 0xFF);
    case 'g': return qRgb(0xB0, 0xB4, 0xBC);
    default: return qRgba(0, 0, 0, 0);
    }
}

bool DrawToolbar(const QString& path)
{
    // A new QImage holds undefined pixels, so it is filled before anything is drawn on it.
    QImage strip(3 * kButtonWidth, kButtonHeight, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    const PixelMap* maps[] = {&kOpen, &kSave, &kAbout};
    for (int button = 0; button < 3; ++button) {
        for (int y = 0; y < kButtonHeight; ++y) {
            const char* row = (*maps[button])[y];
            // The width is checked before the pixels are read, since the loop below would run past
            // the end of a shorter row. A bad row returns before the save, so no strip is written.
            if (std::strlen(row) != kButtonWidth)
                return false;
            for (int x = 0; x < kButtonWidth; ++x)
                strip.setPixel(button * kButtonWidth + x, y, PixelColour(row[x]));
        }
    }
    return strip.save(path);
}

// The application icon: a microcontroller with a trace of a watched value
// running across it.
bool DrawAppIcon(int size, const QString& path)
{
    QImage icon(size, size, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing, size > 16);
    // From here on everything is drawn in units of a 48x48 grid, whatever the size: at 16 pixels
    // the factor is 1/3, so a pin 4 units wide covers about 1.3 pixels.
    p.scale(size / 48.0, size / 48.0);

    // Pins, three on each side.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC8, 0xCC, 0xD4));
    for (int i = 0; i < 3; ++i) {
        // Gives 14, 22 and 30; the last pin ends at 34, so the row is centred on 24, the middle of
        // the grid. The pins reach 2 units into the body, which spans 8 to 40 and hides their
        // inner ends because it is drawn after them.
        const qreal at = 14 + i * 8;
        p.drawRect(QRectF(at, 3, 4, 7));
        p.drawRect(QRectF(at, 38, 4, 7));
        p.drawRect(QRectF(3, at, 7, 4));
        p.drawRect(QRectF(38, at, 7, 4));
    }
    // Body.
    p.setBrush(QColor(0x26, 0x2B, 0x36));
    p.setPen(QPen(QColor(0x0E, 0x10, 0x14), 1.5));
    p.drawRoundedRect(QRectF(8, 8, 32, 32), 4, 4);
    // The trace.
    QPainterPath trace;
    trace.moveTo(11, 30);
    trace.lineTo(17, 30);
    trace.lineTo(20, 17);
    trace.lineTo(25, 34);
    trace.lineTo(29, 22);
    trace.lineTo(32, 27);
    trace.lineTo(37, 27);
    p.setBrush(Qt::NoBrush);
    // The pen is scaled too: 3 units are 3 pixels at size 48 and 2 at size 32, but would be just 1
    // at size 16, where 4 units give about 1.3.
    p.setPen(QPen(QColor(0x5C, 0xE0, 0x7A), size > 16 ? 3.0 : 4.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(trace);
    // Pin-1 mark.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF4, 0xD0, 0x60));
    p.drawEllipse(QPointF(14, 14), 2.5, 2.5);
    p.end();
    return icon.save(path);
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // Counted after Qt has taken its own options out of argc, so exactly one argument, the folder,
    // must remain. The folder has to exist, as saving an image does not create it.
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavrin_draw_icons <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = DrawToolbar(out.filePath(QStringLiteral("toolbar.png")));
    for (int size : {16, 32, 48})
        ok = DrawAppIcon(size, out.filePath(QStringLiteral("tavrin-%1.png").arg(size))) && ok;
    if (!ok) {
        std::fprintf(stderr, "tavrin_draw_icons: could not draw or write the pictures\n");
        return 1;
    }
    return 0;
}
