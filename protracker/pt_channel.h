// ProTracker's replay state: one record per pattern column (the channel's sample, pitch,
// volume, oscillator and effect registers, and the Amiga voice it drives), the song-wide
// clock record, the record the rules keep in their engine (PtState, with one sample view
// per voice), and the functions of the protracker rules' files.  Cleared by the rules' start
// and afterwards read and written by the engine's rendering thread alone.
#pragma once

#include <cstdint>

#include "mixer/voice.h"
#include "music/mod_info.h"
#include "music/song.h"

struct Engine;
struct NoteCell;

constexpr int pt_channel_count = 32;  // channels a song may have under these rules
constexpr int pt_orders = 128;        // a MOD's order table
constexpr int pt_rows = mod_rows;     // rows of every pattern

// What the dialect of the song's tracker makes of the format (pt_clock.cpp fills it at the
// start from the song's ModInfo).
struct PtDialect {
  bool sample_swap;      // a lone sample number takes over at the end of the playing block
  bool offset_twice;     // 9xx with a note moves the start again after the trigger
  bool pan_effects;      // 8xx and E8x pan (ProTracker ignores them)
  bool pan_8xx;          // 8xx pans (not in a ProTracker file whose every 8xx is 800)
  bool pan_to_0x80;      // 8xx runs from 0x00 (left) to 0x80 (right), 0xA4 the centre
  bool tempo_effects;    // Fxx from 0x20 sets the tempo (the Soundtrackers: every Fxx a speed)
  bool tempo_next_tick;  // a tempo set on a tick is heard from the next (ProTracker's timer)
  bool amiga_limits;     // no note of the table above period 113, slides held to 113..856
  int32_t period_least;  // the slides' limits, in quarter periods
  int32_t period_most;
};

// Flags of the voice update for the current tick.
constexpr uint8_t PT_TRIGGER = 1;  // start the channel's block at its start (a note, E9x, EDx)
constexpr uint8_t PT_QUICK = 2;    // an effect set or slid the volume or set the pan

struct PtChannel {
  Voice* voice;   // the voice this channel drives now
  int32_t index;  // the channel's place in the pattern (0-based): whose note a voice plays
  // The cell of the current row, as read on its tick 0.
  uint8_t note;           // song note 1..96, 0 none
  uint8_t sample_number;  // 1..31, 0 none
  uint8_t effect;         // ModEffect
  uint8_t param;
  // The sample registers: what a trigger plays.  start and length count 16-bit values of
  // the sample's data; a trigger plays [start, start + length), then the loop registers.
  const Sample* sample;  // the sample last named (empty_sample before any)
  uint32_t start;
  uint32_t length;
  const Sample* loop_sample;  // whose data the loop registers point into (null: silence)
  uint32_t loop_start;
  uint32_t loop_length;
  int8_t finetune;  // -8..7
  int32_t volume;   // 0..64, the volume the slides move
  int32_t period;   // the period the slides move, in quarter periods; 0 none
  int32_t pan;      // 0..256, the left share is 256 - pan
  // What the voice plays this tick (the registers ProTracker writes to the hardware).
  int32_t out_period;  // quarter periods
  int32_t out_volume;
  int32_t porta_target;  // tone portamento's goal (quarter periods), 0 none
  uint8_t porta_speed;
  uint8_t glissando;      // E3x: non-zero, the heard pitch moves in semitones
  uint8_t vibrato_speed;  // the last non-zero nibbles of 4xy
  uint8_t vibrato_depth;
  uint8_t vibrato_position;
  uint8_t tremolo_speed;
  uint8_t tremolo_depth;
  uint8_t tremolo_position;
  uint8_t wave_control;   // low nibble the vibrato's waveform, high nibble the tremolo's
  uint8_t offset_memory;  // 9xx, in 256-value units
  uint8_t loop_row;       // E60's row
  uint8_t loop_count;     // E6x repeats left, 0 none running
  uint8_t funk_speed;     // EFx: the invert loop's rate, 0 off
  uint8_t flags;          // PT_* for the voice update
  uint8_t delay_waiting;  // EDx: the row's note waits for its tick (the sound plays on as it is)
  // The block a trigger on this tick plays, as the sample registers stood at the trigger
  // (9xx moves the start again after it).
  const Sample* trigger_sample;
  uint32_t trigger_start;
  uint32_t trigger_length;
  // The loop registers a trigger on this tick takes along.
  const Sample* trigger_loop_sample;
  uint32_t trigger_loop_start;
  uint32_t trigger_loop_length;
  // The Amiga voice.  After the block it plays it goes on with the loop it holds (`next`):
  // the loop registers at its trigger, rewritten by a sample swap.  Its view of the sample
  // goes on by itself into `held` (null sample: it stops there); where the two differ the
  // update moves the voice at the block's end.
  const Sample* next_sample;  // null: silence after the block
  uint32_t next_start;
  uint32_t next_length;
  const Sample* held_sample;
  uint32_t held_start;
  uint32_t held_length;
  uint8_t switch_pending;   // the playing block ends within the frames mixed since the update
  uint64_t overshoot_q32;   // how far past the block's end the voice then stands (32.32)
  uint8_t on_splice;        // the voice plays the splice buffer, the loop from splice_loop_at
  uint32_t splice_loop_at;  // where in the splice the next loop begins
  // The voice stands silent before loop registers it takes up as soon as they name a loop:
  // after a trigger whose start lies past its sample's end.  (After a block ended into
  // silence the channel stays silent until a note, as the reference reading plays it.)
  uint8_t resumable;
  // The sample the loop registers came from has no data (a sample swap into an empty slot).
  uint8_t next_empty;
  // The voice stands on an empty sample, a note's or the end of a swap into one: a sample
  // number with data, with no note or with tone portamento's, starts that sample from its
  // start at the channel's period, as the reference reading plays ProTracker files.
  uint8_t on_empty;
  uint8_t empty_delayed;  // EDx with such a sample number: the start waits for its tick
};

