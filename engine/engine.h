// One playing instance of the engine: the record that holds everything a song needs while it
// plays (the rate values, the voice pool, the mixer's frame loops, the mix and output
// buffers, the song and its rules, the song's play state, the rule set's own state, the
// block's tick record and the position snapshot), and the functions that create it, set its
// rate, start a song on it by a rule set and walk a song's length.  An engine is driven by one
// thread at a time (its rendering thread: set-up, start, render_block, jumps); only the
// position snapshot may be read from any thread.  Any number of engines may play at once, one
// song among several of them (the song is read-only).  Nothing here is process-wide but the
// rule-set tables, which are constant.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/control.h"
#include "mixer/bus.h"
#include "mixer/mix.h"
#include "mixer/voice.h"

struct Song;
struct ReplayRules;

// Frames per block: the output buffer's room, and the renderer's block at every rate (8192
// bytes of 16-bit stereo).
constexpr int32_t engine_block_frames = 2048;
constexpr int output_buffer_frames = engine_block_frames;
// The output rates an engine's user may choose (the library and the programs check them);
// engine_set_rate itself takes any positive rate, as the tests of the arithmetic's edges do.
constexpr int32_t engine_rate_min = 8000;
constexpr int32_t engine_rate_max = 192000;
constexpr int32_t engine_rate_default = 44100;  // the player's rate

// The sample format of an engine's output block.
enum class EngineFormat : uint8_t {
  s16,  // signed 16-bit, rounded and saturated (the player's); the value of a zero-filled engine
  f32,  // 32-bit float: each value the mix's times 2^-15 exactly, not clipped
};

// How an engine's output sounds and is stored, beside its rate: the mixer's interpolation,
// the master bus's stereo separation and gain, and the output block's format.  The
// defaults are the player's own sound.
struct EngineSound {
  MixInterpolation interpolation;
  int32_t stereo_separation;  // percent, mix_separation_min .. mix_separation_max
  double gain_db;             // mix_gain_db_min .. mix_gain_db_max
  EngineFormat format;
};
constexpr EngineSound engine_sound_default = {MixInterpolation::linear, mix_separation_default,
                                              mix_gain_db_default, EngineFormat::s16};

// A tick shorter than one frame would let the block loop run ticks without mixing; such a
// tick (only a rate below a few hundred Hz could make one) lasts one frame.
constexpr int32_t tick_frames_min = 1;

// The song's play state: where the clock stands, its tempo and the play time.  Zero at
// an engine's creation; the engine's start and its rules set it, the renderer advances it.
struct SongClock {
  int32_t tick_frames_left;  // frames still to mix before the next tick (renderer)
  int32_t frames_per_tick;   // frames per tick at the current tempo and the engine's rate
  int32_t global_volume;     // 0..64
  int32_t tick;              // tick within the row; 0 processes the row
  int32_t speed;             // ticks per row
  int32_t bpm;               // beats per minute
  int32_t row;               // row being played
  int32_t order;             // order index being played
  int32_t next_row;          // pending row, -1 none
  int32_t next_order;        // pending order index, -1 none
  uint32_t time_ms;          // play time in milliseconds (renderer)
};

// Where the song stands from a frame of the last block on: the block's first frame, then
// every tick that changed the position.  A front end handing out a block in pieces reads
// the entry of its last frame handed out.
struct BlockTick {
  int32_t frame;  // first frame of the block (0..block_frames - 1) with these values
  int32_t order;  // order index
  int32_t row;    // row being played
  int32_t speed;  // ticks per row
  int32_t bpm;    // beats per minute
  uint32_t ends;  // the rules' end count
};
// Room for every tick of a block at any rate and tempo: entries start at distinct frames of
// the block (a later tick at the same frame replaces the entry) and a tick lasts at least
// tick_frames_min (1) frame, so a block of 2048 frames has at most 2048 entries, at the
// lowest rate and the fastest tempo too.  No entry is ever merged for want of room.  2048
// entries of 24 bytes.
constexpr int block_ticks_max = engine_block_frames;

struct Engine {
  // Rate values, set by engine_set_rate (sound_open for the player) before a start.
  int32_t mix_rate;           // output rate in Hz
  float mix_rate_inverse;     // 1 / mix_rate, rounded to single precision
  uint32_t ramp_length;       // frames per volume ramp, mix_rate * 128 / 44100
  float ramp_length_inverse;  // 1 / ramp_length, rounded to single precision
  int32_t block_frames;       // frames per output block, 2048
  int32_t mix_buffer_frames;  // frames of room in the mix buffer, 2048

  // The voices: reset by the rate set-up; the rules' voice updates and the mixer play them.
  Voice voice_pool[voice_pool_size];
  int32_t voices_mixed;  // voices 0..voices_mixed - 1 are mixed: the rules' count, set at start

  // The mixer's frame loops (and the clip copy's): this engine's own choice, the fastest
  // path and linear interpolation at creation; changed by mixer_use(&engine->mix_loops, ...)
  // between blocks.
  MixLoops mix_loops;
  // The master bus over each mixed block (stereo separation and gain), off at creation; set
  // by mixer_bus_make between blocks.  The output block's format, 16-bit at creation.
  MixBus bus;
  EngineFormat output_format;

  // The mix buffer: interleaved stereo floats, 16-byte aligned, inside one zero-filled
  // allocation of mix_buffer_frames x 8 + slack bytes taken at the engine's creation.
  void* mix_allocation;
  float* mix_buffer;
  // The block in the output format, interleaved stereo: render_block fills the one of
  // output_format and leaves the other as it was.
  int16_t output_buffer[output_buffer_frames * 2];
  float output_float[output_buffer_frames * 2];

