// What sonovar-play shows while a module plays, and the two ways it shows it: the terminal
// status area with its keys (screen_*, through ncurses) and, without a terminal, one
// progress line on standard error (progress_*).  Main thread only; the screen's state is
// its own file's.
#pragma once

#include <cstdint>

#include "sonovar/sonovar.h"

struct PlayStatus {
  const char* file;        // as named on the command line
  int file_number;         // 1-based
  int file_count;
  const char* title;       // the module's own name
  const char* rules;       // the rule set it plays by
  const char* output;      // the output's name
  int32_t rate;            // frames per second of the output
  sv_position position;    // of the last frame handed out
  int orders;              // entries in the order table
  int64_t total_frames;    // the frames it will play; -1 not known (it does not end)
  bool paused;
  int channels;
  float levels[SV_MAX_CHANNELS];  // 0..1 per channel
  const char* message;     // the last error line, "" for none
};

enum class PlayKey { none, pause, order_back, order_forward, file_next, file_back, quit };

// Takes over the terminal (standard input and output); false when it cannot.
bool screen_open();
// Redraws the status area.
void screen_draw(const PlayStatus* status);
// The next key, waiting at most wait_ms for one (0: only a key already typed).
PlayKey screen_key(int wait_ms);
// Gives the terminal back as it was; safe to call when the screen is not open.
void screen_close();

// The progress line: redrawn in place while standard error is a terminal, else one line
// when the file ends.
void progress_update(const PlayStatus* status);
void progress_end(const PlayStatus* status);

// `frames` at `rate` Hz as "m:ss.s", or "?" for a negative count.
void status_format_time(char* out, int out_bytes, int64_t frames, int32_t rate);
