// Scream Tracker 3's replay state: one record per pattern column, the song-wide clock, the
// AdLib chip's state, the record the rules keep in their engine (St3State), and the
// functions of the st3 rules' files.  Cleared by the rules' start and afterwards read and
// written by the engine's rendering thread alone.
#pragma once

#include <cstdint>

#include "music/s3m_effects.h"
#include "music/s3m_info.h"
#include "music/song.h"
#include "st3/st3_adlib.h"

struct Engine;
struct Voice;
struct NoteCell;

constexpr int st3_channel_count = s3m_channels;  // columns a song may have

// Periods: Scream Tracker 3's units, four times finer than the Amiga's.
constexpr int32_t st3_period_min = 64;       // the highest pitch a channel plays at
constexpr int32_t st3_period_max = 32767;    // the lowest
constexpr int32_t st3_amiga_period_min = 452;   // the Amiga limits flag: B-5 ...
constexpr int32_t st3_amiga_period_max = 3424;  // ... to C-1 (113..856 in Amiga units)
// Hz of a period: this clock over the period, 8363 x 1712, so that C-4 (period 1712) at a
// C2SPD of 8363 plays at 8363 Hz, as libopenmpt plays Scream Tracker 3's notes.
constexpr int64_t st3_period_clock = 14317456;

// What the voice update must do at the end of a channel's tick.
constexpr uint8_t ST3_TRIGGER = 1;  // start the sample from start_position
constexpr uint8_t ST3_STOP = 2;     // the note ends (a cut, a slide past the top)
constexpr uint8_t ST3_SWAP = 4;     // an instrument alone: its sample plays on where the old stood

struct St3Channel {
  Voice* voice;      // the voice this channel drives now
  int32_t column;    // the pattern column, 0..31
  uint8_t setting;   // the file's channel setting
  bool adlib;        // an AdLib channel (setting 16..29)
  bool muted;        // a disabled channel (bit 7 of the setting): plays silent
  bool sounding;     // a note plays (none since the start, or cut, or ended)
  // The cell of the current row, as read on its tick 0.
  uint8_t cell_note;        // 0, 1..120, s3m_note_cut
  uint8_t cell_instrument;  // 0 none
  uint8_t cell_volume;      // 0 none, else 1 + volume
  uint8_t effect;           // S3mEffect
  uint8_t param;            // the parameter after the memory (a zero recalled)
  uint8_t instrument;       // the instrument the channel plays, 0 none yet
  const Sample* sample;     // the sample of that instrument
  uint32_t c2spd;           // Hz of C-4 for the sample playing (S2x may change it)
  uint8_t note;             // the last note started, 1..120
  int32_t period;           // the period the slides move (0: none yet)
  int32_t target_period;    // tone portamento's goal
  int32_t glissando_period;  // S1x: where the slide stands between the semitones heard, 0 none
  int32_t out_period;       // the period heard this tick (vibrato, arpeggio)
  // Files Impulse Tracker saved: the note's exact frequency (Hz in units of 2^-31), heard
  // while the channel stands at the period it gave the note (note_period), 0 none.
  uint64_t note_frequency_q31;
  int32_t note_period;
  int32_t volume;           // 0..64, the volume the slides move
  int32_t out_volume;       // 0..64, heard this tick (tremolo, tremor)
  int32_t pan;              // 0..255
  // Effect memories.
  uint8_t memory;          // the one memory of D, E, F, I, J, K, L, Q, R and S
  uint8_t porta_memory;    // G
  uint8_t vibrato_memory;  // H and U: speed high digit, depth low digit
  uint8_t offset_memory;   // O
  uint8_t tempo_memory;    // T00 (no effect in Scream Tracker 3; kept for the check)
  uint8_t vibrato_position;  // 0..255, one cycle
  uint8_t tremolo_position;
  uint8_t vibrato_wave;    // 0 sine, 1 ramp down, 2 square, 3 random; +4 no retrigger
  uint8_t tremolo_wave;
  uint8_t glissando;       // S1x
  uint8_t tremor_count;    // ticks into the tremor's on and off cycle
  uint8_t retrigger_count;  // ticks since the last retrigger
  uint8_t cut_tick;        // SCx: the tick at which the note ends, 0 none
  uint8_t delay_tick;      // SDx: the tick at which the row's note starts, 0 none
  bool arpeggio_held;      // the last tick played an arpeggio step: a slide starts from it
  int32_t arpeggio_period;  // the period of that step
  uint32_t start_position;  // sample position of the next trigger
  uint32_t last_offset;     // the offset of the last note started (reused without instrument)
  uint8_t flags;            // ST3_* of the current tick
  uint32_t random;          // the random waveform's state
  St3AdlibVoice opl;        // an AdLib channel's note on the chip
};