  const Song* song;          // the song being rendered (the reading of its file that the
                             // rules play), null before a start
  const ReplayRules* rules;  // the rules it is rendered by, null before a start
  int32_t start_order;       // the order the start began at (a subsong's first order)
  SongClock clock;           // the song's play state
  // The listener's controls (engine/control.h): reset at creation, kept across starts.
  EngineControl control;
  // Blocks rendered or advanced since the start, the control's change count at the start,
  // and whether the play state left the render from the start since (a jump, a walk of the
  // rules' ticks): while the count is the same and nothing left it, a seek ahead goes on
  // from the state as it stands (engine/seek.h).
  int64_t blocks_done;
  uint32_t control_changes_at_start;
  bool diverged;
  // The rule set's own state (its channels and counters): room for the largest state of the
  // build's rule sets, aligned for any of them, taken at the engine's creation.  Only the
  // rule set playing reads it, through its own record type.
  void* rules_state;
  void* rules_state_allocation;

  // The renderer's record of the last block's ticks (render_block).
  BlockTick block_ticks[block_ticks_max];  // entries 0..block_tick_count - 1, by frame
  int32_t block_tick_count;                // 1.. after a block

  // The position snapshot, written once per block by the renderer and read by any thread:
  // each value whole (relaxed atomics; one poll may mix values of two consecutive blocks).
  std::atomic<uint8_t> reported_order;     // low 8 bits of order
  std::atomic<uint8_t> reported_row;       // low 8 bits of row
  std::atomic<uint32_t> reported_time_ms;  // play time in milliseconds
  std::atomic<uint32_t> reported_ends;     // ends of the song so far (its rules' count)
};

// Makes a ready engine in storage of the caller's (a zero-filled record: static storage, or
// one taken by calloc): the fastest mixer path, the mix buffer and the rule sets' room.  The
// rate values are not touched.  1, or 0 when memory ran out (release it then all the same).
[[nodiscard]] int engine_init(Engine* engine);
// Releases what engine_init took; the record may be initialised again.  Null is ignored.
void engine_release(Engine* engine);

// A new engine from the heap, initialised, at the default rate (44100 Hz); null when memory
// ran out.  Release it with engine_free (null is ignored).
[[nodiscard]] Engine* engine_create();
void engine_free(Engine* engine);

// Sets the rate values for `rate` Hz and resets the voice pool: exactly the state a
// successful sound_open leaves, without a device.  Any positive rate; the block stays 2048
// frames.  Between songs, never while a block renders.
void engine_set_rate(Engine* engine, int32_t rate);

// Sets the engine's interpolation (on its own path), bus and output format; the values lie in
// their ranges (the caller checks).  Between blocks; a song playing goes on with them.
void engine_set_sound(Engine* engine, const EngineSound& sound);

// Prepares `song` for rendering on `engine` by `rules` from its first row (also one played
// before): the clock zeroed, the mixed voice count from the rules, their start (play state
// from the song's defaults, channels cleared and bound to voices), the mix buffer cleared,
// the position snapshot zeroed; the renderer follows these rules from then on.  1 on
// success, 0 when the rules refuse the song (more channels than theirs, for one).
[[nodiscard]] int song_start_rules(Engine* engine, const Song* song, const ReplayRules* rules);
// song_start_rules with the player's rules, the compact ones.
[[nodiscard]] int song_start(Engine* engine, const Song* song);
// Starts `song` by `rules` as a fresh engine at this rate would (the voice pool reset too),
// from row 0 of `order` (0..song_length - 1: a subsong's first order), as the rules' jump
// before the first tick takes it.  1 on success, 0 when the rules refuse the song or the
// order lies outside it.
[[nodiscard]] int song_start_at(Engine* engine, const Song* song, const ReplayRules* rules,
                                int32_t order);

// The rule sets by name ("compact", "ft2" and its variants "ft2-wide", "milkytracker",
// "generic", "modplug", "openmpt", "protracker", "st3"); null for a name no set has.
const ReplayRules* replay_rules_named(const char* name);
// The build's rule sets in turn (index 0 on), null past the last: what a check that must
// hold under every rule set walks.
const ReplayRules* replay_rules_at(int index);

// The rules a song plays by when its user names none: our own songs, written by
// sonovar-compose for the compact rules, play by them; every other module by FastTracker 2's
// rules as the tracker that wrote it played them (replay_rules_xm).
const ReplayRules* replay_rules_default(const Song* song);

// How far a song plays: the frames before the tick that ended the walk.
struct SongLength {
  int64_t frames;
  bool ended;     // the rules counted an end of the song
  bool at_order;  // the song reached the end order asked for
};

// Walks the song started on `engine` tick by tick without mixing (its path from order to
// order never depends on the sound): the frames from where it stands to the first tick that
// reaches `end_order` (-1: none) or at which its rules count an end, or about cap_frames when
// neither comes (both flags clear).  The play state is spent: start the song again to play
// it.  Before rendering.
SongLength song_measure_length(Engine* engine, int32_t end_order, int64_t cap_frames);

// Stores the tempo and recomputes frames_per_tick at the engine's rate in extended precision
// (a tempo below 1 gives the tick length of tempo 1).  Both rule sets' tempo change.
void song_set_tempo(Engine* engine, int32_t bpm);

// Zeroes the position snapshot, so that a new song starts from a clean report.
void seq_reset_snapshot(Engine* engine);

// Position queries for any thread: the snapshot of the last block rendered.
int song_get_order(const Engine* engine);
int song_get_row(const Engine* engine);
uint32_t song_get_time(const Engine* engine);
uint32_t song_get_ends(const Engine* engine);
