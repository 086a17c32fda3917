// The MOD rows of the behaviour probe table (mod_probes.h): ProTracker's effects, E commands
// and quirks, the PC trackers' reading of an xCHN file, the samples every MOD fixture
// carries, and the image of a MOD fixture.  No process-wide values; the table is built by
// probes.cpp once.
#include "tools/peer_compare/mod_probes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "music/amiga_periods.h"
#include "music/mod_effects.h"
#include "tools/mod_writer.h"
#include "tools/peer_compare/probes.h"

namespace {

// Notes of the song model (music/amiga_periods.h): ProTracker's C-1 is 37.
constexpr uint8_t c0 = amiga_first_note - 12;  // below ProTracker's octaves
constexpr uint8_t c1 = amiga_first_note;
constexpr uint8_t c2 = c1 + 12;
constexpr uint8_t e2 = c2 + 4;
constexpr uint8_t g2 = c2 + 7;
constexpr uint8_t c3 = c2 + 12;
constexpr uint8_t a3 = c3 + 9;
constexpr uint8_t as3 = c3 + 10;
constexpr uint8_t b3 = c3 + 11;
constexpr uint8_t c4 = c3 + 12;  // above them

// The samples every MOD fixture carries, by number.
constexpr uint8_t sm_sine = 1;       // a looping sine, 32 values a cycle
constexpr uint8_t sm_decay = 2;      // a sine falling by 24 dB over 16384 values, no loop
constexpr uint8_t sm_square = 3;     // a looping square, another timbre
constexpr uint8_t sm_mid_loop = 4;   // a quiet lead-in, then a loud looping sine
constexpr uint8_t sm_zero_loop = 5;  // loop over its first cycle only, quiet after it
constexpr uint8_t sm_short = 6;      // a one-shot sine of 512 values
constexpr uint8_t sm_empty = 7;      // no data, volume 64
constexpr uint8_t sm_half = 8;       // the looping sine at default volume 32
// 16 sines of 8 values a cycle, finetune -8 .. +7 (so the lowest notes still cross zero
// often in a tick).
constexpr uint8_t sm_finetune_first = 9;
constexpr int finetunes = 16;

constexpr int cycle = 32;
constexpr int short_cycle = 8;
constexpr double amplitude = 90.0;  // of 127
constexpr int decay_values = 16384;
constexpr double decay_end_gain = 0.063;  // -24 dB at its end
constexpr int lead_in_values = 512;
constexpr int zero_loop_values = 2048;
constexpr int short_values = 512;
constexpr uint8_t volume_half = 32;
constexpr int channels_protracker = 4;
constexpr uint8_t E = mod_fx_extended;

ProbeCell cell(uint8_t row, uint8_t note, uint8_t sample, uint8_t effect = 0, uint8_t param = 0) {
  return ProbeCell{0, row, 0, note, sample, 0, effect, param};
}
ProbeCell cell_on(uint8_t pattern, uint8_t row, uint8_t channel, uint8_t note, uint8_t sample,
                  uint8_t effect = 0, uint8_t param = 0) {
  return ProbeCell{pattern, row, channel, note, sample, 0, effect, param};
}
ProbeCell fx(uint8_t row, uint8_t effect, uint8_t param) {
  return ProbeCell{0, row, 0, 0, 0, 0, effect, param};
}
uint8_t ex(ModExtended command, uint8_t value) {
  return mod_extended_param(command, value);
}

ProbeFixture mod_fixture(const char* name, std::vector<ProbeCell> cells, uint16_t rows = 16) {
  ProbeFixture f;
  f.name = name;
  f.cells = std::move(cells);
  f.rows = rows;
  f.mod = true;
  f.channels = channels_protracker;
  return f;
}

std::vector<int8_t> sine_values(int values, int period, double gain_start, double gain_end) {
  std::vector<int8_t> out;
  for (int i = 0; i < values; ++i) {
    const double gain = gain_start + (gain_end - gain_start) * i / values;
    const double phase = 2.0 * std::numbers::pi * (i % period) / period;
    out.push_back(static_cast<int8_t>(std::lround(amplitude * gain * std::sin(phase))));
  }
  return out;
}

ModSample looped(std::vector<int8_t> values, uint16_t loop_start_words, uint16_t loop_words) {
  ModSample sample;
  sample.values = std::move(values);
  sample.loop_start_words = loop_start_words;
  sample.loop_length_words = loop_words;
  return sample;
}

std::vector<ModSample> mod_samples() {
  std::vector<ModSample> set;
  constexpr uint16_t cycle_words = cycle / 2;
  set.push_back(looped(sine_values(cycle, cycle, 1.0, 1.0), 0, cycle_words));
  set.push_back(looped(sine_values(decay_values, cycle, 1.0, decay_end_gain), 0, 1));
  std::vector<int8_t> square;
  for (int i = 0; i < cycle; ++i) square.push_back(i < cycle / 2 ? 60 : -60);
  set.push_back(looped(square, 0, cycle_words));
  std::vector<int8_t> mid = sine_values(lead_in_values, cycle, 0.25, 0.25);
  const std::vector<int8_t> loud = sine_values(cycle, cycle, 1.0, 1.0);
  mid.insert(mid.end(), loud.begin(), loud.end());
  set.push_back(looped(mid, lead_in_values / 2, cycle_words));
  std::vector<int8_t> zero = sine_values(cycle, cycle, 1.0, 1.0);
  const std::vector<int8_t> quiet = sine_values(zero_loop_values - cycle, cycle, 0.25, 0.25);
  zero.insert(zero.end(), quiet.begin(), quiet.end());
  set.push_back(looped(zero, 0, cycle_words));
  set.push_back(looped(sine_values(short_values, cycle, 1.0, 1.0), 0, 1));
  set.push_back(ModSample{});  // no data
  ModSample half = looped(sine_values(cycle, cycle, 1.0, 1.0), 0, cycle_words);
  half.volume = volume_half;
  set.push_back(half);
  for (int f = -finetunes / 2; f < finetunes / 2; ++f) {
    ModSample tuned = looped(sine_values(short_cycle, short_cycle, 1.0, 1.0), 0, short_cycle / 2);
    tuned.finetune = static_cast<uint8_t>(f & 0x0F);
    set.push_back(tuned);
  }
  return set;
}

// The sample of finetune f (-8..7).
uint8_t sm_finetune(int f) {
  return static_cast<uint8_t>(sm_finetune_first + f + finetunes / 2);
}

void effect_cases(std::vector<ProbeFixture>* t) {
  t->push_back(mod_fixture("MOD 0 arpeggio",
                           {cell(0, c2, sm_sine, mod_fx_arpeggio, 0x47), fx(1, 0, 0x47),
                            fx(2, 0, 0x3C), fx(3, 0, 0x0C), fx(5, 0, 0xC0)},
                           8));
  // Past B-3 ProTracker reads the row's trailing 0 (silence), then the next finetune's row.
  t->push_back(mod_fixture("MOD 0 arpeggio past B-3",
                           {cell(0, a3, sm_sine, 0, 0x12), fx(1, 0, 0x12), fx(2, 0, 0x34),
                            fx(3, 0, 0x56), cell(5, as3, sm_sine, 0, 0x8F)},
                           8));
  t->push_back(mod_fixture("MOD 1 portamento up, held at B-3",
                           {cell(0, c3, sm_sine, mod_fx_porta_up, 0x08), fx(1, 1, 0x10),
                            fx(2, 1, 0x20), fx(3, 1, 0x40), fx(4, 1, 0x00), fx(5, 1, 0x40)},
                           8));
  t->push_back(mod_fixture("MOD 2 portamento down, held at C-1",
                           {cell(0, c2, sm_sine, mod_fx_porta_down, 0x08), fx(1, 2, 0x20),
                            fx(2, 2, 0x40), fx(3, 2, 0x80), fx(5, 2, 0xFF)},
                           8));
  t->push_back(
      mod_fixture("MOD 3 tone portamento, 300 keeps the speed",
                  {cell(0, c2, sm_sine), cell(2, g2, 0, mod_fx_tone_porta, 0x04), fx(3, 3, 0),
                   fx(4, 3, 0), cell(6, c2, 0, 3, 0x10), fx(7, 3, 0), cell(9, c3, 0, 3, 0xFF)},
                  12));
  // The target survives a plain note and is cleared once reached: a later 300 slides to an
  // unreached target, not back to a reached one.
  t->push_back(mod_fixture("MOD 3 target kept by a note, cleared when reached",
                           {cell(0, c2, sm_sine), cell(1, g2, 0, 3, 0x02), cell(2, e2, sm_sine),
                            fx(3, 3, 0), fx(4, 3, 0), cell(6, c2, sm_sine), cell(7, e2, 0, 3, 0x40),
                            fx(8, 1, 0x08), fx(9, 3, 0), fx(10, 3, 0)},
                           12));
  t->push_back(mod_fixture("MOD 4 vibrato, nibbles kept",
                           {cell(0, c2, sm_sine, mod_fx_vibrato, 0x48), fx(1, 4, 0x00),
                            fx(2, 4, 0x80), fx(3, 4, 0x0F), fx(4, 4, 0x11), fx(5, 4, 0x00)},
                           8));
  t->push_back(mod_fixture("MOD 5 tone portamento and volume slide",
                           {cell(0, c2, sm_sine), cell(1, g2, 0, 3, 0x03), fx(2, 5, 0x04),
                            fx(3, 5, 0x20), fx(4, 5, 0x0F)},
                           8));
  t->push_back(mod_fixture(
      "MOD 6 vibrato and volume slide",
      {cell(0, c2, sm_sine, 4, 0x46), fx(1, 6, 0x04), fx(2, 6, 0x30), fx(3, 6, 0x0F)}, 8));
  t->push_back(mod_fixture("MOD 7 tremolo, nibbles kept",
                           {cell(0, c2, sm_sine, mod_fx_tremolo, 0x48), fx(1, 7, 0x00),
                            fx(2, 7, 0x8C), fx(3, 7, 0x04), fx(5, 7, 0x00)},
                           8));
  t->push_back(mod_fixture("MOD 8 pan, 00 to FF",
                           {cell(0, c2, sm_sine, mod_fx_set_pan, 0x00), fx(1, 8, 0x40),
                            fx(2, 8, 0x80), fx(3, 8, 0xC0), fx(4, 8, 0xFF), fx(5, 8, 0xA4)},
                           8));
  // 0xA4 in such a file is "surround", which the reference reading plays with one side
  // inverted and the protracker rules as the centre: left out here.
  t->push_back(mod_fixture("MOD 8 pan in a file that pans to 80",
                           {cell(0, c2, sm_sine, 8, 0x00), fx(1, 8, 0x20), fx(2, 8, 0x40),
                            fx(3, 8, 0x60), fx(4, 8, 0x80), fx(5, 8, 0x10)},
                           8));
  // A file whose only pans are 880 pans by the byte (the centre), one whose only pans are
  // 800 in ProTracker's dialect does not pan at all (the channel keeps its side).
  ProbeFixture centre =
      mod_fixture("MOD 8 pan: 80 alone is the centre, in an 8CHN file",
                  {cell(0, c2, sm_sine, 8, 0x80), cell(4, c3, sm_sine, 8, 0x80)}, 8);
  centre.tag = "8CHN";
  centre.channels = 8;
  t->push_back(centre);
  t->push_back(mod_fixture("MOD 8 pan: 800 alone pans nothing in a ProTracker file",
                           {cell(0, c2, sm_sine, 8, 0x00), cell(4, c3, sm_sine, 8, 0x00)}, 8));
  // ProTracker applies 9xx before the trigger and again with the row's effects: the note
  // starts at the offset, the next note of no sample number twice as far in; a 9xx without a
  // note moves the start too; an offset past the end plays one word, then nothing.
  t->push_back(mod_fixture(
      "MOD 9 sample offset twice, without a note, past the end",
      {cell(0, c2, sm_decay, mod_fx_sample_offset, 0x10), cell(2, c2, 0),
       cell(4, c2, sm_decay, 9, 0x20), fx(6, 9, 0x08), cell(7, c2, 0), cell(9, c2, sm_decay, 9, 0),
       cell(11, c2, sm_decay, 9, 0x41), cell(13, c2, sm_decay)},
      16));
  t->push_back(mod_fixture("MOD A volume slide, up wins",
                           {cell(0, c2, sm_half, mod_fx_volume_slide, 0x02), fx(1, 0xA, 0x40),
                            fx(2, 0xA, 0x0F), fx(3, 0xA, 0x48), fx(4, 0xA, 0x00), fx(5, 0xA, 0x05)},
                           8));
  t->push_back(mod_fixture("MOD C set volume, above 64",
                           {cell(0, c2, sm_sine, mod_fx_set_volume, 0x20), fx(2, 0xC, 0x50),
                            fx(3, 0xC, 0x08), fx(4, 0xC, 0x00), fx(5, 0xC, 0x40)},
                           8));
  t->push_back(mod_fixture("MOD F speed and tempo",
                           {cell(0, c2, sm_sine, mod_fx_speed_tempo, 0x03), fx(2, 0xF, 0x80),
                            fx(4, 0xF, 0x02), fx(6, 0xF, 0x20), fx(7, 0xF, 0x06), fx(8, 0xF, 0xFF)},
                           12));
  // At speed 1 a tempo set on a row is heard from the next.
  t->push_back(mod_fixture("MOD F tempo heard from the next tick",
                           {cell(0, c2, sm_sine, 0xF, 0x01), fx(2, 0xF, 0x40), fx(3, 0xF, 0x7D),
                            fx(5, 0xF, 0xC8), fx(8, 0xF, 0x20)},
                           16));
}

void position_cases(std::vector<ProbeFixture>* t) {
  ProbeFixture f;
  // Bxx clears a break row set to its left; a Dxx to its right picks the target's row.
  f = mod_fixture(
      "MOD B jump, D beside it",
      {cell(0, c2, sm_sine), cell_on(0, 2, 1, 0, 0, mod_fx_pattern_break, 0x05),
       cell_on(0, 2, 2, 0, 0, mod_fx_position_jump, 2), cell_on(2, 4, 0, g2, sm_sine),
       cell_on(2, 6, 1, 0, 0, mod_fx_position_jump, 1),
       cell_on(2, 6, 2, 0, 0, mod_fx_pattern_break, 0x03), cell_on(1, 5, 0, c3, sm_sine)},
      8);
  f.orders = {0, 1, 2};
  t->push_back(f);
  // Dxy is decimal, its digits unchecked: D1A goes to row 20; past 63 to row 0.
  f = mod_fixture("MOD D pattern break, decimal",
                  {cell(0, c2, sm_sine), cell_on(0, 1, 1, 0, 0, mod_fx_pattern_break, 0x12),
                   cell_on(1, 14, 0, g2, sm_sine), cell_on(1, 13, 1, 0, 0, 0xD, 0x1A),
                   cell_on(2, 22, 0, c3, sm_sine), cell_on(2, 23, 1, 0, 0, 0xD, 0x99)},
                  24);
  f.orders = {0, 1, 2, 0};
  t->push_back(f);
}

// E6x: a loop per channel, its row not reset by a new pattern; a break does not reset the
// count.
void pattern_loop_cases(std::vector<ProbeFixture>* t) {
  ProbeFixture f = mod_fixture(
      "MOD E6 pattern loop",
      {cell(0, c2, sm_sine, E, 0x60), cell(1, g2, sm_sine), cell(2, 0, 0, E, 0x62),
       cell(3, c3, sm_sine), cell_on(0, 4, 1, 0, 0, E, 0x60), cell_on(0, 5, 1, 0, 0, E, 0x61)},
      8);
  t->push_back(f);
}

void extended_cases(std::vector<ProbeFixture>* t) {
  // The Amiga's LED filter: no filter is emulated, in either player (its emulation off).
  t->push_back(mod_fixture(
      "MOD E0 filter",
      {cell(0, c2, sm_sine, E, ex(mod_ex_filter, 0)), fx(2, E, 0x01), fx(4, E, 0x00)}, 8));
  t->push_back(
      mod_fixture("MOD E1 E2 fine portamento",
                  {cell(0, c2, sm_sine, E, 0x14), fx(1, E, 0x1F), fx(2, E, 0x2F), fx(3, E, 0x28),
                   cell(4, b3, sm_sine, E, 0x1F), cell(5, c1, sm_sine, E, 0x2F)},
                  8));
  t->push_back(mod_fixture("MOD E3 glissando",
                           {cell(0, c2, sm_sine, E, 0x31), cell(1, g2, 0, 3, 0x03), fx(2, 3, 0),
                            fx(3, E, 0x30), cell(4, c2, 0, 3, 0x03), fx(5, 3, 0)},
                           8));
  t->push_back(mod_fixture("MOD E4 vibrato waveforms",
                           {cell(0, c2, sm_sine, E, 0x41), fx(1, 4, 0x48), fx(2, E, 0x42),
                            fx(3, 4, 0x48), fx(4, E, 0x40), fx(5, 4, 0x48), fx(6, E, 0x44),
                            cell(7, c2, sm_sine, 4, 0x48), cell(8, c2, sm_sine, 4, 0x48)},
                           10));
  // E5x sets the finetune with or without a note; a note takes the sample's back.
  t->push_back(mod_fixture("MOD E5 finetune",
                           {cell(0, c2, sm_sine, E, 0x57), cell(2, c2, 0), fx(3, E, 0x58),
                            cell(4, c2, 0), cell(6, c2, sm_sine), cell(7, c3, sm_sine, E, 0x5F)},
                           8));
  pattern_loop_cases(t);
  t->push_back(mod_fixture("MOD E7 tremolo waveforms",
                           {cell(0, c2, sm_sine, E, 0x71), fx(1, 7, 0x48), fx(2, E, 0x72),
                            fx(3, 7, 0x48), fx(4, E, 0x74), fx(5, 7, 0x48)},
                           8));
  t->push_back(mod_fixture("MOD E8 coarse pan",
                           {cell(0, c2, sm_sine, E, 0x80), fx(1, E, 0x84), fx(2, E, 0x88),
                            fx(3, E, 0x8C), fx(4, E, 0x8F)},
                           8));
  // E9x restarts the note on every tick it divides, but not on the first tick of a row
  // with a note; on a row without one, on the first tick too.
  t->push_back(mod_fixture("MOD E9 retrigger",
                           {cell(0, c2, sm_decay, E, 0x92), fx(1, E, 0x93), fx(2, E, 0x91),
                            cell(3, c2, sm_decay, E, 0x94)},
                           8));
  t->push_back(mod_fixture("MOD EA EB fine volume",
                           {cell(0, c2, sm_half, E, 0xA4), fx(1, E, 0xAF), fx(2, E, 0xB8),
                            fx(3, E, 0xBF), fx(4, E, 0xBF), fx(5, E, 0xA8)},
                           8));
  t->push_back(mod_fixture("MOD EC note cut",
                           {cell(0, c2, sm_sine, E, 0xC3), cell(2, c2, sm_sine, E, 0xC0),
                            cell(4, c2, sm_sine, E, 0xC9), cell(6, c3, sm_sine)},
                           8));
  // EDx starts the note on tick x; past the row's ticks the note never starts there, and
  // the next row's first tick moves the playing sound to its pitch.
  t->push_back(mod_fixture("MOD ED note delay, and past the row",
                           {cell(0, c2, sm_sine, E, 0xD2), cell(2, g2, sm_square, E, 0xD4),
                            cell(4, c3, sm_sine, E, 0xD9), fx(5, 0, 0), cell(7, c2, sm_sine)},
                           8));
  // EEx repeats the row; its repeats run the first tick's work again (E1x, EAx).
  t->push_back(mod_fixture("MOD EE pattern delay repeats fine slides",
                           {cell(0, c2, sm_half, E, 0xE2), cell_on(0, 0, 1, 0, 0, E, 0xA4),
                            fx(2, E, 0x14), cell_on(0, 2, 1, 0, 0, E, 0xE3), cell(4, c2, 0)},
                           8));
}

void sample_cases(std::vector<ProbeFixture>* t) {
  // A lone sample number: its volume at once, its data when the playing loop ends.
  t->push_back(mod_fixture(
      "MOD sample swap at the loop's end",
      {cell(0, c2, sm_sine), cell(2, 0, sm_square), cell(4, 0, sm_half), cell(6, c2, 0)}, 8));
  t->push_back(mod_fixture("MOD swap to a one-shot, to an empty slot",
                           {cell(0, c2, sm_sine), cell(2, 0, sm_short), cell(4, c2, sm_sine),
                            cell(6, 0, sm_empty), cell(8, 0, sm_sine), cell(10, c2, 0)},
                           12));
  t->push_back(mod_fixture("MOD swap after a one-shot ended",
                           {cell(0, c3, sm_short), cell(4, 0, sm_sine), cell(6, 0, sm_square)}, 8));
  // Cxx after a lone sample number holds for the next note of no sample number.
  t->push_back(mod_fixture("MOD lone sample number and volume",
                           {cell(0, c2, sm_sine), cell(2, 0, sm_sine, 0xC, 0x10), cell(3, c2, 0),
                            cell(5, 0, sm_half), cell(6, c3, 0)},
                           8));
  // A swap into an empty slot leaves the channel on it: a sample number with data then
  // starts that sample from its start at once (no note, or tone portamento's), at the
  // channel's period; also after a note of an empty sample.  (The sample's quiet lead-in
  // shows the start: taking up its loop at once would sound loud.)
  t->push_back(mod_fixture("MOD a sample number after an empty sample starts it",
                           {cell(0, c2, sm_sine), cell(2, 0, sm_empty), cell(4, 0, sm_mid_loop),
                            cell(6, c3, sm_empty), cell(8, 0, sm_mid_loop), cell(10, c2, sm_empty),
                            cell(12, c3, sm_mid_loop, mod_fx_tone_porta, 4)},
                           16));
  // The volume ramps: a start from silence, Cxx down and up, a note over a note and
  // a cut each move within about a millisecond; a lone sample number's volume glides over
  // its tick.
  ProbeFixture ramps = mod_fixture(
      "MOD volume ramps: starts, sets, a note over a note, a cut, a sample's volume",
      {cell(0, c2, sm_sine), fx(2, mod_fx_set_volume, 0x10), fx(4, mod_fx_set_volume, 0x40),
       cell(6, c3, sm_sine), fx(8, mod_fx_set_volume, 0), cell(10, c2, sm_half),
       cell(12, 0, sm_sine), fx(14, E, ex(mod_ex_note_cut, 0))},
      16);
  ramps.ramps = true;
  t->push_back(ramps);
  t->push_back(mod_fixture("MOD loop from the middle",
                           {cell(0, c2, sm_mid_loop), cell(4, g2, sm_mid_loop, 9, 0x01)}, 8));
  // A loop from 0 shorter than the sample loops at once (ProTracker plays the whole sample
  // once first; the reference reading does not).
  t->push_back(mod_fixture("MOD loop from 0 shorter than the sample",
                           {cell(0, c3, sm_zero_loop), cell(4, c2, sm_zero_loop, 9, 0x01)}, 8));
  ProbeFixture tunes = mod_fixture("MOD finetunes -8 to +7", {}, 32);
  for (int f = -finetunes / 2; f < finetunes / 2; ++f) {
    const uint8_t row = static_cast<uint8_t>(2 * (f + finetunes / 2));
    tunes.cells.push_back(cell(row, c2, sm_finetune(f)));
    tunes.cells.push_back(cell(static_cast<uint8_t>(row + 1), b3, sm_finetune(f)));
  }
  tunes.cents_max = 1.0;
  t->push_back(tunes);
  t->push_back(mod_fixture("MOD notes beyond ProTracker's octaves",
                           {cell(0, c0, sm_sine), cell(2, c0 + 7, sm_sine), cell(4, c4, sm_sine),
                            cell(6, c4 + 5, sm_finetune(3))},
                           8));
}

}  // namespace

