#include "serial/line_settings.h"

namespace {

// The terminal interface's codes for BAUD_RATES; B0 where Linux has none.
constexpr speed_t SPEED_CODES[BAUD_RATE_COUNT] = {
    B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200, B0, B0,
};

}  // namespace

void MakeRawLine(termios* t)
{
    const tcflag_t flowControl = t->c_cflag & CRTSCTS;
    cfmakeraw(t);
    // cfmakeraw leaves IXOFF, with which the driver itself would put XOFF and
    // XON bytes into our stream when its input queue fills.
    t->c_iflag &= ~(IXOFF | IXANY | IUCLC);
    t->c_cflag = (t->c_cflag & ~CRTSCTS) | flowControl | CREAD | CLOCAL;
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
}

int ApplyPortSettings(PortSettings settings, termios* t, uint32_t* arbitraryRate)
{
    *arbitraryRate = 0;
    const uint8_t baudIndex = BaudIndexOf(settings);
    const uint8_t dataBits = DataBitsOf(settings);
    const uint8_t parity = ParityIndexOf(settings);
    const uint8_t stopBits = StopBitsIndexOf(settings);
    if (baudIndex >= BAUD_RATE_COUNT || dataBits < 5 || dataBits > 8 || parity > PARITY_EVEN ||
        (stopBits != STOP_BITS_ONE && stopBits != STOP_BITS_TWO))
        return -1;

    static constexpr tcflag_t SIZES[4] = {CS5, CS6, CS7, CS8};
    t->c_cflag = (t->c_cflag & ~CSIZE) | SIZES[dataBits - 5];

    t->c_cflag &= ~(PARENB | PARODD | CMSPAR);
    if (parity == PARITY_ODD)
        t->c_cflag |= PARENB | PARODD;
    else if (parity == PARITY_EVEN)
        t->c_cflag |= PARENB;

    if (stopBits == STOP_BITS_TWO)
        t->c_cflag |= CSTOPB;
    else
        t->c_cflag &= ~CSTOPB;

    const speed_t code = SPEED_CODES[baudIndex];
    if (code == B0) {
        *arbitraryRate = BAUD_RATES[baudIndex];
        return 0;
    }
    if (cfsetispeed(t, code) != 0 || cfsetospeed(t, code) != 0)
        return -1;
    return 0;
}
