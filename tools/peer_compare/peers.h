// Renders one module three ways for comparison: by sonovar's replay rules through the block
// renderer, by libopenmpt and by libxmp (both through their public C interfaces only, as
// black boxes), all at one rate (44100 Hz unless the caller names another), 16-bit stereo,
// linear interpolation, full stereo width.
// No process-wide values: a sonovar render runs on an engine of its own, on the calling
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "music/xm_info.h"

struct ReplayRules;

constexpr int32_t peer_rate = 44100;         // Hz, a render's rate unless another is named
constexpr int32_t peer_block_frames = 2048;  // the block renderer's block
// The longest read from libopenmpt between two position queries: a row start is known
// to within this many frames (1.45 ms at 44100 Hz).
constexpr int32_t peer_openmpt_read_frames = 64;
// The start of libopenmpt's name ("tracker" metadata) for an S3M it plays by Scream Tracker
// 3's rules: "Scream Tracker 3.20 (SB)", with the sound driver it reads from the file.
constexpr char peer_st3_writer[] = "Scream Tracker 3";

// One row start as a player's clock reached it.
struct PeerRowStart {
  int32_t order;
  int32_t row;
  // The first frame of the row: exact for sonovar (frame_first == frame_last); for
  // libopenmpt, the read in which the row was first reported spans
  // [frame_first, frame_last].
  int64_t frame_first;
  int64_t frame_last;
};

// One tick of sonovar's clock, for the debugging dump and the probes.
struct PeerTick {
  int64_t frame;  // first frame of the tick
  int32_t order;  // the position after the tick ran
  int32_t row;
  int32_t tick;    // the song's tick counter before the tick ran
  int32_t speed;   // after the tick
  int32_t bpm;     // after the tick
  int32_t frames;  // the tick's length in frames
};

// A render's result: interleaved stereo samples, and the clock as it went.
struct PeerRender {
  bool ok = false;
  std::string message;         // why not ok; for libopenmpt, its verdict on the module
  std::string writer;          // libopenmpt: who it reads as the file's writer ("tracker")
  // sonovar: the rules it played by, and who its rule reads as the file's writer.
  std::string rules;
  XmWriter read_as = XmWriter::fasttracker2;
  std::vector<int16_t> audio;  // 2 values a frame
  std::vector<PeerRowStart> rows;
  bool ended = false;     // the player reached the song's end before the frames asked
  int64_t end_frame = 0;  // frames rendered (the end, when ended)
};

// sonovar: loads the image (by its format), starts it by `rules` (null: the song's own, as
// sonovar-render takes them without --rules) and renders `frames` frames (whole
// blocks, cut to `frames`).  The row starts come from a dry pass on a fresh start of the
// same song (each tick run and its length summed, nothing mixed): a row starts at a tick
// after which the (order, row) differs from the tick before.  The dry pass stops at the
// song's end by the rules' own idea of it (ended, end_frame), before the row start that
// would play a row again.  Ticks are kept when `ticks`
// is not null.  Not ok when the loader or the rules refuse the module.  Null `rules`: the
// module's own (replay_rules_default), as the programs play it without --rules.
// `rate` is the engine's output rate (engine_set_rate before the rules' start).
PeerRender peer_render_sonovar(const std::vector<uint8_t>& image, const ReplayRules* rules,
                               int64_t frames, bool with_audio, std::vector<PeerTick>* ticks,
                               int32_t rate = peer_rate);

// libopenmpt: linear interpolation (filter length 2, no Amiga resampler), 100 % stereo
// separation, no dither, the song played once and stopped at its end.  Reads of at most
// peer_openmpt_read_frames frames, the position queried after each.  Audio is kept for
// the first `audio_frames` frames.  At `rate` Hz.
PeerRender peer_render_openmpt(const std::vector<uint8_t>& image, int64_t frames,
                               int64_t audio_frames, int32_t rate = peer_rate);

// libxmp: linear interpolation, 100 % stereo mix, no effects, the song played once, at
// `rate` Hz, in a child process (of a single-threaded caller): a crash of libxmp's is not
// ok, its message naming the signal.
PeerRender peer_render_xmp(const std::vector<uint8_t>& image, int64_t frames,
                           int32_t rate = peer_rate);

// Orders (by index, within the song's length) that name a pattern the file lacks, with
// that pattern's number.  FastTracker 2 plays 64 empty rows there (as our loader gives
// them); libopenmpt 0.6 and libxmp 4.5 skip the order.
struct PeerMissingOrder {
  int32_t order;
  int32_t pattern;
};
std::vector<PeerMissingOrder> peer_missing_orders(const std::vector<uint8_t>& image);

// sonovar's render as the peers play the song: the frames from the first row start of each
// order in `skipped` to the next row start of another order are cut out of the audio, and
// those orders' row starts dropped, the later ones moved earlier.  Returns the frames cut.
int64_t peer_skip_orders(PeerRender* render, const std::vector<PeerMissingOrder>& skipped);

// The frames our clock runs to be compared with libopenmpt's render `ref`: as many as it
// rendered (at least one).
int64_t peer_clock_frames(const PeerRender& ref);

// A row may start at most this far from libopenmpt's row start, which is known to within
// one read of 64 frames: a tenth of a tick at 255 BPM, the fastest tempo (432 frames).
constexpr double peer_row_offset_max_ms = 2.0;

// The median balance difference a module may show against libopenmpt's FastTracker 2
// reading (dB): the probes' bound on one tick, over a whole song.
constexpr double peer_balance_db_max = 1.0;

// How two clocks compare: the first row start where they part, and the largest distance
// of our row starts from libopenmpt's reads before it.
struct PeerSequence {
  bool same = true;
  size_t rows = 0;         // row starts compared
  double offset_ms = 0.0;  // the largest distance of our row start from libopenmpt's read
  std::string difference;  // where they part, when not the same
};

// Ours against libopenmpt's row starts over the same frames, both rendered at `rate` Hz;
// with `dump`, a line per row.
PeerSequence peer_compare_rows(const std::vector<PeerRowStart>& ours,
                               const std::vector<PeerRowStart>& ref, bool dump,
                               int32_t rate = peer_rate);

// Frames at `rate` Hz as milliseconds.
double peer_frames_ms(int64_t frames, int32_t rate = peer_rate);

// The file's bytes; empty (and *error set) when it cannot be read.
std::vector<uint8_t> peer_read_file(const std::string& path, std::string* error);