// The song-wide part of the clock.
struct St3Clock {
  int32_t row_ticks;       // ticks of the current row so far (repeats of SEx included)
  int32_t delay_rows;      // SEx: repeats of the current row, the first in the channel order
  int32_t extra_ticks;     // S6x: ticks added to the row, every channel's together
  int32_t break_row;       // Cxx's row, or -1
  int32_t jump_order;      // Bxx's order, or -1
  int32_t loop_target;     // SBx's row to go back to, or -1
  // The pattern loop: one for the whole song, whichever channel sets it.
  int32_t loop_row;        // SB0's row
  int32_t loop_count;      // SBx repeats left, 0 none running
  int32_t user_jump_order;  // the order the front end asked for, -1 none
  uint32_t ends;           // song ends counted
  uint32_t random;         // the random waveforms' seed
};

constexpr int32_t st3_rows_recorded = 64;  // rows of every S3M pattern

struct St3State {
  St3Channel channels[st3_channel_count];
  St3Clock clock;
  // The order in which Scream Tracker 3 looks at channels for the first SEx of a row: the
  // left channels, then the right ones, then the rest, each in column order.
  int8_t delay_order[st3_channel_count];
  // One bit per (order, row) started since the last end.
  uint64_t visited[song_max_orders];
  St3Adlib adlib;  // the AdLib chip and its output
};
static_assert(st3_rows_recorded == 64, "one 64-bit word records a pattern's rows");

St3State* st3_state(Engine* engine);
const St3State* st3_state(const Engine* engine);
// The song's own fields (every song these rules start carries them).
const S3mInfo* st3_info(const Engine* engine);

// ---- st3_pitch.cpp: periods ----

// The period of note 1..120 for a sample of `c2spd` Hz at C-4 (0 for none): from Scream
// Tracker 3's octave table, or (exact) the clock over c2spd x 2^((note - C-4) / 12), rounded.
int32_t st3_note_period(uint8_t note, uint32_t c2spd);
int32_t st3_note_period_exact(uint8_t note, uint32_t c2spd);
// Hz of note 1..120 at `c2spd` Hz for C-4 in units of 2^-31, exact to the semitone's
// rounding (0 for none, or for a C2SPD above 2^24).
uint64_t st3_note_frequency_q31(uint8_t note, uint32_t c2spd);
// The period the song's writer gives a note: the exact one for files Impulse Tracker saved
// (libopenmpt plays them with its frequencies), the octave table's for every other.
int32_t st3_note_period_for(const Engine* engine, uint8_t note, uint32_t c2spd);
// The 32.32 step per output frame that plays `period` at `rate` Hz.
uint64_t st3_period_step(int32_t period, int32_t rate);
// The waveform value -255..255 at position 0..255 of waveform 0..3 (`random` steps on for 3).
int32_t st3_waveform(uint8_t wave, uint8_t position, uint32_t* random);
// The C2SPD of S2x's finetune 0..15.
uint32_t st3_finetune_c2spd(uint8_t finetune);

// ---- st3_row.cpp: tick 0 of a row ----

// Reads the cell into the channel (with the effect memories) and does the row's work.
void st3_row_channel(Engine* engine, St3Channel* channel, const NoteCell* cell);
// The note, instrument and volume of the channel's cell, now (tick 0, or SDx's tick).
void st3_play_cell(Engine* engine, St3Channel* channel);
// The tick-0 work of the row's effect; `repeat` on a row SEx repeats.
void st3_effect_first_tick(Engine* engine, St3Channel* channel, bool repeat);

// ---- st3_effects.cpp: every tick of a row but its first ----

void st3_effect_tick(Engine* engine, St3Channel* channel, int32_t tick);
// Dxy on the tick given (first: tick 0 of the row).
void st3_volume_slide(const Engine* engine, St3Channel* channel, uint8_t param, bool first);
// Exx/Fxx: `down` lowers the pitch; first: tick 0 of the row.
void st3_portamento(const Engine* engine, St3Channel* channel, uint8_t param, bool down,
                    bool first);
// The channel's period kept inside its limits; 0 or below ends the note.
void st3_set_period(const Engine* engine, St3Channel* channel, int32_t period);
// A note's period inside the Amiga limits where the song asks for them (0 stays 0).
int32_t st3_limit_period(const Engine* engine, int32_t period);
// The vibrato (fine: U's quarter depth) or the tremolo at its position, not moved on.
void st3_vibrato_hold(St3Channel* channel, bool fine);
void st3_tremolo_hold(St3Channel* channel);
// S1x: a tone portamento's period heard as the nearest note at or above its pitch.
void st3_glissando(const Engine* engine, St3Channel* channel);

// ---- st3_voice.cpp: the channel's result into its voice ----

void st3_update_voice(Engine* engine, St3Channel* channel);
