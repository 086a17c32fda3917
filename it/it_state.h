// Impulse Tracker's replay state: one record per host channel (the pattern's 64 columns),
// one per voice (the virtual channels that play notes: a channel's own and those its new
// note actions left behind), the song-wide clock and the record the it rules keep in their
// engine (ItState), with the functions of the rules' files.  Cleared by the rules' start,
// then read and written by the engine's rendering thread alone.
#pragma once

#include <cstdint>

#include "music/it_effects.h"
#include "music/it_info.h"
#include "music/song.h"

struct Engine;
struct Voice;
struct NoteCell;

// Voices the it rules mix: the engine's whole pool, 64 host channels and at least 192
// voices behind them.
constexpr int it_voice_count = 256;
constexpr int it_no_voice = -1;

// Pan on the rules' 0..256 scale (the file's 0..64 times 4), centre 128.
constexpr int32_t it_pan_scale = 4;
constexpr int32_t it_pan_max = 256;
constexpr int32_t it_pan_centre = 128;

// Note volume on the rules' 0..256 scale (the file's 0..64 times 4), so that retriggers'
// products and halvings keep the fractions libopenmpt's reading keeps.
constexpr int32_t it_volume_scale = 4;
constexpr int32_t it_volume_max = 256;

// Fade-out counter: 1024 at a note's start, the voice ends at 0.
constexpr int32_t it_fade_full = 1024;

// Envelope values carry 16 fraction bits.
constexpr int it_envelope_shift = 16;

// One envelope's play position.
struct ItEnvelopePlay {
  int32_t tick;   // position in ticks
  int32_t node;   // the node at or before tick
  bool enabled;   // the instrument's on flag
  bool paused;    // S77, S79, S7B: held where it stands until S78, S7A, S7C
  bool ended;     // past the last node (not looping)
  int32_t value;  // the value at tick, 16 fraction bits (volume 0..64, others -32..32)
};

// A voice: a note playing on one of the engine's voices (same index).
struct ItVoice {
  bool active;                     // playing (or ramping out after a cut)
  bool foreground;                 // its host channel's current note
  bool ending;                     // cut: silent, released once its ramp has run out
  int32_t channel;                 // host channel 0..63
  const ItInstrument* instrument;  // null in sample mode
  const ItSample* sample;
  uint8_t instrument_number;  // 1.. of the note (0 in sample mode)
  uint8_t sample_number;      // 1..
  uint8_t pattern_note;       // the cell's note (duplicate check by note)
  uint8_t note;               // the note played (after the keyboard)
  int32_t volume;             // note volume 0..256 (the channel's while foreground)
  int32_t channel_volume;     // 0..64, kept when the voice moves to the background
  int32_t pan;                // 0..256, centre 128, before envelope and swing
  bool surround;
  int32_t pan_swing;     // random pan variation, on the 0..256 scale
  int32_t volume_swing;  // random volume factor, percent + 100 (0..200)
  double frequency;      // Hz before vibrato, arpeggio and envelopes
  bool key_on;           // the key is held (sustain loops run)
  bool fading;           // the fade-out counter is running
  int32_t fade;          // 0..1024
  uint16_t fadeout;      // per tick
  uint8_t nna;           // the new note action that applies to it
  ItEnvelopePlay volume_envelope;
  ItEnvelopePlay pan_envelope;
  ItEnvelopePlay pitch_envelope;
  int32_t autovib_depth;  // 1/256 of the sample's depth units
  int32_t autovib_phase;  // 0..255
  uint8_t cutoff;         // filter 0..127
  uint8_t resonance;      // 0..127
  bool filter_on;         // the filter runs for this note
  int32_t final_volume;   // last tick's loudness, 0..2^16 (for the quietest-voice choice)
  bool quick;             // its next volume change is an outright one (a new note)
  uint32_t started;       // the tick count when the note started (oldest-voice choice)
};

// What a host channel's LFO keeps (vibrato, tremolo, panbrello).
struct ItOscillator {
  uint8_t position;  // 0..255
  uint8_t speed;     // phase step per tick
  uint8_t depth;
  uint8_t wave;  // 0 sine, 1 ramp down, 2 square, 3 random
  int8_t held;   // the random wave's value while it is held
  uint8_t hold;  // ticks left to hold it (panbrello)
};

