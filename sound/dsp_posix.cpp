// The device seam in the product: plain system calls.  No state of its own; called by
// sound_open on the main thread and by the output thread's block write.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "sound/dsp.h"

int dsp_open(const char* path, int flags) {
  return ::open(path, flags);
}

int dsp_ioctl(int fd, unsigned long request, int32_t* argument) {
  return ::ioctl(fd, request, argument);
}

long dsp_write(int fd, const void* data, size_t bytes) {
  return ::write(fd, data, bytes);
}

int dsp_close(int fd) {
  return ::close(fd);
}
