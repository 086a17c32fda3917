// The IT probe table (it_probes.h): its instruments and samples, the fixtures of every effect,
// envelope, new note action and duplicate check, the filter probes, and the band measure.
// No process-wide values but the table, built once on first use.
#include "tools/peer_compare/it_probes.h"

#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>

#include "music/it_effects.h"
#include "music/it_info.h"

namespace {

// File notes (C-5 = 60) and the instruments every tick fixture carries, by number.
constexpr int16_t c5 = 60;
constexpr int16_t d5 = 62;
constexpr int16_t e5 = 64;
constexpr int16_t c6 = 72;
constexpr int16_t off = it_file_note_off;
constexpr int16_t cut = it_file_note_cut;
constexpr int16_t fade = it_file_note_fade;
// These numbers are one-based positions in the list that tick_instruments builds, so a change of
// order there must be made here too.
constexpr uint8_t in_plain = 1;        // a looping sine, no envelope
constexpr uint8_t in_env_loop = 2;     // volume envelope with a loop
constexpr uint8_t in_env_sustain = 3;  // volume envelope with a sustain loop, then a fall; fadeout
constexpr uint8_t in_carry = 4;        // volume envelope that carries into the next note
constexpr uint8_t in_pan_env = 5;      // pan envelope with a loop
constexpr uint8_t in_pitch_env = 6;    // pitch envelope with a sustain loop
constexpr uint8_t in_fadeout = 7;      // no envelope, fadeout 64
constexpr uint8_t in_autovib = 8;      // the sample with auto-vibrato
constexpr uint8_t in_pitch_pan = 9;    // pitch-pan separation around C-5
constexpr uint8_t in_pan_loop_carry = 10;  // pan envelope with loop and carry
// The NNA probes' two instruments: the same sample and settings, numbers 1 and 2.
constexpr uint8_t in_nna = 1;
// nna_fixture replaces the ten tick instruments with its own pair, so 2 means the twin there and
// not in_env_loop.
constexpr uint8_t in_nna_twin = 2;

constexpr int sine_values = 100;  // one period: C-5 at 44100 Hz sounds 441 Hz
constexpr double sine_peak = 16000.0;
constexpr uint32_t sample_rate_c5 = 44100;

// One period of a sine, looped whole. Value 100 would equal value 0, so a loop end one past the
// last value joins without a click. The peak of 16000 fits 16 bits with about 6 dB to spare.
ItSampleText sine_sample() {
  ItSampleText s;
  s.sixteen_bit = true;
  for (int i = 0; i < sine_values; ++i)
    s.values.push_back(static_cast<int16_t>(
        std::lround(sine_peak * std::sin(2.0 * std::numbers::pi * i / sine_values))));
  s.loop = true;
  s.loop_start = 0;
  s.loop_end = sine_values;
  s.c5_speed = sample_rate_c5;
  return s;
}

// Pseudo-random noise for the filter probes, with a loop of 44100 values, one second at C-5. The
// fixed seed must stay nonzero: xorshift never leaves zero, and each value would then be -20000.
ItSampleText noise_sample() {
  ItSampleText s;
  s.sixteen_bit = true;
  uint32_t x = 0x12345u;  // xorshift: the same noise every build
  constexpr int noise_values = 44100;
  constexpr uint32_t noise_span = 40001;
  constexpr int32_t noise_offset = 20000;
  for (int i = 0; i < noise_values; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // The remainder is 0 to 40000, so the stored values run from -20000 to 20000. The cast to
    // int32_t keeps the subtraction signed.
    s.values.push_back(static_cast<int16_t>(static_cast<int32_t>(x % noise_span) - noise_offset));
  }
  s.loop = true;
  s.loop_end = noise_values;
  s.c5_speed = sample_rate_c5;
  return s;
}

// The base of the probe instruments: the keyboard is filled for one sample number, and callers
// then set just the fields their probe needs.
ItInstrumentText instrument_on(uint8_t sample) {
  ItInstrumentText i;
  it_keyboard_fill(&i, sample);
  return i;
}

// The push order gives the instrument numbers, so a new instrument belongs at the end. Instruments
// name samples by number too: 1 is the plain sine and 2 the vibrating one, in the order
// tick_fixture adds them.
std::vector<ItInstrumentText> tick_instruments() {
  std::vector<ItInstrumentText> list;
  list.push_back(instrument_on(1));  // 1 plain
  ItInstrumentText loop = instrument_on(1);
  loop.volume.flags = IT_ENV_ON | IT_ENV_LOOP;
  // A node is a value and then its tick, and the loop bounds are node indexes. The level falls
  // from 64 to 16 in 8 ticks and is back at 64 by tick 16, so the loop closes without a jump.
  loop.volume.nodes = {{64, 0}, {16, 8}, {64, 16}};
  loop.volume.loop_start = 0;
  loop.volume.loop_end = 2;
  list.push_back(loop);  // 2
  ItInstrumentText sustain = instrument_on(1);
  sustain.volume.flags = IT_ENV_ON | IT_ENV_SUSTAIN;
  // Until the release the level moves between 32 at tick 4 and 48 at tick 8. After it the envelope
  // runs on to 0 at tick 24 while the fadeout works as well.
  sustain.volume.nodes = {{64, 0}, {32, 4}, {48, 8}, {0, 24}};
  sustain.volume.sustain_start = 1;
  sustain.volume.sustain_end = 2;
  sustain.fadeout = 64;
  list.push_back(sustain);  // 3
  ItInstrumentText carry = instrument_on(1);
  carry.volume.flags = IT_ENV_ON | IT_ENV_CARRY;
  // The fall lasts 32 ticks, and the carry probe strikes again at ticks 12 and 24, inside it. At
  // tick 12 the level is about 43, so a carried envelope is easy to tell from one restarted at 64.
  carry.volume.nodes = {{64, 0}, {8, 32}};
  list.push_back(carry);  // 4
  ItInstrumentText pan = instrument_on(1);
  pan.pan_envelope.flags = IT_ENV_ON | IT_ENV_LOOP;
  pan.pan_envelope.nodes = {{-32, 0}, {32, 12}, {-32, 24}};
  pan.pan_envelope.loop_start = 0;
  pan.pan_envelope.loop_end = 2;
  list.push_back(pan);  // 5
  ItInstrumentText pitch = instrument_on(1);
  pitch.pitch.flags = IT_ENV_ON | IT_ENV_SUSTAIN;
  // The sustain loop ends on -8 and starts on 8, so each pass jumps back up. The last node, 4 at
  // tick 20, is reached after a release.
  pitch.pitch.nodes = {{0, 0}, {8, 6}, {-8, 12}, {4, 20}};
  pitch.pitch.sustain_start = 1;
  pitch.pitch.sustain_end = 2;
  list.push_back(pitch);  // 6
  ItInstrumentText fadeout = instrument_on(1);
  fadeout.fadeout = 64;
  list.push_back(fadeout);           // 7
  list.push_back(instrument_on(2));  // 8: auto-vibrato
  ItInstrumentText pitch_pan = instrument_on(1);
  pitch_pan.pitch_pan_separation = 16;
  pitch_pan.pitch_pan_center = c5;
  list.push_back(pitch_pan);  // 9
  // A copy of instrument 5 with one more flag, so a difference between the two comes from the
  // carry alone.
  ItInstrumentText pan_carry = pan;
  pan_carry.pan_envelope.flags |= IT_ENV_CARRY;
  list.push_back(pan_carry);  // 10
  return list;
}

// One pattern cell and where it goes, row and channel counted from 0. The fixtures write places in
// list order, so a later one replaces an earlier one at the same spot.
struct Place {
  int row;
  int channel;
  ItCell cell;
};

// A tick fixture: instrument mode, linear slides, speed 4 (each row 4 ticks of 882 frames).
ItProbeFixture tick_fixture(const std::string& name, std::vector<Place> cells, int rows = 16,
                            uint16_t flags = 0x0001 | 0x0008) {
  ItProbeFixture f;
  f.name = name;
  ItModule& m = f.module;
  m.name = "probe";
  m.flags = flags;
  // Four ticks a row ties the rows below to the envelope nodes: row 6 starts at tick 24. A change
  // of speed would move each release and retrigger against the envelopes.
  m.speed = 4;
  m.orders = {0};
  ItPattern pattern = it_pattern_make(static_cast<uint16_t>(rows));
  // Each place must lie inside the pattern, so a fixture with events past row 15 passes a larger
  // row count, as nna_fixture does with 24.
  for (const Place& p : cells) it_cell(&pattern, p.row, p.channel) = p.cell;
  m.patterns.push_back(pattern);
  // The whole list goes into each module, used or not, which keeps the in_ numbers the same in all
  // tick fixtures.
  m.instruments = tick_instruments();
  m.samples.push_back(sine_sample());
  ItSampleText vibrating = sine_sample();
  vibrating.vibrato_speed = 8;
  vibrating.vibrato_depth = 32;
  vibrating.vibrato_rate = 16;
  m.samples.push_back(vibrating);
  return f;
}

// The defaults leave the volume column and the effect empty. The volume argument takes a plain
// volume such as 48 or a column command such as it_vc_tone_porta + 6.
ItCell note(int16_t n, uint8_t instrument, int16_t volume = -1, uint8_t command = 0,
            uint8_t param = 0) {
  return ItCell{n, instrument, volume, command, param};
}
// A cell with no note and no instrument, so the sounding note runs on under the effect. A
// parameter of 0 makes many effects repeat their last value, which the probes use to test effect
// memory.
ItCell effect(uint8_t command, uint8_t param, int16_t volume = -1) {
  return ItCell{-1, 0, volume, command, param};
}
ItCell column(int16_t volume) {
  return ItCell{-1, 0, volume, 0, 0};
}

// The new note actions against the duplicate checks: a note, the same note again (every
// check matches), a note through a key that plays the same pitch (the raw note differs), and
// the same note on a twin instrument (the instrument differs).
ItProbeFixture nna_fixture(uint8_t nna, uint8_t dct, uint8_t dca) {
  // The arguments index these tables unchecked: nna must be 0 to 3, dct 0 to 3 and dca 0 to 2.
  // Arguments 2, 1, 0 give "nna off, duplicate check note, action cut".
  static const char* nna_names[] = {"cut", "continue", "off", "fade"};
  static const char* dct_names[] = {"off", "note", "sample", "instrument"};
  static const char* dca_names[] = {"cut", "off", "fade"};
  char name[96];
  std::snprintf(name, sizeof name, "nna %s, duplicate check %s, action %s", nna_names[nna],
                dct_names[dct], dca_names[dca]);
  // Notes start 16 ticks apart, longer than the envelope's 14 ticks, so a released note reaches
  // the envelope's end before the next one starts. The note off at row 16 leaves 32 ticks for what
  // still sounds.
  ItProbeFixture f = tick_fixture(name,
                                  {{0, 0, note(c5, in_nna, 48)},
                                   {4, 0, note(c5, in_nna, 48)},
                                   {8, 0, note(d5, in_nna, 48)},
                                   {12, 0, note(c5, in_nna_twin, 48)},
                                   {16, 0, note(off, 0)}},
                                  24);
  f.cents_max = probe_pitch_cents_max;
  std::vector<ItInstrumentText> pair;
  // Both instruments get identical settings, so the note on the twin differs from the others by
  // its instrument number and not by its sound.
  for (int i = 0; i < 2; ++i) {
    ItInstrumentText ins = instrument_on(1);
    ins.keyboard[d5] = {c5, 1};  // D-5 plays C-5: the same pitch, another raw note
    ins.nna = nna;
    ins.dct = dct;
    ins.dca = dca;
    ins.fadeout = 48;
    ins.volume.flags = IT_ENV_ON | IT_ENV_SUSTAIN;
    // The sustain loop runs between two nodes of 48, so a held note keeps a steady level. A
    // release then falls to 0 in 8 ticks, which sets "off" apart from both a cut and the slower
    // fade.
    ins.volume.nodes = {{64, 0}, {48, 2}, {48, 6}, {0, 14}};
    ins.volume.sustain_start = 1;
    ins.volume.sustain_end = 2;
    pair.push_back(ins);
  }
  // The tick instruments go, but the samples stay, so the pair still plays sample 1, the sine.
  f.module.instruments = pair;
  return f;
}

// A filter probe: one held note of looped noise, measured by bands instead of ticks. The cutoff
// and resonance bytes go into the instrument as given, so the caller includes the bit that makes
// them apply.
ItProbeFixture band_fixture(const std::string& name, uint8_t cutoff, uint8_t resonance,
                            std::vector<Place> cells, const ItEnvelopeText* envelope = nullptr) {
  ItProbeFixture f;
  f.name = name;
  f.bands = true;
  ItModule& m = f.module;
  m.name = "probe";
  m.speed = 6;
  m.orders = {0};
  ItPattern pattern = it_pattern_make(32);
  // This comes before the loop over the cells so that a probe can replace the starting note, as
  // the macro probe does to put Z40 in the same cell.
  it_cell(&pattern, 0, 0) = ItCell{c5, 1, 64, 0, 0};
  for (const Place& p : cells) it_cell(&pattern, p.row, p.channel) = p.cell;
  m.patterns.push_back(pattern);
  ItInstrumentText ins = instrument_on(1);
  ins.cutoff = cutoff;
  ins.resonance = resonance;
  // The filter envelope uses the pitch envelope's slot and is marked by IT_ENV_FILTER. It is
  // copied, so the pointer need only live through the call; null leaves the instrument's default.
  if (envelope != nullptr) ins.pitch = *envelope;
  m.instruments.push_back(ins);
  m.samples.push_back(noise_sample());
  return f;
}

// Builds the whole table in a fixed order. The calibration note must stay first, because
// it_probes.h promises it there.
std::vector<ItProbeFixture> probe_table() {
  std::vector<ItProbeFixture> t;
  constexpr uint8_t use = 0x80;  // the instrument's cutoff or resonance applies
  t.push_back(tick_fixture("calibration: a plain note", {{0, 0, note(c5, in_plain)}}));

  // ---- Pitch ----
  t.push_back(tick_fixture("H vibrato", {{0, 0, note(c5, in_plain, -1, it_fx_vibrato, 0x48)},
                                         {1, 0, effect(it_fx_vibrato, 0)},
                                         {2, 0, effect(it_fx_vibrato, 0)},
                                         {3, 0, effect(it_fx_vibrato, 0x8F)},
                                         {4, 0, effect(it_fx_vibrato, 0)}}));
  // The note and its first two repeats match the probe above, so a difference in those rows comes
  // from the Old Effects flag.
  t.push_back(tick_fixture("H vibrato under Old Effects",
                           {{0, 0, note(c5, in_plain, -1, it_fx_vibrato, 0x48)},
                            {1, 0, effect(it_fx_vibrato, 0)},
                            {2, 0, effect(it_fx_vibrato, 0)},
                            {3, 0, effect(it_fx_vibrato, 0)}},
                           16, 0x0001 | 0x0008 | IT_FLAG_OLD_EFFECTS));
  // A cell holds one effect, so S31 sets the wave on the note's row and the vibrato starts a row
  // later.
  t.push_back(tick_fixture("U fine vibrato, S31 ramp wave",
                           {{0, 0, note(c5, in_plain, -1, it_fx_special, 0x31)},
                            {1, 0, effect(it_fx_fine_vibrato, 0x6F)},
                            {2, 0, effect(it_fx_fine_vibrato, 0)},
                            {3, 0, effect(it_fx_fine_vibrato, 0)}}));
  // The volume column carries a depth but no speed. H40 on the first row supplies speed 4 with
  // depth 0, and the column then gives depths 9, 9 and 5.
  t.push_back(
      tick_fixture("volume column h vibrato", {{0, 0, note(c5, in_plain, -1, it_fx_vibrato, 0x40)},
                                               {1, 0, column(it_vc_vibrato + 9)},
                                               {2, 0, column(it_vc_vibrato + 9)},
                                               {3, 0, column(it_vc_vibrato + 5)}}));
  // With four ticks a row, J47 plays the note, 4 semitones up, 7 up, and the note again. J00
  // repeats that, and J3C changes the steps to 3 and 12.
  t.push_back(tick_fixture("J arpeggio", {{0, 0, note(c5, in_plain, -1, it_fx_arpeggio, 0x47)},
                                          {1, 0, effect(it_fx_arpeggio, 0)},
                                          {2, 0, effect(it_fx_arpeggio, 0x3C)}}));
  // E08 moves on the three ticks after a row's first, 24 units in all. The parameters F4 and E8
  // move once, on the first tick, the second of them in units a quarter as large.
  t.push_back(tick_fixture("E, F slides, fine and extra fine",
                           {{0, 0, note(c5, in_plain, -1, it_fx_porta_up, 0x08)},
                            {1, 0, effect(it_fx_porta_up, 0)},
                            {2, 0, effect(it_fx_porta_down, 0xF4)},
                            {3, 0, effect(it_fx_porta_down, 0xE8)},
                            {4, 0, effect(it_fx_porta_down, 0x10)},
                            {5, 0, column(it_vc_porta_up + 3)},
                            {6, 0, column(it_vc_porta_down + 2)}}));
  // The flags leave out 0x0008, the linear slides, so the same parameters now act on periods and
  // their size in cents depends on the pitch.
  t.push_back(tick_fixture("E, F slides on Amiga periods",
                           {{0, 0, note(c5, in_plain, -1, it_fx_porta_up, 0x08)},
                            {1, 0, effect(it_fx_porta_up, 0)},
                            {2, 0, effect(it_fx_porta_down, 0xF4)},
                            {3, 0, effect(it_fx_porta_down, 0x10)},
                            {4, 0, effect(it_fx_porta_down, 0xE8)}},
                           16, 0x0001));
  // A note beside G, L or the column's portamento is a target and does not start again. Row 3 aims
  // at C-6 with the remembered speed while the volume falls, and the last row's column amount of 0
  // tests memory.
  t.push_back(
      tick_fixture("G tone portamento and L", {{0, 0, note(c5, in_plain)},
                                               {1, 0, note(e5, 0, -1, it_fx_tone_porta, 0x04)},
                                               {2, 0, effect(it_fx_tone_porta, 0)},
                                               {3, 0, note(c6, 0, -1, it_fx_porta_slide, 0x02)},
                                               {4, 0, note(d5, 0, it_vc_tone_porta + 6)},
                                               {5, 0, column(it_vc_tone_porta)}}));
  // This flag gives G a memory apart from E and F. G00 on row 1 must not pick up the 0x10 of E,
  // and F00 on row 3 must slide by 0x10 and not by the 0x08 of G.
  t.push_back(tick_fixture("G tone portamento, Compatible Gxx",
                           {{0, 0, note(c5, in_plain, -1, it_fx_porta_up, 0x10)},
                            {1, 0, note(e5, 0, -1, it_fx_tone_porta, 0)},
                            {2, 0, effect(it_fx_tone_porta, 0x08)},
                            {3, 0, effect(it_fx_porta_down, 0)}},
                           16, 0x0001 | 0x0008 | IT_FLAG_COMPATIBLE_GXX));
  t.push_back(tick_fixture("sample auto-vibrato with sweep", {{0, 0, note(c5, in_autovib)}}));
  // The release at row 8 is tick 32, after the sustain loop of ticks 6 to 12 has been round
  // several times.
  t.push_back(tick_fixture("pitch envelope, sustain loop and release",
                           {{0, 0, note(c5, in_pitch_env)}, {8, 0, note(off, 0)}}));

  // ---- Volume ----
  t.push_back(tick_fixture("D volume slides, fine, D0F and DF0",
                           {{0, 0, note(c5, in_plain, 40, it_fx_volume_slide, 0x02)},
                            {1, 0, effect(it_fx_volume_slide, 0)},
                            {2, 0, effect(it_fx_volume_slide, 0x30)},
                            {3, 0, effect(it_fx_volume_slide, 0xF2)},
                            {4, 0, effect(it_fx_volume_slide, 0x2F)},
                            {5, 0, effect(it_fx_volume_slide, 0x0F)},
                            {6, 0, effect(it_fx_volume_slide, 0xF0)}}));
  // Worked through: 32 rises to 36, falls by 3 on three ticks to 27, repeats that from memory to
  // 18, drops to 12, and rises by 2 on three ticks to 18. No step meets a limit of 0 or 64.
  t.push_back(tick_fixture("volume column a b c d slides", {{0, 0, note(c5, in_plain, 32)},
                                                            {1, 0, column(it_vc_fine_up + 4)},
                                                            {2, 0, column(it_vc_slide_down + 3)},
                                                            {3, 0, column(it_vc_slide_down)},
                                                            {4, 0, column(it_vc_fine_down + 6)},
                                                            {5, 0, column(it_vc_slide_up + 2)}}));
  // Volume 40 leaves room for the swing above as well as below; from 64 the upper half would be
  // cut off.
  t.push_back(tick_fixture("R tremolo", {{0, 0, note(c5, in_plain, 40, it_fx_tremolo, 0x48)},
                                         {1, 0, effect(it_fx_tremolo, 0)},
                                         {2, 0, effect(it_fx_tremolo, 0x8C)}}));
  // I21 sounds for 2 ticks and rests for 1. That cycle of 3 does not divide the row's 4 ticks, so
  // the probe also shows whether the count runs on across rows.
  t.push_back(tick_fixture("I tremor", {{0, 0, note(c5, in_plain, -1, it_fx_tremor, 0x21)},
                                        {1, 0, effect(it_fx_tremor, 0)},
                                        {2, 0, effect(it_fx_tremor, 0x13)},
                                        {3, 0, effect(it_fx_tremor, 0)}}));
  // Old Effects adds a tick to both parts, so I21 here sounds for 3 ticks and rests for 2.
  t.push_back(tick_fixture("I tremor under Old Effects",
                           {{0, 0, note(c5, in_plain, -1, it_fx_tremor, 0x21)},
                            {1, 0, effect(it_fx_tremor, 0)},
                            {2, 0, effect(it_fx_tremor, 0x13)}},
                           16, 0x0001 | 0x0008 | IT_FLAG_OLD_EFFECTS));
  // The low digit is the interval in ticks and the high digit the volume change: 7 halves, E
  // multiplies by 3/2, 6 by 2/3, and 1 subtracts 1. The interval of 3 needs a count that runs
  // across rows.
  t.push_back(tick_fixture("Q retrigger with volume changes",
                           {{0, 0, note(c5, in_plain, -1, it_fx_retrigger, 0x72)},
                            {1, 0, effect(it_fx_retrigger, 0)},
                            {2, 0, effect(it_fx_retrigger, 0xE1)},
                            {3, 0, effect(it_fx_retrigger, 0x63)},
                            {4, 0, effect(it_fx_retrigger, 0x13)}}));
  // Worked through: M30 sets 48, N02 takes 2 on three ticks to 42, N40 adds 4 on three ticks to
  // 54, and NF4 takes 4 once to 50.
  t.push_back(tick_fixture("M channel volume, N slides",
                           {{0, 0, note(c5, in_plain, -1, it_fx_channel_volume, 0x30)},
                            {1, 0, effect(it_fx_channel_slide, 0x02)},
                            {2, 0, effect(it_fx_channel_slide, 0x40)},
                            {3, 0, effect(it_fx_channel_slide, 0xF4)}}));
  // V90 asks for 144, above the global volume's top of 128, so the row tests how an out-of-range
  // value is taken.
  t.push_back(tick_fixture("V global volume, W slides",
                           {{0, 0, note(c5, in_plain, -1, it_fx_global_volume, 0x40)},
                            {1, 0, effect(it_fx_global_slide, 0x10)},
                            {2, 0, effect(it_fx_global_slide, 0x03)},
                            {3, 0, effect(it_fx_global_volume, 0x90)},
                            {4, 0, effect(it_fx_global_slide, 0xF8)}}));
  t.push_back(tick_fixture("volume envelope loop", {{0, 0, note(c5, in_env_loop)}}));
  t.push_back(tick_fixture("volume envelope sustain loop, release, fadeout",
                           {{0, 0, note(c5, in_env_sustain)}, {6, 0, note(off, 0)}}));
  t.push_back(tick_fixture(
      "volume envelope carry",
      {{0, 0, note(c5, in_carry)}, {3, 0, note(c5, in_carry)}, {6, 0, note(c5, in_carry)}}));
  // S77 comes at tick 4, halfway down the first slope at a level of 40, and S78 at tick 12. A
  // paused envelope holds its level between them, while a running one would have passed 16 and be
  // rising.
  t.push_back(
      tick_fixture("S77 S78 envelope pause and resume", {{0, 0, note(c5, in_env_loop)},
                                                         {1, 0, effect(it_fx_special, 0x77)},
                                                         {3, 0, effect(it_fx_special, 0x78)}}));
  // The new note at row 8 starts from full level, so the note off and the note fade are each
  // measured on a fresh note.
  t.push_back(tick_fixture("fadeout without envelope, note fade", {{0, 0, note(c5, in_fadeout)},
                                                                   {2, 0, note(off, 0)},
                                                                   {8, 0, note(c5, in_fadeout)},
                                                                   {10, 0, note(fade, 0)}}));
  // SC2 cuts and SD2 starts the note on tick 2 of the row. SD6 names a tick that a row of four
  // does not have.
  t.push_back(
      tick_fixture("note cut, SCx, SDx", {{0, 0, note(c5, in_plain)},
                                          {2, 0, note(cut, 0)},
                                          {3, 0, note(c5, in_plain, -1, it_fx_special, 0xC2)},
                                          {4, 0, note(e5, in_plain, -1, it_fx_special, 0xD2)},
                                          {5, 0, note(c5, in_plain, -1, it_fx_special, 0xD6)}}));
  // SE2 plays its row three times, 12 ticks in all. On row 1 the delay sits in channel 1, since
  // channel 0's cell holds the fine slide whose repeats are tested. S63 adds 3 ticks, making that
  // row 7.
  t.push_back(
      tick_fixture("SEx row delay and S6x", {{0, 0, note(c5, in_plain, 40, it_fx_special, 0xE2)},
                                             {1, 0, effect(it_fx_volume_slide, 0xF2)},
                                             {1, 1, effect(it_fx_special, 0xE1)},
                                             {2, 0, effect(it_fx_special, 0x63)},
                                             {3, 0, note(e5, in_plain)}}));

  // ---- Pan ----
  t.push_back(tick_fixture("X pan, S8x, volume column pan",
                           {{0, 0, note(c5, in_plain, -1, it_fx_pan, 0x20)},
                            {2, 0, effect(it_fx_special, 0x8C)},
                            {4, 0, column(it_vc_pan + 50)}}));
  // X80 starts at the centre, which leaves room for slides to both sides.
  t.push_back(tick_fixture("P pan slides", {{0, 0, note(c5, in_plain, -1, it_fx_pan, 0x80)},
                                            {1, 0, effect(it_fx_pan_slide, 0x02)},
                                            {2, 0, effect(it_fx_pan_slide, 0x40)},
                                            {3, 0, effect(it_fx_pan_slide, 0xF4)},
                                            {4, 0, effect(it_fx_pan_slide, 0x3F)}}));
  t.push_back(tick_fixture("Y panbrello", {{0, 0, note(c5, in_plain, -1, it_fx_panbrello, 0x48)},
                                           {1, 0, effect(it_fx_panbrello, 0)},
                                           {2, 0, effect(it_fx_panbrello, 0x8F)}}));
  t.push_back(tick_fixture("pan envelope loop", {{0, 0, note(c5, in_pan_env)}}));
  // The second note comes at tick 16, when the envelope is on its way back at about 11. A restart
  // would jump to -32.
  t.push_back(tick_fixture("pan envelope loop with carry", {{0, 0, note(c5, in_pan_loop_carry)},
                                                            {4, 0, note(c5, in_pan_loop_carry)}}));
  // One octave below the centre note and one and two above it show both the direction of the shift
  // and its growth with distance.
  t.push_back(tick_fixture("pitch-pan separation", {{0, 0, note(c5 - 12, in_pitch_pan)},
                                                    {4, 0, note(c5 + 12, in_pitch_pan)},
                                                    {8, 0, note(c5 + 24, in_pitch_pan)}}));

  // ---- New note actions, duplicate checks, past notes ----
  for (uint8_t nna = 0; nna < 4; ++nna) {
    // The count starts at 1 because check 0 is off and the action would then have nothing to act
    // on. The three loops give 4 x 3 x 3 = 36 fixtures.
    for (uint8_t dct = 1; dct < 4; ++dct) {
      for (uint8_t dca = 0; dca < 3; ++dca) t.push_back(nna_fixture(nna, dct, dca));
    }
  }
  for (uint8_t past = 0; past < 3; ++past) {
    char name[64];
    std::snprintf(name, sizeof name, "S7%d past notes, then S73..S76 for the next", past);
    // S70 to S72 act on notes already in the background. S73 and S76 instead set the new note
    // action of the note they stand with, so their effect shows when the next note arrives, at
    // rows 8 and 10.
    ItProbeFixture f =
        tick_fixture(name, {{0, 0, note(c5, in_env_sustain, 40)},
                            {2, 0, note(c5, in_env_sustain, 40)},
                            {4, 0, effect(it_fx_special, static_cast<uint8_t>(0x70 + past))},
                            {6, 0, note(c5, in_env_sustain, 40, it_fx_special, 0x73)},
                            {8, 0, note(c5, in_env_sustain, 40, it_fx_special, 0x76)},
                            {10, 0, note(c5, in_env_sustain, 40)}});
    // Instrument numbers start at 1 and the vector at 0. Continue keeps the first note sounding
    // after row 2, so that the S7x on row 4 has a past note to act on.
    f.module.instruments[in_env_sustain - 1].nna = it_nna_continue;
    t.push_back(f);
  }

  // ---- The resonant filter: white noise, octave bands ----
  struct Setting {
    uint8_t cutoff;
    uint8_t resonance;
  };
  const Setting settings[] = {{127, 0},  {110, 0},  {80, 0},   {50, 0},    {20, 0},
                              {110, 64}, {80, 127}, {50, 100}, {127, 127}, {30, 64}};
  for (const Setting& s : settings) {
    char name[64];
    std::snprintf(name, sizeof name, "filter cutoff %d resonance %d", s.cutoff, s.resonance);
    // The top bit makes a setting apply, even one of 0: cutoff 110 is stored as 0xEE and resonance
    // 0 as 0x80.
    t.push_back(band_fixture(name, static_cast<uint8_t>(use | s.cutoff),
                             static_cast<uint8_t>(use | s.resonance), {}));
  }
  // The instrument bytes lack the top bit, so the filter comes from the macros alone: Z40 sets
  // cutoff 64, and Z88 sets resonance 64, a row later because a cell holds one effect.
  t.push_back(band_fixture(
      "filter by Z40 and Z88 (the default macros)", 0, 0,
      {{0, 0, ItCell{c5, 1, 64, it_fx_macro, 0x40}}, {1, 0, effect(it_fx_macro, 0x88)}}));
  ItEnvelopeText filter_envelope;
  filter_envelope.flags = IT_ENV_ON | IT_ENV_FILTER;
  // Two equal nodes hold the value still. The last is at tick 200, past the pattern's 32 x 6 = 192
  // ticks, so the filter does not move during the note.
  filter_envelope.nodes = {{-8, 0}, {-8, 200}};
  t.push_back(band_fixture("filter envelope at -8 of cutoff 100", use | 100, use | 20, {},
                           &filter_envelope));
  return t;
}

}  // namespace

