// WAV file output: the bytes sonovar-render writes, several modules one after another in
// one file, as fast as the disk takes them.  Owns the one open file; main thread only.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "play/output.h"
#include "tools/wav.h"

namespace {

// Streams audio into a WAV file whose length is known only at the end. Opening writes a header
// with an open-ended size, writing appends frames and adds to a byte count, and closing goes back
// to put that count in the header. Writing and closing use the handle that opening sets, so a
// successful open must come first.
FILE* wav_file = nullptr;
bool wav_to_stdout = false;
const char* wav_path = "";
// Sample bytes only, without the header: 882 frames add 3528.
uint64_t wav_data_bytes = 0;
constexpr size_t wav_buffer_bytes = size_t{1} << 18;
// Static because setvbuf makes stdio work in this memory after wav_open has returned.
char wav_buffer[wav_buffer_bytes];

// The errno text is appended, so call this before anything else can change errno.
int wav_fail(const char* what, char* reason, size_t reason_bytes) {
  std::snprintf(reason, reason_bytes, "wav %s: %s%s", wav_path, what, std::strerror(errno));
  return 0;
}

int wav_open(const char* target, const char*, char* reason, size_t reason_bytes) {
  if (target == nullptr || *target == '\0') {
    std::snprintf(reason, reason_bytes, "wav: name a file (wav:FILE, or wav:- for standard output)");
    return 0;
  }
  wav_path = target;
  wav_to_stdout = std::strcmp(target, "-") == 0;
  if (wav_to_stdout && isatty(STDOUT_FILENO)) {
    std::snprintf(reason, reason_bytes, "wav -: will not write audio to a terminal");
    return 0;
  }
  wav_file = wav_to_stdout ? stdout : std::fopen(target, "wb");
  if (wav_file == nullptr) return wav_fail("cannot create: ", reason, reason_bytes);
  // Must come before the first write to the stream.
  std::setvbuf(wav_file, wav_buffer, _IOFBF, sizeof(wav_buffer));
  wav_data_bytes = 0;
  uint8_t header[wav_header_bytes];
  wav_header_make(header, wav_size_unknown, play_rate);
  if (std::fwrite(header, 1, sizeof(header), wav_file) != sizeof(header)) {
    return wav_fail("cannot write: ", reason, reason_bytes);
  }
  return 1;
}

int wav_write(const int16_t* frames, size_t count, char* reason, size_t reason_bytes) {
  if (std::fwrite(frames, play_frame_bytes, count, wav_file) != count) {
    return wav_fail("cannot write: ", reason, reason_bytes);
  }
  wav_data_bytes += count * play_frame_bytes;
  return 1;
}

void wav_drop() {}

// A file that can be rewound gets its sizes; a pipe keeps the open-ended ones.
int wav_close(char* reason, size_t reason_bytes) {
  bool ok = true;
  // A failed seek is not an error: the header written at open then stays. Standard output is not
  // rewound even when it is redirected to a file.
  if (!wav_to_stdout && std::fseek(wav_file, 0, SEEK_SET) == 0) {
    uint8_t header[wav_header_bytes];
    wav_header_make(header, wav_data_bytes, play_rate);
    ok = std::fwrite(header, 1, sizeof(header), wav_file) == sizeof(header);
  }
  if (std::fflush(wav_file) != 0) ok = false;
  // Standard output is flushed but left open, since it was not opened here.
  if (!wav_to_stdout && std::fclose(wav_file) != 0) ok = false;
  wav_file = nullptr;
  if (!ok) return wav_fail("cannot write: ", reason, reason_bytes);
  return 1;
}

}  // namespace

extern const PlayOutput play_output_wav = {"wav", false, wav_open, wav_write, wav_drop, wav_close};
