// FastTracker 2's replay state: one record per pattern column (its own channel state, not
// the compact rules'), the song-wide clock record, the record the rules keep in their engine
// (Ft2State), and the functions of the ft2 rules' files.  Cleared by the rules' start and
// afterwards read and written by the engine's rendering thread alone.
#pragma once

#include <cstdint>

#include "ft2/ft2_variant.h"
#include "music/song.h"
#include "music/xm_effects.h"

struct Engine;
struct Voice;
struct Sample;
struct Instrument;
struct NoteCell;

// Columns a song may have: FastTracker 2 plays up to 32; the trackers after it write up to 64.
constexpr int ft2_channel_count = 64;
constexpr int ft2_channels_ft2 = 32;
// Channel c drives voice c, or c + 32 from channel 32 on, and its alternate 32 voices away
// (mixer/voice.h pairs voices so), so that the first 32 channels keep the voices they had
// when the rules played 32: 64 voices mixed for FastTracker 2's own 32, 128 for 64.
constexpr int ft2_voices_ft2 = 64;
constexpr int ft2_voices_wide = 128;

// What the voice update must do at the end of a channel's tick.
constexpr uint8_t FT2_TRIGGER = 1;      // start the sample from start_position (a new note)
constexpr uint8_t FT2_QUICK = 2;        // a volume or pan was set: move there over the short ramp
constexpr uint8_t FT2_FINE_VOLUME = 4;  // the tremolo set tremolo_volume_q6 this tick

struct Ft2Channel {
  const Ft2Variant* variant;     // the variant playing (the state's record)
  Voice* voice;                  // the voice this channel drives now
  const Instrument* instrument;  // whose envelopes and auto-vibrato play (set by a note)
  const Sample* sample;          // the sample the last note chose
  // The cell of the current row, as read on its tick 0.
  uint8_t cell_note;          // 0 none, 1..96, 97 key-off
  uint8_t cell_instrument;    // 0 none, else the cell's number
  uint8_t volume_column;      // the volume-column byte
  uint8_t effect;             // XmEffect
  uint8_t param;              // its parameter
  uint8_t instrument_number;  // latched instrument number 1..128, 0 none yet
  uint8_t note;               // last note started 1..96, 0 none yet
  int8_t relative_note;       // of the sample the last note chose
  int8_t finetune;            // -128..127 (E5 may set it)
  int32_t real_volume;        // 0..64, the volume the slides move
  int32_t out_volume;         // 0..64, the volume heard this tick (tremolo, tremor, cut)
  int32_t tremolo_volume_q6;  // 0..4096: out_volume with its fraction, where FT2_FINE_VOLUME
  int32_t old_volume;         // 0..64, the chosen sample's default, restored by an instrument
  int32_t out_pan;            // 0..255, 128 centre
  int32_t old_pan;            // 0..255, the chosen sample's default pan
  int32_t real_period;        // period the slides move; larger is lower
  int32_t out_period;         // period heard this tick before auto-vibrato
  int32_t want_period;        // tone portamento target
  int32_t porta_speed;        // tone portamento step per tick, period units
  uint8_t porta_direction;    // 0 arrived or none, 1 upward in period, 2 downward
  uint8_t glissando;          // E3: non-zero slides in semitones
  uint8_t wave_control;       // low nibble vibrato waveform, high nibble tremolo waveform
  uint8_t vibrato_position;   // 0..255, one cycle
  uint8_t vibrato_speed;      // position step per tick (parameter x 4)
  uint8_t vibrato_depth;      // 0..15
  uint8_t tremolo_position;   // 0..255
  uint8_t tremolo_speed;      // position step per tick (parameter x 4)
  uint8_t tremolo_depth;      // 0..15
  // Effect memories, each as FastTracker 2 keeps it.
  uint8_t porta_up_memory;          // 1xx
  uint8_t porta_down_memory;        // 2xx
  uint8_t fine_porta_up_memory;     // E1x
  uint8_t fine_porta_down_memory;   // E2x
  uint8_t extra_fine_up_memory;     // X1x
  uint8_t extra_fine_down_memory;   // X2x
  uint8_t volume_slide_memory;      // A, 5, 6
  uint8_t fine_volume_up_memory;    // EAx
  uint8_t fine_volume_down_memory;  // EBx
  uint8_t global_slide_memory;      // H
  uint8_t pan_slide_memory;         // P
  uint8_t offset_memory;            // 9xx, in 256-sample units
  uint8_t retrigger_speed;          // R low nibble
  uint8_t retrigger_volume;         // R high nibble
  uint8_t retrigger_count;          // ticks since the last multi-retrigger
  uint8_t tremor_memory;            // T
  uint8_t tremor_position;          // bit 7 on/off, low bits ticks left
  uint8_t loop_row;                 // E60 row of this column
  uint8_t loop_count;               // E6x repeats left, 0 no loop running
  // ModPlug's loops: the row (+ 1; 0 none) whose loop of this column ran out in this
  // pattern: its E6x is passed over from then on.
  int16_t loop_done_at;
  uint8_t sustain_active;  // 1 until the key is released
  // Volume envelope: tick counter, next point, 8.8 value, 8.8 step per tick.
  uint16_t vol_env_tick;
  int32_t vol_env_point;
  int32_t vol_env_value;
  int32_t vol_env_step;
  // Panning envelope, the same fields (value 32 x 256 is centre).
  uint16_t pan_env_tick;
  int32_t pan_env_point;
  int32_t pan_env_value;
  int32_t pan_env_step;
  int32_t fadeout;           // 32768 after a trigger, lowered each tick once the key is off
  int32_t fadeout_speed;     // the instrument's fadeout per tick (the file's value)
  uint8_t autovib_position;  // 0..255
  int32_t autovib_amount;    // depth reached, 8.8
  int32_t autovib_sweep;     // depth added per tick, 8.8; 0 once the full depth is reached
  uint32_t start_position;   // sample position of the next trigger (9xx)
  uint8_t flags;             // FT2_* of the current tick
  // The result of the tick, which the voice update turns into slot volumes and a step.
  int32_t final_volume;  // 0..ft2_final_volume_max
  int32_t final_pan;     // 0..255
  int32_t final_period;  // period with auto-vibrato
  // The global volume the final volume was worked out with, this tick and the one before: a
  // change of it alone ramps faster than the tick.
  int32_t global_heard;
  int32_t global_before;
};

