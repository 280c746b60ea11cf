#include "app/lock_keys.h"

#include <QGuiApplication>

#ifdef TAVRIN_HAVE_XKB
// Xlib's macros (None, KeyPress, Bool, ...) clash with Qt's names, so it
// comes after every Qt header and stays in this file.
#include <X11/XKBlib.h>

static bool IndicatorOn(Display* display, const char* name)
{
    const Atom atom = XInternAtom(display, name, True);
    if (atom == 0)
        return false;
    Bool on = False;
    if (!XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr))
        return false;
    return on;
}
#endif

LockKeyState QueryLockKeys()
{
    LockKeyState state;
#ifdef TAVRIN_HAVE_XKB
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return state;
    state.known = true;
    state.caps = IndicatorOn(display, "Caps Lock");
    state.num = IndicatorOn(display, "Num Lock");
    state.scroll = IndicatorOn(display, "Scroll Lock");
#endif
    return state;
}
