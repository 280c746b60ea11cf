/*
 * Turns form rectangles from dialog units into pixels. FormBaseUnits supplies the scale, measured
 * from FormFont where SimSun is installed and computed from the screen's dpi where it isn't;
 * DialogUnitsToPixels then applies it through MulDiv.
 */
#include "view/dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include <cstdint>
#include <cstdlib>

static constexpr int kFormPointSize = 9;

int MulDiv(int value, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    const int64_t product = static_cast<int64_t>(value) * numerator;
    // Rounding works on magnitudes and the sign is put back last, so negatives round away from
    // zero too: for -5 * 6 / 4, (30 + 2) / 4 gives 8 and the result is -8.
    const int64_t half = std::llabs(static_cast<int64_t>(denominator)) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    const int64_t magnitude = (std::llabs(product) + half) / std::llabs(static_cast<int64_t>(denominator));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

QRect DialogUnitsToPixels(const QRect& du, DialogBaseUnits base)
{
    return QRect(MulDiv(du.x(), base.x, 4), MulDiv(du.y(), base.y, 8),
                 MulDiv(du.width(), base.x, 4), MulDiv(du.height(), base.y, 8));
}

DialogBaseUnits MeasureBaseUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // letters / 26 is twice the average width, which lets integers round it: 338 pixels give 13,
    // then (13 + 1) / 2 = 7 for an average of 6.5.
    return {(letters / 26 + 1) / 2, metrics.height()};
}

DialogBaseUnits SimSunBaseUnits(qreal logicalDpi)
{
    // A point is 1/72 inch: at 120 dpi the em is 15 pixels and its half truncates to 7.
    const int em = qRound(kFormPointSize * logicalDpi / 72.0);
    return {em / 2, em};
}

bool HasSimSun()
{
    return QFontDatabase::hasFamily(QStringLiteral("SimSun"))
        || QFontDatabase::hasFamily(QString::fromUtf8("宋体"));
}

QFont FormFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QString::fromUtf8("宋体"), QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPointSize(kFormPointSize);
    return font;
}

DialogBaseUnits FormBaseUnits()
{
    if (HasSimSun())
        return MeasureBaseUnits(FormFont());
    const QScreen* screen = QGuiApplication::primaryScreen();
    return SimSunBaseUnits(screen ? screen->logicalDotsPerInchY() : 96.0);
}