void probe_mod_cases(std::vector<ProbeFixture>* table) {
  table->push_back(mod_fixture("MOD calibration: a plain note", {cell(0, c2, sm_sine)}, 8));
  effect_cases(table);
  position_cases(table);
  extended_cases(table);
  sample_cases(table);
  // The PC trackers' reading of an 8CHN file: one offset, a new sample only with a note, a
  // tempo heard at once, eight channels' gain.
  // One voice at a time: the offset once (the next note starts at 0), a lone sample number
  // heard only with the next note, then a tempo on channel 5 heard at once and a pan on 6.
  ProbeFixture pc = mod_fixture(
      "8CHN the PC trackers' reading",
      {cell(0, c2, sm_decay, 9, 0x10), cell(2, c2, 0), cell(3, 0, sm_square), cell(5, c2, 0),
       fx(7, mod_fx_set_volume, 0), cell_on(0, 8, 5, c3, sm_sine, 0xF, 0x90),
       cell_on(0, 10, 5, 0, 0, mod_fx_set_volume, 0), cell_on(0, 11, 6, g2, sm_sine, 8, 0x30)},
      14);
  pc.tag = "8CHN";
  pc.channels = 8;
  table->push_back(pc);
}

std::string probe_mod_writer(const ProbeFixture& fixture) {
  return std::string(fixture.tag) == "M.K." ? probe_mod_writer_protracker : probe_mod_writer_pc;
}

