/*
 * Edits a termios held in memory and calls no device, so nothing takes effect until the caller
 * applies it. Packed settings are unpacked and then pass the same checks as spelled-out ones. A
 * rate ends up either in the termios as a speed code or in *arbitraryRate for the caller to set
 * separately.
 */
#include "serial/line_settings.h"

namespace {

struct SpeedCode {
    uint32_t rate;
    speed_t code;
};

// Every rate Linux has a Bxxx code for; any other goes through termios2.
constexpr SpeedCode SPEED_CODES[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

speed_t SpeedCodeFor(uint32_t rate)
{
    for (const SpeedCode& c : SPEED_CODES) {
        if (c.rate == rate)
            return c.code;
    }
    // B0 means hang up on a tty, so callers must test for it and not set it.
    return B0;
}

void MakeRawLine(termios* t)
{
    const tcflag_t flowControl = t->c_cflag & CRTSCTS;
    // This also forces eight data bits and no parity, so it must run before ApplyLineSettings,
    // whose choices it would undo.
    cfmakeraw(t);
    // cfmakeraw leaves IXOFF, with which the driver itself would put XOFF and
    // XON bytes into our stream when its input queue fills.
    t->c_iflag &= ~(IXOFF | IXANY | IUCLC);
    t->c_cflag = (t->c_cflag & ~CRTSCTS) | flowControl | CREAD | CLOCAL;
    // With VMIN and VTIME both 0, a read on an empty queue gives 0, which is not end of file.
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
}

int ApplyPortSettings(PortSettings settings, termios* t, uint32_t* arbitraryRate)
{
    *arbitraryRate = 0;
    if (BaudIndexOf(settings) >= BAUD_RATE_COUNT)
        return -1;
    return ApplyLineSettings(LineSettingsOf(settings), t, arbitraryRate);
}

int ApplyLineSettings(const LineSettings& settings, termios* t, uint32_t* arbitraryRate)
{
    *arbitraryRate = 0;
    const uint8_t dataBits = settings.dataBits;
    const uint8_t parity = settings.parity;
    const uint8_t stopBits = settings.stopBits;
    // These checks precede the first change to t, so a refusal here leaves it untouched.
    if (settings.baudRate == 0 || dataBits < 5 || dataBits > 8 || parity > PARITY_EVEN ||
        (stopBits != STOP_BITS_ONE && stopBits != STOP_BITS_TWO))
        return -1;

    static constexpr tcflag_t SIZES[4] = {CS5, CS6, CS7, CS8};
    t->c_cflag = (t->c_cflag & ~CSIZE) | SIZES[dataBits - 5];

    // A leftover CMSPAR would turn odd or even parity into mark or space.
    t->c_cflag &= ~(PARENB | PARODD | CMSPAR);
    if (parity == PARITY_ODD)
        t->c_cflag |= PARENB | PARODD;
    else if (parity == PARITY_EVEN)
        t->c_cflag |= PARENB;

    if (stopBits == STOP_BITS_TWO)
        t->c_cflag |= CSTOPB;
    else
        t->c_cflag &= ~CSTOPB;

    const speed_t code = SpeedCodeFor(settings.baudRate);
    if (code == B0) {
        *arbitraryRate = settings.baudRate;
        return 0;
    }
    if (cfsetispeed(t, code) != 0 || cfsetospeed(t, code) != 0)
        return -1;
    return 0;
}