// The song-wide part of FastTracker 2's clock.
struct Ft2Clock {
  int32_t position;       // order index the row end steps on from (B sets it to xx - 1)
  int32_t break_row;      // row the next pattern (or a loop) starts at
  uint8_t jump_pending;   // B or D: leave the pattern after this row
  uint8_t break_pending;  // E6x: go to break_row within the pattern
  int32_t delay_rows;     // EE rows requested on this row
  int32_t delay_left;     // repeats of the current row still to play
  // During a repeat of a delayed row: the row FastTracker 2's position stands at (a loop or
  // break on the delayed row moves it, while the delayed row is what plays), else -1.
  int32_t repeat_row;
  int32_t user_jump_order;  // order the front end asked for, -1 none
  uint32_t ends;            // song ends counted
  // OpenMPT's tempo modes: the part of a frame the ticks so far have left over, in units of
  // 1 / (the tick length's divisor), so that the rows keep their time exactly.
  int64_t tick_remainder;
};

// The rows of a pattern the record of visited row starts holds: a pattern has at most 256.
constexpr int32_t ft2_rows_recorded = 256;
constexpr int ft2_visit_bits = 64;  // row starts per word of the record

// The ft2 rules' own record in an engine (Engine::rules_state while they play).
struct Ft2State {
  Ft2Variant variant;  // the tracker's variant the song plays by, fixed at its start
  Ft2Channel ft2_channels[ft2_channel_count];
  Ft2Clock ft2_clock;
  // One bit per (order, row) started since the last end.
  uint64_t visited[song_max_orders][ft2_rows_recorded / ft2_visit_bits];
};

// The engine's state record as the ft2 rules' own (their files and tests alone).
Ft2State* ft2_state(Engine* engine);
const Ft2State* ft2_state(const Engine* engine);

// Final volume at its loudest: volume 64 x envelope 64 x fadeout 32768 x global 64 >> 17.
constexpr int32_t ft2_final_volume_max = 65536;
// A slot's volume at final volume 65536, hard to one side (the mixer plays a slot volume v
// at v / 255 of the sample's values): 3/8 of full scale, whatever the song's width, as the
// reference player renders FastTracker 2 modules.  A song of many loud channels can
// saturate the output, as it does there.
constexpr int64_t ft2_slot_volume_full = 96;
// ModPlug Tracker's loudness at its loudest (a song of up to 5 channels): 1/4 of full scale.
constexpr int64_t ft2_slot_volume_modplug = 64;