std::vector<uint8_t> probe_build_mod(const ProbeFixture& fixture) {
  ModModule module;
  module.title = "probe";
  module.tag = fixture.tag;
  module.orders = fixture.orders;
  const int patterns = *std::max_element(fixture.orders.begin(), fixture.orders.end()) + 1;
  for (int p = 0; p < patterns; ++p) module.patterns.push_back(mod_pattern_make(fixture.channels));
  const int last_channel = fixture.channels - 1;
  if (fixture.speed != 6) {
    mod_cell(&module.patterns[0], 0, last_channel) =
        ModCell{0, 0, mod_fx_speed_tempo, static_cast<uint8_t>(fixture.speed)};
  }
  // The end: a jump back to order 0 on the last row of the last order's pattern, a break to
  // the next order on the last row of the others.
  if (fixture.rows < mod_writer_rows) {
    for (size_t i = 0; i < fixture.orders.size(); ++i) {
      const bool last = i + 1 == fixture.orders.size();
      mod_cell(&module.patterns[fixture.orders[i]], fixture.rows - 1, last_channel) = ModCell{
          0, 0, static_cast<uint8_t>(last ? mod_fx_position_jump : mod_fx_pattern_break), 0};
    }
  }
  for (const ProbeCell& c : fixture.cells) {
    // ProTracker writes 0x7F after the song length; a file of notes beyond its octaves with
    // that byte is Scream Tracker 3's, read by that tracker's rules.
    if (c.note != 0 && (c.note < amiga_first_note || c.note >= amiga_first_note + amiga_notes)) {
      module.restart = 0;
    }
    const uint16_t period = c.note != 0 ? static_cast<uint16_t>(amiga_note_period(c.note)) : 0;
    mod_cell(&module.patterns[c.pattern], c.row, c.channel) =
        ModCell{period, c.instrument, c.effect, c.param};
  }
  module.samples = mod_samples();
  return mod_write(&module);
}