struct ItChannel {
  int32_t voice;  // the voice playing this channel's note, or it_no_voice
  // The cell of the current row, as read on its first tick.
  NoteCell cell;
  // Memories and the channel's own values.
  uint8_t note;               // the last note given (stored note), C-0 at the start
  uint8_t instrument_number;  // the last instrument number given
  uint8_t sample_number;      // the sample of the last note (1..), 0 none
  int32_t volume;             // note volume 0..256
  int32_t channel_volume;     // 0..64
  int32_t pan;                // 0..256
  bool surround;
  bool muted;                 // disabled in the file: effects run, nothing is heard
  double frequency;           // the slid frequency of the channel's note
  double porta_target;        // tone portamento target, Hz (0: none)
  uint8_t mem_volume_slide;   // D, K, L
  uint8_t mem_pitch;          // E, F (and G with Compatible Gxx)
  uint8_t mem_porta;          // G
  uint8_t mem_column_slide;   // volume column a..d
  uint8_t mem_tremor;         // I
  uint8_t mem_arpeggio;       // J
  uint8_t mem_channel_slide;  // N
  uint8_t mem_offset;         // O
  uint8_t mem_pan_slide;      // P
  uint8_t mem_retrigger;      // Q
  uint8_t mem_special;        // S
  uint8_t mem_tempo;          // T
  uint8_t mem_global_slide;   // W
  uint8_t high_offset;        // SAy
  ItOscillator vibrato;       // H, U, volume column h
  ItOscillator tremolo;       // R
  ItOscillator panbrello;     // Y
  int32_t tremolo_offset;     // this tick's tremolo, volume units
  int32_t panbrello_offset;   // held until a pan command or a new note, 0..256 scale
  int32_t vibrato_offset;     // this tick's vibrato, 1/64 semitone
  int32_t vibrato_held;       // the last vibrato step's offset (Old Effects' first ticks keep it)
  int32_t arpeggio;           // this tick's arpeggio, semitones
  bool tremor_on;
  uint8_t tremor_count;
  uint8_t retrigger_count;
  uint8_t loop_row;      // SB0
  uint8_t loop_count;    // SBx repeats left
  int32_t cut_tick;      // SCx: the tick of the repetition that cuts, -1 none
  int32_t delay_tick;    // SDx: the tick the cell's note waits for, -1 none
  bool delay_dropped;    // SDx beyond the row: its note and volume column never play
  uint8_t nna_override;  // S73..S76 + 1 for the current note, 0 none
  uint8_t cutoff;        // the channel's filter, 0..127
  uint8_t resonance;
  uint8_t macro;            // SFx: the macro Z00..Z7F run
  bool porta_row;           // the row has a tone portamento (effect or column)
  bool ignored;             // the row's note found no sample: its whole cell is skipped
  bool quick;               // this tick set a volume or pan outright: its voice moves quickly
  bool silent_note;         // a note started without an instrument (nothing sounds yet)
  bool pending_instrument;  // a lone instrument number waits for the next note
};

// The song-wide part of the clock.
struct ItClock {
  int32_t row_ticks;        // ticks of a repetition of the current row (speed + S6x)
  int32_t tick_delay;       // S6x ticks of the current row
  int32_t repetitions;      // repetitions of the row left after the current one (SEx)
  bool row_delay_set;       // the row's first SEx was met
  int32_t repetition_tick;  // tick within the current repetition
  bool first_repetition;    // the repetition that reads the row's notes
  int32_t break_row;        // Cxx: row of the next pattern, -1 none
  int32_t jump_order;       // Bxx: the next order, -1 none
  int32_t loop_jump_row;    // SBx: the row the pattern loop goes back to, -1 none
  int32_t user_jump_order;  // the front end's jump, -1 none
  uint32_t ticks;           // ticks since the start
  uint32_t ends;            // song ends counted
  uint32_t random;          // the song's random sequence (xorshift), seeded at each start
};

// Row starts recorded, for the song's end: a pattern has at most 1024 rows.
constexpr int32_t it_rows_recorded = 1024;
constexpr int it_visit_bits = 64;

struct ItState {
  ItChannel channels[it_channels];
  ItVoice voices[it_voice_count];
  ItClock clock;
  uint64_t visited[song_max_orders][it_rows_recorded / it_visit_bits];
};

ItState* it_state(Engine* engine);
const ItState* it_state(const Engine* engine);

// ---- it_pitch.cpp: frequencies, slides and the LFO tables ----

// f x 2^(units / 768): units in 1/64 semitone.
double it_pitch_shift(double frequency, int32_t units);
// The frequency of stored note `note` on a sample playing C-5 at `c5_speed` Hz.
double it_note_frequency(uint8_t note, uint32_t c5_speed);
// A pitch slide by `units` (positive up) in the song's slide mode.
double it_slide(const Song* song, double frequency, int32_t units);
// The waveforms, 256 steps, -64..64: sine, ramp down, square.
int32_t it_wave_value(uint8_t wave, uint8_t position);
// The next value of the song's random sequence, -64..64.
int32_t it_random_wave(ItClock* clock);
uint32_t it_random_next(ItClock* clock);
// Frequencies the rules hold a voice to.
constexpr double it_frequency_least = 1.0;
constexpr double it_frequency_most = 9999999.0 * 32.0;

// ---- it_row.cpp: the first tick of a row (or repetition) ----

void it_row_channel(Engine* engine, ItChannel* channel, int32_t index, const NoteCell* cell);
// The note part of the cell (note, instrument, volume column's set), now or at its SDx.
void it_note_channel(Engine* engine, ItChannel* channel, int32_t index);
// Cuts, releases or fades a voice.
void it_voice_cut(Engine* engine, ItVoice* voice);
void it_voice_release(ItVoice* voice);
void it_voice_fade(ItVoice* voice);

// ---- it_effects.cpp: the volume column and the effect column ----

// The first tick of a row or repetition: the volume column (`column`) and the effects.
void it_effects_first(Engine* engine, ItChannel* channel, int32_t index, bool column);
// The other ticks.
void it_effects_other(Engine* engine, ItChannel* channel, int32_t index);
// Runs Zxx's macro for the channel.
void it_macro_run(Engine* engine, ItChannel* channel, uint8_t param);

// ---- it_voice.cpp: voices, envelopes and the mixer ----

// A free voice for a new note of `channel` (the quietest background voice when none is
// free), or it_no_voice.
int32_t it_voice_take(Engine* engine, int32_t channel);
// The voice playing the channel's note, or null: none, or the one it had has ended since and
// may now play another channel's note (which this channel's actions must not reach).
ItVoice* it_channel_voice(ItState* state, const ItChannel* channel);
// Envelopes restarted (or carried) for a new note.
void it_envelopes_start(ItVoice* voice, const ItVoice* carried);
// True while the voice sounds: started, not cut, its sample not run out.
bool it_voice_sounds(const Engine* engine, const ItVoice* voice);
// Every voice's tick: envelopes, fade-out, auto-vibrato, and its mixer voice.
void it_voices_tick(Engine* engine);
// The length of the mixer voice's next volume ramp: a rise's or a fall's.
void it_voice_ramp(const Engine* engine, Voice* mixed, bool rising);