// ---- ft2_pitch.cpp: periods and frequencies ----

// The period of 0-based note index `note` (0..119) plus finetune, as FastTracker 2's note
// table holds it: 16 finetune steps per semitone.  `linear` picks the table.
int32_t ft2_note_period(int32_t note, int8_t finetune, bool linear);
// The period of the note nearest to `period` (glissando moves on the note grid of the
// channel's finetune).
int32_t ft2_snap_period(int32_t period, int8_t finetune, bool linear);
// An arpeggio tick's period: the note nearest to `period` shifted by `semitones`, at most
// real note 96 at finetune 0.
int32_t ft2_arpeggio_period(int32_t period, int32_t semitones, int8_t finetune, bool linear);
// The 32.32 step per output frame at `rate` Hz that plays `period` (below 1 plays as 1, above
// 65535 as the 16-bit period it wraps to).
uint64_t ft2_period_step(int32_t period, bool linear, int32_t rate);
// The vibrato and tremolo half-sine, 32 steps from 0 to 255 and back.
extern const uint8_t ft2_vibrato_table[32];
// The auto-vibrato sine, 256 steps, -64..64.
extern const int8_t ft2_autovib_sine[256];

// ---- ft2_row.cpp: tick 0 of a row ----

// Reads the cell into the channel and does the row's tick-0 work.
void ft2_row_channel(Engine* engine, Ft2Channel* channel, const NoteCell* cell);
// Starts a note (1..96, or 97 key-off) on the channel, as a cell's note does.
void ft2_start_note(Engine* engine, Ft2Channel* channel, uint8_t note, uint8_t effect,
                    uint8_t param);
// E9x's retrigger: the last note's sample and its envelopes start over; a key released
// before stays released, its fadeout running on (case 12), unless the row names an
// instrument.
void ft2_retrigger(Engine* engine, Ft2Channel* channel);
// Releases the key: the sustain ends, and without a volume envelope the sound is cut.
void ft2_key_off(Ft2Channel* channel);
// The instrument's default volume and pan (the last note's sample's); the caller says
// whether they are heard at once (FT2_QUICK) or glide in over the tick.
void ft2_reset_volume(Ft2Channel* channel);
// A volume clamped to 0..64, as every volume command and slide keeps it.
int32_t ft2_volume_clamp(int32_t volume);
// The channel's volume, clamped, heard from this tick on (tremolo's swing starts from it).
void ft2_channel_volume(Ft2Channel* channel, int32_t volume);
// The channel's period after a slide: at least 1 (a slide up past the highest pitch holds
// there), and a slide down past 65535 wraps around as the 16-bit period does.
void ft2_channel_period(Ft2Channel* channel, int32_t period);
// Envelopes, fadeout, auto-vibrato, vibrato and tremolo positions start over.
void ft2_restart_envelopes(Ft2Channel* channel);

// ---- ft2_effects.cpp: the ticks between rows ----

void ft2_effects_channel(Engine* engine, Ft2Channel* channel);
// Tick 0 of a row with vibrato: the pitch at the vibrato's position, which moves on only
// between rows' ticks.
void ft2_vibrato_hold(Ft2Channel* channel);
// Tick 0 of a row with R and no note: the retrigger's count goes on through the row start.
void ft2_multi_retrigger_row(Engine* engine, Ft2Channel* channel);
// Tick 0 of a row with tremolo: the volume at the tremolo's position, likewise.
void ft2_tremolo_hold(Ft2Channel* channel);
// Tick 0 of a tremor row without a note or an instrument: a tremor in its off phase keeps
// the note silent through the row's volume set, until its count turns it on.
void ft2_tremor_hold(Ft2Channel* channel);

// ---- ft2_envelope.cpp: envelopes, fadeout, auto-vibrato, final volume and pan ----

void ft2_envelopes_channel(const Engine* engine, Ft2Channel* channel);
// Lxx: both envelopes' positions to `tick`.
void ft2_set_envelope_position(Ft2Channel* channel, uint8_t tick);

// ---- ft2_voice.cpp: the channel's result into its voice ----

void ft2_update_voice(Engine* engine, Ft2Channel* channel);