// The table lives until the program ends, so callers may keep the reference and pointers into it.
const std::vector<ItProbeFixture>& it_probe_fixtures() {
  static const std::vector<ItProbeFixture> table = probe_table();
  return table;
}

// Averages the power spectra of the mono mix and sums them into eight octave bands, lowest first.
// Samples are not scaled to 1, so the levels mean something only against another result of this
// function. The start frame must not be negative.
std::vector<double> it_probe_bands(const std::vector<int16_t>& audio, int64_t from,
                                   int64_t frames) {
  constexpr int window = 4096;
  constexpr double first_band_hz = 62.5;
  constexpr double last_band_hz = 16000.0;
  // Keeps the logarithm finite: a band with no power reads -90 dB.
  constexpr double floor_power = 1e-9;
  std::vector<double> power(window / 2 + 1, 0.0);
  double* in = fftw_alloc_real(window);
  fftw_complex* out = fftw_alloc_complex(window / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(window, in, out, FFTW_ESTIMATE);
  int windows = 0;
  const int64_t held = static_cast<int64_t>(audio.size() / 2);
  // A window must fit both the asked range and the audio held. A range of 8192 frames gives three
  // windows, starting 0, 2048 and 4096 frames in; one under 4096 gives none.
  for (int64_t start = from; start + window <= from + frames && start + window <= held;
       start += window / 2) {
    for (int i = 0; i < window; ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / window);
      const size_t at = static_cast<size_t>(start + i) * 2;
      in[i] = hann * (audio[at] + audio[at + 1]) / 2.0;
    }
    fftw_execute(plan);
    for (int k = 0; k <= window / 2; ++k) power[k] += out[k][0] * out[k][0] + out[k][1] * out[k][1];
    ++windows;
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
  std::vector<double> bands;
  // Doubling 62.5 is exact in floating point and reaches 16000 after eight steps, so the last band
  // is 8 to 16 kHz.
  for (double low = first_band_hz; low < last_band_hz; low *= 2.0) {
    double sum = 0.0;
    for (int k = 1; k <= window / 2; ++k) {
      const double hz = k * static_cast<double>(peer_rate) / window;
      // The upper edge is left out, so a bin on a border counts in one band and not in two.
      if (hz >= low && hz < 2.0 * low) sum += power[k];
    }
    // With no window the divisor becomes 1 and the sum is 0, so too short a range gives -90 dB in
    // each band instead of a division by zero.
    bands.push_back(10.0 * std::log10(sum / (windows > 0 ? windows : 1) + floor_power));
  }
  return bands;
}
