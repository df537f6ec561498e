#include "linerate.h"

// termios2 comes from the kernel's header, which clashes with <termios.h>: this file uses only it.
#include <asm/termbits.h>
#include <sys/ioctl.h>

uint32_t LineRate(int fd)
{
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    return t.c_ospeed;
}
