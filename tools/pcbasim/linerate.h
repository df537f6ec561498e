#pragma once
// The bit rate the far end set on a pseudo-terminal line (its settings are shared by both
// sides), in bit/s; 0 when it cannot be read. Read as termios2, so that rates set either with
// the B constants or as arbitrary rates (BOTHER) are seen alike.
#include <cstdint>

uint32_t LineRate(int fd);
