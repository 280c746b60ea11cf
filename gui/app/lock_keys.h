// The state of Caps Lock, Num Lock and Scroll Lock, for the status bar's
// indicator panes. Only an X11 display reports it (through XKB); elsewhere
// (Wayland without XWayland, the offscreen platform) it is unknown and the
// panes stay empty rather than guess.
#pragma once

struct LockKeyState {
    bool known = false;
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

LockKeyState QueryLockKeys();
