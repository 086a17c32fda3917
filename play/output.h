// The sound outputs of sonovar-play behind one interface: each backend (PulseAudio, ALSA,
// OSS, and the WAV, FLAC and raw files) is one table and keeps its one open stream in its
// file's own state.  One thread at a time: the main thread opens the output before the
// sound thread starts, then the sound thread alone writes, drops, reopens and closes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sonovar/sonovar.h"

constexpr int play_frame_bytes = 4;  // 16-bit stereo
// Latency of the paced outputs: what they hold queued, and the step they are written in.
// The sound thread writes one block of the library's (2048 frames, 46 ms at 44100 Hz) at a
// time and the server asks for more a block at a time, so that the player and the server
// wake about 22 times a second each at 44100 Hz (bench/play_cpu.sh: with 80 ms in 20 ms
// steps they cost twice what openmpt123 and the server cost).  A pause, a jump and a change of file are
// heard once the queue has played out (250 ms at most: nothing of the song is lost);
// quitting at once (the queue is dropped).
constexpr int play_queue_ms = 250;
constexpr int play_chunk_frames = SV_BLOCK_FRAMES;  // one block per write, at every rate

struct PlayOutput {
  const char* name;  // as --output names it: "pulse", "alsa", "oss", "wav", "flac", "raw"
  bool paced;        // plays as it is heard (false: a file, written as fast as it can)
  // Opens the output on `target` (a device or file; null or "" for the default) for 16-bit
  // stereo at `rate` Hz.  1, or 0 with one line naming the device and why it failed in
  // reason (a device that does not take the rate among them).
  int (*open)(const char* target, const char* stream_name, int32_t rate, char* reason,
              size_t reason_bytes);
  // Writes frames, blocking while the queue is full.  1, or 0 with the reason (the output
  // is lost; close it).
  int (*write)(const int16_t* frames, size_t count, char* reason, size_t reason_bytes);
  // Drops what is queued, so that quitting is heard at once.
  void (*drop)();
  // Lets what is queued play (a file: completes it), then closes.  1, or 0 with the reason
  // when the end could not be written.
  int (*close)(char* reason, size_t reason_bytes);
  // Gives the output up on an interrupt: a file is removed unfinished and the old one
  // stays as it was.  Null for the sound outputs, left to the process's end.
  void (*abandon)();
};

// The outputs this build has (those whose library was found at build time), in the
// automatic order pulse, alsa, oss, then the file outputs (flac with libFLAC); a null entry
// ends the list.
extern const PlayOutput* const play_outputs[];

// The output named `name` (the part of an --output value before any ':'); null if absent.
const PlayOutput* play_output_named(const char* name);
