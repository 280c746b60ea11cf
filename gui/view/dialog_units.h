// Dialog units: the form is laid out in quarters of the form font's average
// character width (horizontally) and eighths of its height (vertically).
//
// The form's font is SimSun 9 pt. Where it is missing, the controls draw in a
// CJK fallback font, but the base units stay those SimSun has: its Latin
// glyphs are half an em wide and its height is one em, so at 96 dpi the base
// units are 6 x 12 pixels and the 533 x 279 form is 800 x 419 pixels, exactly
// as it would be with the font present.
#pragma once

#include <QFont>
#include <QRect>

struct DialogBaseUnits {
    int x = 0;  // average character width, pixels
    int y = 0;  // character height, pixels
};

// value * numerator / denominator, rounded to nearest (halves away from
// zero), in 64 bits: how dialog units are turned into pixels.
int MulDiv(int value, int numerator, int denominator);

// Each of x, y, width and height converted on its own, as a dialog template's
// controls are.
QRect DialogUnitsToPixels(const QRect& dialogUnits, DialogBaseUnits base);

// Base units of a font that is present: the rounded average width of the 52
// Latin letters and the font's height.
DialogBaseUnits MeasureBaseUnits(const QFont& font);

// SimSun's base units at the given logical dpi, for when the font is missing.
DialogBaseUnits SimSunBaseUnits(qreal logicalDpi);

bool HasSimSun();

// The font the form's controls draw in: SimSun 9 pt, or a CJK fallback.
QFont FormFont();

// The form's base units: measured from SimSun when present, otherwise
// SimSun's own at the screen's logical dpi.
DialogBaseUnits FormBaseUnits();