// Splice buffers: the first channels (every channel of a four-channel ProTracker file, the
// only files that swap samples) have one of this many values.
constexpr int pt_splice_channels = 4;
constexpr uint32_t pt_splice_values = 8192;

// The song-wide part of the clock: ProTracker's position registers.
struct PtClock {
  int32_t song_position;     // the order the next row is read from
  int32_t pattern_position;  // the row read next
  int32_t break_position;    // the row a break goes to in the next order
  uint8_t jump_flag;         // Bxx or Dxx: leave the pattern after this row
  int32_t jump_order;        // Bxx: the order the jump goes to, -1 the next one
  // E6x: go to loop_position within the pattern; a loop going back holds off a break or a
  // jump on its row until its last pass, as the reference reading plays it (ProTracker's
  // loop and break share one row register, and a jump beside a loop wins there).
  uint8_t loop_flag;
  int32_t loop_position;
  int32_t delay_time;       // EEx: the row's repeats requested
  int32_t delay_left;       // repeats of the current row still to play
  int32_t pending_bpm;      // a tempo set on this tick, heard from the next; 0 none
  int32_t user_jump_order;  // order the front end asked for, -1 none
  uint32_t ends;            // song ends counted
};

struct PtState {
  PtChannel channels[pt_channel_count];
  PtClock clock;
  PtDialect dialect;
  int32_t gain_units;  // slot volume at volume 64, hard to one side (mixer units, 1/64 each)
  // One bit per (order, row) started since the last end.
  uint64_t visited[pt_orders];
  // The sample each voice plays: the song's sample with the block's loop, one per voice
  // (a voice fading out keeps its own).
  Sample views[voice_mixed];
  // The splices: a block's rest and the next loop's first values, back to back.
  int16_t splices[pt_splice_channels][pt_splice_values];
};

PtState* pt_state(Engine* engine);
const PtState* pt_state(const Engine* engine);

// ---- pt_pitch.cpp: periods and the step ----

// Quarter periods in one of ProTracker's.
constexpr int32_t pt_quarters = 4;
constexpr int pt_quarters_shift = 2;
// Slot volumes count in 1/64 of the mixer's volume unit (Voice::volume_shift).
constexpr uint32_t pt_slot_volume_shift = 6;
// The period (quarter periods) of table index `index` (semitones from C-1; below 0 and past
// 35 the wider octaves) at `finetune` (-8..7), as the dialect's files play it.
int32_t pt_period(const PtDialect& dialect, int index, int finetune);
// The same for a song note (1..96).
int32_t pt_note_period(const PtDialect& dialect, uint8_t note, int finetune);
// The first table index whose period is at or below `period` (36 when none is).
int pt_period_index(const PtDialect& dialect, int32_t period, int finetune);
// The arpeggio's period `semitones` above `period` on the finetune's row.
int32_t pt_arpeggio_period(const PtDialect& dialect, int32_t period, int finetune, int semitones);
// Glissando's heard period: the first note of the row at or below `period`.
int32_t pt_glissando_period(const PtDialect& dialect, int32_t period, int finetune);
// Sets the voice's step for `quarters` quarter periods (1 or more) at the engine's rate.
void pt_set_step(Engine* engine, Voice* voice, int32_t quarters);

// ---- pt_row.cpp: tick 0 of a row ----

// Reads the cell into the channel and does the row's tick-0 work.
void pt_row_channel(Engine* engine, PtChannel* channel, const NoteCell* cell);

// ---- pt_effects.cpp: the ticks between rows, and the E commands ----

// The effects of a tick other than a row's first (and of each repeat of a delayed row).
void pt_effects_channel(Engine* engine, PtChannel* channel);
// The E command of the channel's cell on tick `tick` of the row.
void pt_extended(Engine* engine, PtChannel* channel, int32_t tick);
// An effect's volume, clamped to 0..64, heard from this tick on (within the short ramp).
void pt_set_volume(PtChannel* channel, int32_t volume);
// The period moved by a slide, held to the dialect's limits, heard from this tick on.
void pt_slide_period(Engine* engine, PtChannel* channel, int32_t delta);

// ---- pt_voice.cpp: the Amiga voice ----

// Starts the channel's sample registers' block on this tick (a note, E9x, EDx).
void pt_trigger(PtChannel* channel);
// Loads sample `number` (1..31) into the channel's registers: start, length, loop
// registers, finetune and volume.
void pt_load_sample(Engine* engine, PtChannel* channel, int number);
// The channel's result of the tick into its voice: a trigger, the block's end into the loop
// registers, the volume and pan into slot volumes, the period into a step.
void pt_update_voice(Engine* engine, PtChannel* channel);
