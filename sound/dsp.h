// The narrow seam between the engine and the sound device.  The product links
// sound/dsp_posix.cpp (plain system calls); tests link a scripted device of their own
// that provides the same four functions.
#pragma once

#include <cstddef>
#include <cstdint>

// open(2): returns a descriptor or -1.
int dsp_open(const char* path, int flags);
// ioctl(2) with a 32-bit argument the driver may rewrite; returns the call's result.
int dsp_ioctl(int fd, unsigned long request, int32_t* argument);
// write(2): returns bytes written or -1.
long dsp_write(int fd, const void* data, size_t bytes);
// close(2).
int dsp_close(int fd);
