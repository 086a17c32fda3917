// What sonovar-play shows while a module plays, and the two ways it shows it: the terminal
// status area and its views (screen_*, through ncurses) and, without a terminal, one
// progress line on standard error (progress_*).  Main thread only, but for
// screen_restart_output; the screen's state is its own file's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sonovar/sonovar.h"

// What the status area shows below its header: the meters, or a view a key chose.
enum class ScreenView : uint8_t { status, info, pattern, help };

struct PlayStatus {
  const char* file;  // as named on the command line
  int file_number;   // 1-based
  int file_count;
  const char* title;     // the module's own name
  const char* rules;     // the rule set it plays by
  const char* output;    // the output's name
  int32_t rate;          // frames per second of the output
  sv_position position;  // of the last frame handed out
  int orders;            // entries in the order table
  int64_t total_frames;  // the frames it will play; -1 not known (it does not end)
  bool paused;
  bool looping;     // the song plays on past its ends (the l key)
  uint64_t muted;   // channels muted, bit c for channel c (from 0)
  uint64_t soloed;  // channels soloed, likewise
  int subsong;      // from 0
  int subsongs;     // 0 not counted yet
  int channels;
  float levels[SV_MAX_CHANNELS];  // 0..1 per channel
  const char* message;            // the last error line, "" for none
  ScreenView view;
  const sv_module* song;  // the screen's handle on the song, for the views; may be null
  int64_t length_frames;  // the song's length by its rules; -1 it does not end
};

// Takes over the terminal (standard input and output); false when it cannot.  Keys are
// not read here: the key thread reads standard input itself.
bool screen_open();
// Redraws the status area.
void screen_draw(const PlayStatus* status);
// Takes the terminal's new size (after SIGWINCH).
void screen_resize();
// Gives the terminal back as it was before the screen opened (Ctrl-Z), and takes it again
// (after fg), redrawn whole at the next screen_draw.
void screen_suspend();
void screen_resume();
// Lets the terminal's output flow again when Ctrl-S stopped it, so that a draw blocked in
// its write returns and the terminal can be given back: on quitting.  Any thread, and a
// signal handler (one ioctl).
void screen_restart_output();
// Gives the terminal back as it was; safe to call when the screen is not open.
void screen_close();

// The progress line: redrawn in place while standard error is a terminal.  A file's end
// closes it (progress_end: true when a line was open).
void progress_update(const PlayStatus* status);
bool progress_end();

// `frames` at `rate` Hz as "m:ss.s", or "?" for a negative count.
void status_format_time(char* out, int out_bytes, int64_t frames, int32_t rate);

// `text` broken into lines of at most `width` characters, at spaces where it has them
// (a word longer than the width is cut); never an empty list for non-empty text.
std::vector<std::string> status_wrap(const std::string& text, int width);

// The information view's lines for `song` (format, tracker, rules, title, length,
// channels, orders, the song message, instruments and their samples by name), each at most
// `width` wide.
std::vector<std::string> status_info_lines(const PlayStatus* status, int width);

// One pattern cell as 13 characters, "C-4 01 40 A0F": the note (C-0 .. B-7, === the note
// let go), the instrument, the volume column's byte and the effect with its parameter in
// hex, dots where the cell holds nothing.
std::string status_cell_text(const sv_cell& cell);

// The pattern view: `rows` lines of the pattern playing, its play position's row (marked
// '>') in the middle, each with as many channels' cells as `width` holds; lines outside
// the pattern are empty.
std::vector<std::string> status_pattern_lines(const PlayStatus* status, int width, int rows);
