/*
 * Reads and writes a tty's rate as a plain number, keeping its other line settings as read.
 */
#include "serial/line_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

int SetArbitraryLineRate(int fd, uint32_t rate)
{
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return -1;
    // Both directions' speed fields are emptied first, or old bits would mix into BOTHER.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    return ioctl(fd, TCSETS2, &t) == 0 ? 0 : -1;
}

int GetLineRate(int fd, uint32_t* rate)
{
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return -1;
    *rate = t.c_ospeed;
    return 0;
}
