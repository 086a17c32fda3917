// Reading the module a user names, in every program and in the library's sv_load_file: the
// file is opened without waiting, anything but a regular file (a FIFO, a device, a folder)
// is refused, the size limit is checked before a byte is read, and a failed allocation is a
// refusal like any other.  No process-wide state; the calling thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sonovar/sonovar.h"

// The most bytes a module file may hold; a larger file is refused before it is read (the
// loader refuses songs needing as much memory in any case).
constexpr uint64_t input_bytes_max = SV_FILE_BYTES_MAX;

// A file as the system knows it: the same device and inode are the same file, whatever
// the names (links, "..", symbolic links) that lead to it.
struct InputIdentity {
  uint64_t device;
  uint64_t inode;
};

// The identity of the file a path leads to (following symbolic links); false when there is
// none (no such file, or no permission to look).
[[nodiscard]] bool input_identify(const char* path, InputIdentity* identity);

// Opens `path` for reading without blocking on it: a descriptor of the regular file it
// names, with its identity and size, or -1 with the reason in one line ("cannot open:
// ...", "a FIFO, not a regular file", ...) and errno set to the system's error (EISDIR for
// a folder, 0 for another file that is not a regular one).  The caller closes the
// descriptor.
int input_open(const char* path, InputIdentity* identity, uint64_t* size, char* reason,
               size_t reason_bytes);

// A whole file in memory, taken from malloc; release it with input_release.
struct InputImage {
  uint8_t* bytes = nullptr;
  size_t size = 0;
};

// Whether "-" names standard input (the programs) or a file of that name (the library).
enum class InputDash : uint8_t { file, standard_input };

// Reads the whole file (or standard input, see `dash`), of at most input_bytes_max bytes.
// True with the image, or false with the reason in one line.
[[nodiscard]] bool input_read(const char* path, InputDash dash, InputImage* image, char* reason,
                              size_t reason_bytes);
void input_release(InputImage* image);
