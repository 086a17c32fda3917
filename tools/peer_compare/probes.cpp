// The behaviour probe fixtures (the table of cases), their module images and the per-tick
// measures of probes.h.  No process-wide values; the table is built once on first use
// (single-threaded callers).
#include "tools/peer_compare/probes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <numbers>
#include <string>

#include "music/xm_effects.h"
#include "tools/peer_compare/mod_probes.h"
#include "tools/xm_writer.h"

namespace {

// The format's effect numbers and volume-column bytes (music/xm_effects.h names them),
// under the probe table's short names; a volume-column byte takes its amount added.
constexpr uint8_t fx_arpeggio = xm_fx_arpeggio;
constexpr uint8_t fx_porta_up = xm_fx_porta_up;
constexpr uint8_t fx_porta_down = xm_fx_porta_down;
constexpr uint8_t fx_tone_porta = xm_fx_tone_porta;
constexpr uint8_t fx_vibrato = xm_fx_vibrato;
constexpr uint8_t fx_tone_porta_slide = xm_fx_tone_porta_slide;
constexpr uint8_t fx_vibrato_slide = xm_fx_vibrato_slide;
constexpr uint8_t fx_tremolo = xm_fx_tremolo;
constexpr uint8_t fx_pan = xm_fx_set_pan;
constexpr uint8_t fx_offset = xm_fx_sample_offset;
constexpr uint8_t fx_volume_slide = xm_fx_volume_slide;
constexpr uint8_t fx_jump = xm_fx_position_jump;
constexpr uint8_t fx_volume = xm_fx_set_volume;
constexpr uint8_t fx_break = xm_fx_pattern_break;
constexpr uint8_t fx_extended = xm_fx_extended;  // E1x..EEx: the parameter's high digit chooses
constexpr uint8_t fx_speed = xm_fx_speed_tempo;
constexpr uint8_t fx_global_volume = xm_fx_global_volume;          // G
constexpr uint8_t fx_global_slide = xm_fx_global_volume_slide;     // H
constexpr uint8_t fx_key_off = xm_fx_key_off;                      // K
constexpr uint8_t fx_envelope_position = xm_fx_envelope_position;  // L
constexpr uint8_t fx_pan_slide = xm_fx_pan_slide;                  // P
constexpr uint8_t fx_multi_retrigger = xm_fx_multi_retrigger;      // R
constexpr uint8_t fx_tremor = xm_fx_tremor;                        // T
constexpr uint8_t fx_extra_fine_porta = xm_fx_extra_fine_porta;    // X1x, X2x

constexpr uint8_t vc_volume = xm_vc_volume_first;                       // + 0..64
constexpr uint8_t vc_slide_down = xm_column_byte(xm_vc_slide_down, 0);  // + speed
constexpr uint8_t vc_slide_up = xm_column_byte(xm_vc_slide_up, 0);
constexpr uint8_t vc_fine_down = xm_column_byte(xm_vc_fine_down, 0);
constexpr uint8_t vc_fine_up = xm_column_byte(xm_vc_fine_up, 0);
constexpr uint8_t vc_vibrato_speed = xm_column_byte(xm_vc_vibrato_speed, 0);
constexpr uint8_t vc_vibrato = xm_column_byte(xm_vc_vibrato, 0);  // + depth
constexpr uint8_t vc_pan = xm_column_byte(xm_vc_set_pan, 0);      // + pan / 16
constexpr uint8_t vc_pan_left = xm_column_byte(xm_vc_pan_left, 0);
constexpr uint8_t vc_pan_right = xm_column_byte(xm_vc_pan_right, 0);
constexpr uint8_t vc_tone_porta = xm_column_byte(xm_vc_tone_porta, 0);  // + speed / 16

constexpr uint8_t key_off = xm_note_key_off;
// Notes count semitones from 1, twelve to an octave, with 0 for no note: C of octave n is 12 * n +
// 1, so c3 is 37.
constexpr uint8_t c3 = 37;
constexpr uint8_t c4 = 49;
constexpr uint8_t e4 = 53;
constexpr uint8_t c5 = 61;
constexpr uint8_t c6 = 73;
constexpr uint8_t b7 = 96;  // the highest note of the file

// The instruments every fixture carries, by number.
constexpr uint8_t in_sine = 1;            // a looping sine
constexpr uint8_t in_decay = 2;           // a sine falling by 24 dB over 16384 values, no loop
constexpr uint8_t in_env_sustain = 3;     // volume envelope with a sustain point, fadeout
constexpr uint8_t in_env_loop = 4;        // volume envelope with a loop, fadeout
constexpr uint8_t in_fadeout_only = 5;    // no volume envelope, a fadeout
constexpr uint8_t in_pan_env = 6;         // panning envelope
constexpr uint8_t in_autovib_sine = 7;    // auto-vibrato, sine with sweep
constexpr uint8_t in_autovib_square = 8;  // auto-vibrato, square, no sweep
constexpr uint8_t in_keymap = 9;          // two samples, the upper one above B-4
constexpr uint8_t in_high = 10;           // relative note +24: its top notes lie past B-9
constexpr uint8_t in_finetuned = 11;      // finetune -64 and its own pan
constexpr uint8_t in_autovib_ramp = 12;   // auto-vibrato, ramp down, fast
constexpr uint8_t in_finetune_odd = 13;   // finetune -1: between two of FastTracker 2's steps
constexpr uint8_t in_fade_at_once = 14;   // no volume envelope, the longest fadeout step (32767)
// 32 instruments of one sample each, finetune -128, -120, ... 120: every step of
// FastTracker 2's (the file's finetune in eighths of its 1/128 semitone), of which E5x sets
// every other one; a sine of 8 values a cycle, so that the lowest notes still cross zero
// often in a tick.
constexpr uint8_t in_finetune_first = 15;
constexpr int finetune_steps = 32;
constexpr int finetune_step_units = 8;
constexpr uint8_t in_high_tuned = in_finetune_first + finetune_steps;  // relative +12, finetune +64
constexpr uint8_t in_fade_past = in_high_tuned + 1;  // no volume envelope, fadeout 0x8000
constexpr uint8_t in_env_slow_fade = in_fade_past + 1;  // in_env_sustain's envelope, fadeout 0x100
// A square wave of 32-value cycles over a loop of 64 cycles, for slides far past hearing: at
// the highest pitches it steps a few cycles a frame but never over the whole loop, which would
// stop the sound (the probe after case 11's shows that), and where it all but stands still
// its level does not hang on where in the cycle it stands (libopenmpt keeps frequencies in
// 1/16 Hz, truncated, ours exactly: the place drifts apart a little).
constexpr uint8_t in_long_loop = in_env_slow_fade + 1;
constexpr int long_loop_cycles = 64;

constexpr uint8_t tracker_version = 0x04;
constexpr uint16_t ft2_version = 0x0104;
static_assert((ft2_version & 0xFF) == tracker_version);

constexpr int sine_cycle = 32;  // values per cycle of every sine sample
constexpr int short_cycle = 8;  // values per cycle of the finetune instruments' sine
constexpr double sine_amplitude = 12000.0;
constexpr int decay_values = 16384;       // 64 offset steps of 256 values
constexpr double decay_end_gain = 0.063;  // -24 dB at its end
constexpr double full_scale = 32768.0;
constexpr double db_floor = 1e-12;

// A tick's measured stretch starts this far in: past libopenmpt's and our 128-frame
// volume ramps, and past the hand-over of a retriggered note.
constexpr int measure_skip_divisor = 4;
// Three rising crossings bound two whole periods, the least from which a pitch is taken. The same
// number serves as the shortest stretch, in frames, that is measured at all.
constexpr int crossings_min = 3;

// Places a cell on channel 0 of pattern 0. A zero note or instrument leaves that column empty,
// which is how the table writes a note without an instrument or an instrument without a note.
ProbeCell cell(uint8_t row, uint8_t note, uint8_t instrument, uint8_t volume = 0,
               uint8_t effect = 0, uint8_t param = 0) {
  return ProbeCell{0, row, 0, note, instrument, volume, effect, param};
}
// The same on channel 1, or in another pattern.
ProbeCell cell_on(uint8_t pattern, uint8_t row, uint8_t channel, uint8_t note, uint8_t instrument,
                  uint8_t volume = 0, uint8_t effect = 0, uint8_t param = 0) {
  return ProbeCell{pattern, row, channel, note, instrument, volume, effect, param};
}
// An effect with no note, instrument or volume beside it, so that it acts on whatever is already
// sounding; a zero parameter asks the player for its remembered one.
ProbeCell fx(uint8_t row, uint8_t effect, uint8_t param) {
  return ProbeCell{0, row, 0, 0, 0, 0, effect, param};
}
ProbeCell vc(uint8_t row, uint8_t volume) {
  return ProbeCell{0, row, 0, 0, 0, volume, 0, 0};
}

// What the ft2 rules are to change, named on the probes that wait for it.
constexpr double amiga_finetune_cents_max = 1.0;

// Case 10's reference.  FastTracker 2 reads a tick's channels from left to right and works
// out each channel's volume as it goes, with the song's global volume as it stands then: a
// G or H on a channel reaches the channels to its left one tick late.  libopenmpt applies the
// global volume to the whole mix at once, so each channel's render alone (the others keeping
// only their global volume commands) is scaled, tick by tick, by the global volume it should
// have heard over the one libopenmpt gave it, and the channels are mixed.
std::vector<int16_t> probe_reference_global_order(const ProbeFixture& fixture,
                                                  const std::vector<PeerTick>& ticks,
                                                  int64_t frames, std::string* message) {
  constexpr int32_t global_full = 64;
  auto is_global = [](uint8_t effect) {
    return effect == fx_global_volume || effect == fx_global_slide;
  };
  const size_t channels = fixture.channels;
  std::vector<std::vector<int16_t>> solos;
  for (size_t c = 0; c < channels; ++c) {
    ProbeFixture solo = fixture;
    solo.cells.clear();
    for (const ProbeCell& cell : fixture.cells) {
      if (cell.channel == c) {
        solo.cells.push_back(cell);
      } else if (is_global(cell.effect)) {
        solo.cells.push_back(ProbeCell{cell.pattern, cell.row, cell.channel, 0, 0, 0, cell.effect,
                                       cell.param});
      }
    }
    const PeerRender render = peer_render_openmpt(probe_build(solo), frames, frames);
    if (!render.ok) {
      *message = render.message;
      return {};
    }
    solos.push_back(render.audio);
  }
  // The global volume, walked tick by tick in channel order: seen[c] is what channel c
  // hears on the tick, `global` what libopenmpt plays the whole tick with.
  int32_t global = global_full;
  std::vector<uint8_t> slide_memory(channels, 0);
  std::vector<int32_t> reference(static_cast<size_t>(frames) * 2, 0);
  for (const PeerTick& tick : ticks) {
    std::vector<int32_t> seen(channels, global);
    for (size_t c = 0; c < channels; ++c) {
      for (const ProbeCell& cell : fixture.cells) {
        if (cell.channel != c || cell.row != tick.row || cell.pattern != fixture.orders[tick.order])
          continue;
        if (cell.effect == fx_global_volume && tick.tick == 0) {
          global = std::min<int32_t>(cell.param, global_full);
        } else if (cell.effect == fx_global_slide && tick.tick != 0) {
          if (cell.param != 0) slide_memory[c] = cell.param;
          const int32_t up = slide_memory[c] >> 4;
          global = std::clamp(up != 0 ? global + up : global - (slide_memory[c] & 0x0F), 0,
                              global_full);
        }
      }
      seen[c] = global;
    }
    const int64_t end = std::min<int64_t>(tick.frame + tick.frames, frames);
    for (size_t c = 0; c < channels; ++c) {
      const double scale = global > 0 ? static_cast<double>(seen[c]) / global : 1.0;
      const std::vector<int16_t>& solo = solos[c];
      for (int64_t f = tick.frame; f < end; ++f) {
        for (size_t side = 0; side < 2; ++side) {
          const size_t at = static_cast<size_t>(f) * 2 + side;
          if (at < solo.size()) {
            reference[at] += static_cast<int32_t>(std::lround(solo[at] * scale));
          }
        }
      }
    }
  }
  std::vector<int16_t> mixed(reference.size());
  for (size_t i = 0; i < reference.size(); ++i) {
    mixed[i] = static_cast<int16_t>(std::clamp(reference[i], -32768, 32767));
  }
  return mixed;
}

// FastTracker 2's own behaviours, each as a described case shows it (the numbers are the
// cases' in the FastTracker 2 fidelity notes), and the pan law and volume ramps its mixer has.
void probe_fidelity_cases(std::vector<ProbeFixture>* t) {
  const uint8_t E = fx_extended;
  ProbeFixture f;

  f = {"pan law: pans 00, 40, 80, C0, FF",
       {cell(0, c5, in_sine, 0, fx_pan, 0x00), fx(2, fx_pan, 0x40), fx(4, fx_pan, 0x80),
        fx(6, fx_pan, 0xC0), fx(8, fx_pan, 0xFF)},
       {0},
       10};
  t->push_back(f);

  // A start from silence, volume sets down and up, a cut, a new note over a sounding one,
  // a pan set and a key-off without a volume envelope: each ramps over the first quarter.
  f = {"volume ramps: starts, sets, cuts, a note over a note",
       {cell(0, c5, in_sine), fx(2, fx_volume, 0x20), fx(4, fx_volume, 0x40), fx(6, fx_volume, 0),
        cell(8, c5, in_sine), cell(10, c4, in_sine), fx(12, fx_pan, 0x00), cell(14, key_off, 0)}};
  f.ramps = true;
  t->push_back(f);

  // A key-off with an instrument number takes the instrument's volume back but glides to
  // it over the tick, as the fadeout and the envelope do, where an instrument alone is heard
  // at once.
  f = {"volume ramps: a key-off with an instrument glides",
       {cell(0, c5, in_env_sustain, 0, fx_volume, 0x20), cell(2, key_off, in_env_sustain),
        cell(4, c5, in_env_sustain, 0, fx_volume, 0x20), cell(6, 0, in_env_sustain)},
       {0},
       8};
  f.ramps = true;
  t->push_back(f);

  // A global volume set down and up and a slide: the whole mix follows within about a
  // millisecond in libopenmpt's reading, where the ft2 rules glide over the tick.
  f = {"volume ramps: global volume steps",
       {cell(0, c5, in_sine), fx(2, fx_global_volume, 0x10), fx(4, fx_global_volume, 0x40),
        fx(6, fx_global_slide, 0x0F)},
       {0},
       8};
  f.ramps = true;
  t->push_back(f);

  // 1: the arpeggio's notes stop at the highest note with finetune 0, whatever the sample's
  // finetune; the base note does not (relative note +12 and finetune +64 lift them).
  f = {"case 1 arpeggio clamp", {}, {0}, 36, 5};
  f.cells = {cell(0, 75, in_high_tuned, 0, fx_arpeggio, 0x33), fx(1, fx_arpeggio, 0xFF),
             cell(4, c5, in_high_tuned, 0, fx_arpeggio, 0xFF),
             cell(20, c6, in_high_tuned, 0, fx_arpeggio, 0xFF)};
  for (uint8_t step = 1; step < 15; ++step) {
    const uint8_t param = static_cast<uint8_t>((15 - step) * 0x11);
    f.cells.push_back(fx(static_cast<uint8_t>(4 + step), fx_arpeggio, param));
    f.cells.push_back(fx(static_cast<uint8_t>(20 + step), fx_arpeggio, param));
  }
  t->push_back(f);
  // The same notes by the Amiga table: the arpeggio stops at the same note 96, untuned.
  f.name = "case 1 arpeggio clamp, Amiga table";
  f.amiga = true;
  t->push_back(f);
  // At the edge the finetune's step counts: note 96 with finetune -64 lies below the end of
  // the arpeggio's table and plays as it is; with +64 it lies past it and plays untuned.
  f = {"case 1 arpeggio clamp at note 96, finetunes -64 and +64",
       {cell(0, 92, in_finetuned, vc_volume + 64, fx_arpeggio, 0x55), fx(1, fx_arpeggio, 0x45),
        cell(2, 80, in_high_tuned, 0, fx_arpeggio, 0x55), fx(3, fx_arpeggio, 0x45)},
       {0},
       4,
       5};
  t->push_back(f);

  // 2: E90 restarts the note once, on the row's first tick, with or without a note; the
  // repeats of a row delayed by EEF do not restart it again.
  f = {"case 2 E90 restarts once",
       {cell(0, c5, in_decay), fx(1, E, 0x90), fx(2, E, 0x91), fx(3, E, 0x92), fx(4, E, 0x90),
        fx(5, E, 0x91), fx(6, E, 0x92), fx(8, E, 0x90), cell_on(0, 8, 1, 0, 0, 0, E, 0xEF),
        fx(10, E, 0x90)}};
  t->push_back(f);

  // 3: a key-off at tick 1, an instrument alone with another, then a tone portamento to a
  // new note without an instrument: the key stays released, the fadeout runs on.
  f = {"case 3 key-off, then tone portamento",
       {cell(0, c5, in_env_slow_fade, 0, fx_key_off, 1), cell(1, 0, in_env_slow_fade, 0, fx_key_off, 1),
        cell(4, 68, 0, 0, fx_tone_porta, 0x10), fx(5, fx_tone_porta, 0), fx(6, fx_tone_porta, 0),
        fx(7, fx_tone_porta, 0), fx(8, fx_tone_porta, 0)},
       {0},
       12};
  t->push_back(f);

  // 4: an instrument without a note, with the volume column's pan (CF: hard right), then a
  // note without an instrument: the note plays at the pan the column set.
  f = {"case 4 pan memory of an instrument without a note",
       {cell(0, c5, in_sine), cell(2, 0, in_sine, vc_pan + 0xF), cell(4, c4, 0), cell(6, c5, 0)},
       {0},
       8};
  t->push_back(f);

  // 5: several pattern delays on a row: the rightmost EEx alone counts, EE0 too; X with a
  // high digit other than 1 or 2 does nothing.
  f = {"case 5 pattern delays on one row, X6x",
       {cell(0, c5, in_sine), cell_on(0, 2, 0, 0, 0, 0, E, 0xE3), cell_on(0, 2, 1, 0, 0, 0, E, 0xE8),
        cell_on(0, 2, 2, 0, 0, 0, E, 0xE2), cell_on(0, 2, 3, 0, 0, 0, E, 0xE1), cell(3, c4, in_sine),
        cell_on(0, 4, 0, 0, 0, 0, E, 0xE2), cell_on(0, 4, 1, 0, 0, 0, E, 0xE0), cell(5, c6, in_sine),
        cell(6, 0, 0, 0, fx_extra_fine_porta, 0x63), cell(7, c5, in_sine)},
       {0},
       10};
  f.channels = 4;
  t->push_back(f);

  // 6: on a row repeated by a pattern delay only the very first tick is the row's first:
  // the extra-fine and fine slides and the column's fine volume act once per row.
  f = {"case 6 first-tick effects of a delayed row",
       {cell(0, c4, in_sine, vc_volume + 48), cell(1, 0, 0, 0, fx_extra_fine_porta, 0x1F),
        cell_on(0, 1, 1, 0, 0, 0, E, 0xE2), cell(3, 0, 0, 0, fx_extra_fine_porta, 0x2F),
        cell_on(0, 3, 1, 0, 0, 0, E, 0xE8), cell_on(0, 3, 2, 0, 0, 0, E, 0xE0),
        cell(5, 0, 0, 0, E, 0x1F), cell_on(0, 5, 2, 0, 0, 0, E, 0xE3),
        cell(7, 0, 0, vc_fine_down + 8, E, 0x2F), cell_on(0, 7, 3, 0, 0, 0, E, 0xE2),
        cell(9, 0, 0, 0, E, 0xA8), cell_on(0, 9, 1, 0, 0, 0, E, 0xEF),
        cell_on(0, 9, 2, 0, 0, 0, E, 0xE0)},
       {0},
       12};
  f.channels = 4;
  t->push_back(f);

  // 7: every pattern's header length reads 272: FastTracker 2 finds the cells after it.
  f = {"case 7 pattern header length 272",
       {cell(0, c5, in_sine), cell(2, c4, in_decay), cell(4, c6, in_sine, vc_volume + 32),
        cell(6, e4, in_sine, 0, fx_vibrato, 0x46)},
       {0},
       10};
  f.pattern_header_length = 272;
  t->push_back(f);

  // 8: with the Amiga table, each of FastTracker 2's 32 finetune steps (E5x's 16 among
  // them) on notes from C-1 to B-7 (among them the five table entries that differ from
  // ProTracker's, E and F at +1, B at +3 and +4, A at +4, and B-7 at the top step, which has
  // nothing above it), held to 1 cent; four patterns of 144 rows, long ticks, so that the
  // low notes cross zero often enough.
  constexpr uint16_t amiga_rows = 144;
  f = {"case 8 Amiga finetunes, 14 notes x 32 finetune steps",
       {},
       {0, 1, 2, 3},
       amiga_rows,
       2,
       60,
       true};
  const uint8_t amiga_notes[] = {13, 17, 25, 30, 37, 46, 49, 60, 61, 68, 73, 82, 85, 96};
  int at = 0;
  for (uint8_t note : amiga_notes) {
    for (int step = 0; step < finetune_steps; ++step, ++at) {
      f.cells.push_back(cell_on(static_cast<uint8_t>(at / amiga_rows),
                                static_cast<uint8_t>(at % amiga_rows), 0, note,
                                static_cast<uint8_t>(in_finetune_first + step)));
    }
  }
  f.cents_max = amiga_finetune_cents_max;
  t->push_back(f);

  // 9: a note at volume 0, a key-off with A F0 and A F0 after it, no volume envelope: the
  // slides raise the volume again while the fadeout runs.  With the fadeouts 0x400 (the
  // slides are heard), 0x7FFF as described (silent at once) and 0x8000 (silent at once: the
  // fadeout is a 16-bit step taken from 32768 each tick).
  f = {"case 9 key-off, then volume slides without an envelope", {}, {0}, 24};
  const uint8_t fadeouts[] = {in_fadeout_only, in_fade_at_once, in_fade_past};
  for (uint8_t i = 0; i < 3; ++i) {
    const uint8_t at = static_cast<uint8_t>(8 * i);
    f.cells.push_back(cell(at, c5, fadeouts[i], vc_volume + 0));
    f.cells.push_back(cell(static_cast<uint8_t>(at + 1), key_off, 0, 0, fx_volume_slide, 0xF0));
    f.cells.push_back(fx(static_cast<uint8_t>(at + 2), fx_volume_slide, 0xF0));
    f.cells.push_back(fx(static_cast<uint8_t>(at + 3), fx_volume_slide, 0xF0));
  }
  t->push_back(f);

  // 10: a global volume change on channel 1 reaches channel 0 (to its left) on the next
  // tick only; one on channel 0 reaches channel 1 at once.  Channel 0 plays hard left,
  // channel 1 hard right.
  f = {"case 10 global volume and channel order",
       {cell(0, c5, in_sine, vc_volume + 48, fx_pan, 0x00),
        cell_on(0, 0, 1, c5, in_sine, vc_volume + 48, fx_pan, 0xFF),
        cell_on(0, 2, 1, 0, 0, 0, fx_global_volume, 0x20),
        cell_on(0, 4, 1, 0, 0, 0, fx_global_volume, 0x40), cell(6, 0, 0, 0, fx_global_volume, 0x10),
        cell_on(0, 8, 1, 0, 0, 0, fx_global_slide, 0x80), cell_on(0, 10, 1, 0, 0, 0, fx_global_slide, 0x04)},
       {0},
       12};
  f.reference = probe_reference_global_order;
  f.reference_text =
      "libopenmpt's renders of each channel alone, the channels left of a global "
      "volume command at the global volume before it for that tick";
  t->push_back(f);

  // 11: slides down are not limited: the period wraps at 65536 (a high note comes back);
  // slides up stop at period 1.  With both tables.
  for (bool amiga_table : {false, true}) {
    f = {amiga_table ? "case 11 period limits, Amiga table" : "case 11 period limits, linear table",
         {cell(0, 13, in_long_loop, 0, fx_porta_down, 0xFF),
          cell(16, 85, in_long_loop, 0, fx_porta_up, 0xFF)},
         {0},
         24};
    for (uint8_t r = 1; r < 16; ++r) f.cells.push_back(fx(r, fx_porta_down, 0));
    for (uint8_t r = 17; r < 24; ++r) f.cells.push_back(fx(r, fx_porta_up, 0));
    f.amiga = amiga_table;
    t->push_back(f);
  }
  // A looped sound that would step over its whole loop in one frame stops until the next note:
  // a slide up to period 1 by the Amiga table on the 32-value sine, at volume 0 (so that the
  // stop itself leaves nothing to hear), the volume set again, a slide down, a new note.
  f = {"case 11 a sound stepping over its loop stops, Amiga table",
       {cell(0, c5, in_sine, vc_volume + 0, fx_porta_up, 0xFF), vc(2, vc_volume + 64),
        fx(4, fx_porta_down, 0x40), cell(6, c5, in_sine, vc_volume + 64)},
       {0},
       8};
  f.amiga = true;
  t->push_back(f);

  // 12: E93 on rows with each combination of note, instrument, key-off and volume column:
  // when tick 0 restarts the note (the envelope starts over) and when it does not.
  f = {
      "case 12 retrigger on tick 0",
      {cell(0, c5, in_env_sustain, 0, E, 0x93), fx(2, E, 0x93), cell(4, c5, 0, 0, E, 0x93),
       cell(6, 0, in_env_sustain, 0, E, 0x93), cell(8, 0, 0, vc_volume + 0x20, E, 0x93),
       cell(10, c5, in_env_sustain, vc_volume + 0x30, E, 0x93), cell(12, key_off, 0, 0, E, 0x93),
       cell(14, key_off, in_env_sustain, 0, E, 0x93), cell(16, c5, in_env_sustain, 0, E, 0x93),
       cell(18, 0, 0, vc_pan + 0x8, E, 0x93),
       cell(20, 0, in_env_sustain, vc_volume + 0x10, E, 0x93),
       cell(22, c5, 0, vc_volume + 0x40, E, 0x93), cell(24, key_off, 0, vc_volume + 0x20, E, 0x93)},
      {0},
      26};
  t->push_back(f);
}

// The variants' switches (ft2/ft2_variant.h), each on a probe of the table written as the
// file of a tracker that needs it: libopenmpt reads it as that tracker's, sonovar plays it by
// that tracker's variant.  The levels are measured against FastTracker 2's calibration note,
// so that each variant's loudness counts too.
void probe_variant_cases(std::vector<ProbeFixture>* t) {
  struct VariantCase {
    const char* probe;  // the name of the table's probe
    ProbeWriter writer;
    const char* name;   // the variant's probe
  };
  static constexpr VariantCase cases[] = {
      // pan_law: linear (ModPlug Tracker, rst's SoundTracker, OpenMPT's files storing the
      // mix levels "compatible", as a new song does), square root (MilkyTracker).
      {"pan law: pans 00, 40, 80, C0, FF", ProbeWriter::modplug,
       "ModPlug Tracker: the linear pan law, its loudness"},
      {"pan law: pans 00, 40, 80, C0, FF", ProbeWriter::generic,
       "rst's SoundTracker: the linear pan law"},
      {"pan law: pans 00, 40, 80, C0, FF", ProbeWriter::milkytracker,
       "MilkyTracker: the square-root pan law"},
      {"pan law: pans 00, 40, 80, C0, FF", ProbeWriter::openmpt,
       "OpenMPT, mix levels compatible: the linear pan law"},
      // ramps: the mixer's for every writer but FastTracker 2.
      {"volume ramps: starts, sets, cuts, a note over a note", ProbeWriter::milkytracker,
       "MilkyTracker: the mixer's ramps"},
      {"volume ramps: starts, sets, cuts, a note over a note", ProbeWriter::modplug,
       "ModPlug Tracker: the mixer's ramps"},
      // arpeggio, pan_slide_step, column_pan_slide_step: ModPlug Tracker's.
      {"0 arpeggio", ProbeWriter::modplug, "ModPlug Tracker: the arpeggio by the tick"},
      // shared_porta_memory: ModPlug Tracker's.
      {"1 and 2 memories apart", ProbeWriter::modplug,
       "ModPlug Tracker: 1 and 2 share their memory"},
      {"P panning slide", ProbeWriter::modplug, "ModPlug Tracker: pan slides of 4 steps"},
      {"volume column: panning and pan slides", ProbeWriter::modplug,
       "ModPlug Tracker: the volume column's pan slides of 4 steps"},
      // pattern_loop: ModPlug Tracker's loops one at a time.
      {"pattern loop inside a pattern delay", ProbeWriter::modplug,
       "ModPlug Tracker: a pattern loop inside a pattern delay"},
  };
  for (const VariantCase& c : cases) {
    const auto found = std::find_if(t->begin(), t->end(), [&](const ProbeFixture& f) {
      return std::strcmp(f.name, c.probe) == 0;
    });
    if (found == t->end()) {
      std::fprintf(stderr, "probes: no probe \"%s\" for the variant's \"%s\"\n", c.probe, c.name);
      std::abort();
    }
    ProbeFixture variant = *found;
    variant.name = c.name;
    variant.writer = c.writer;
    t->push_back(variant);
  }
}

std::vector<ProbeFixture> probe_table() {
  const uint8_t E = fx_extended;
  std::vector<ProbeFixture> t;
  t.push_back({"calibration: a plain note", {cell(0, c5, in_sine)}, {0}, 8});

  // Instruments: envelopes, fadeout, auto-vibrato, final volume and pan.
  t.push_back({"volume envelope, sustain, key-off, fadeout",
               {cell(0, c5, in_env_sustain), cell(12, key_off, 0)},
               {0},
               32});
  t.push_back({"volume envelope loop, key-off, fadeout",
               {cell(0, c5, in_env_loop), cell(16, key_off, 0)},
               {0},
               32});
  t.push_back(
      {"key-off without a volume envelope", {cell(0, c5, in_fadeout_only), cell(4, key_off, 0)}});
  t.push_back({"panning envelope", {cell(0, c5, in_pan_env)}, {0}, 24});
  t.push_back({"auto-vibrato sine with sweep", {cell(0, c5, in_autovib_sine)}});
  t.push_back({"auto-vibrato square", {cell(0, c5, in_autovib_square)}});
  t.push_back({"auto-vibrato ramp, key-off", {cell(0, c5, in_autovib_ramp), cell(6, key_off, 0)}});
  t.push_back(
      {"final volume: volume, envelope, global volume",
       {cell(0, c5, in_env_sustain, vc_volume + 40, fx_global_volume, 0x30), cell(12, key_off, 0)},
       {0},
       24});
  t.push_back({"final pan: pan and envelope", {cell(0, c5, in_pan_env, 0, fx_pan, 0x40)}, {0}, 24});

  // Effects.
  t.push_back({"0 arpeggio",
               {cell(0, c5, in_sine, 0, fx_arpeggio, 0x47), fx(1, fx_arpeggio, 0x47),
                fx(2, fx_arpeggio, 0x3C)}});
  t.push_back(
      {"1 portamento up, its memory",
       {cell(0, c4, in_sine, 0, fx_porta_up, 0x08), fx(1, fx_porta_up, 0), fx(2, fx_porta_up, 0)}});
  t.push_back({"2 portamento down, its memory",
               {cell(0, c5, in_sine, 0, fx_porta_down, 0x08), fx(1, fx_porta_down, 0),
                fx(2, fx_porta_down, 0)}});
  t.push_back({"1 and 2 memories apart",
               {cell(0, c5, in_sine, 0, fx_porta_up, 0x06), fx(1, fx_porta_down, 0x03),
                fx(2, fx_porta_up, 0), fx(3, fx_porta_down, 0)}});
  t.push_back(
      {"3 tone portamento, its memory",
       {cell(0, c4, in_sine), cell(2, c5, 0, 0, fx_tone_porta, 0x10), fx(3, fx_tone_porta, 0),
        fx(4, fx_tone_porta, 0), cell(6, c4, 0, 0, fx_tone_porta, 0), fx(7, fx_tone_porta, 0)}});
  t.push_back({"4 vibrato, its memory",
               {cell(0, c5, in_sine, 0, fx_vibrato, 0x48), fx(1, fx_vibrato, 0),
                fx(2, fx_vibrato, 0x0C), fx(3, fx_vibrato, 0x60)}});
  t.push_back({"5 tone portamento and volume slide",
               {cell(0, c4, in_sine), cell(2, c5, 0, 0, fx_tone_porta, 0x08),
                fx(3, fx_tone_porta_slide, 0x02), fx(4, fx_tone_porta_slide, 0)}});
  t.push_back({"6 vibrato and volume slide",
               {cell(0, c5, in_sine, 0, fx_vibrato, 0x46), fx(1, fx_vibrato_slide, 0x01),
                fx(2, fx_vibrato_slide, 0), fx(3, fx_vibrato_slide, 0x20)}});
  t.push_back({"A, 5 and 6 volume slide memory",
               {cell(0, c5, in_sine, 0, fx_volume_slide, 0x02), fx(1, fx_vibrato_slide, 0),
                fx(2, fx_tone_porta_slide, 0), fx(3, fx_volume_slide, 0)}});
  t.push_back({"7 tremolo, its memory",
               {cell(0, c5, in_sine, vc_volume + 40, fx_tremolo, 0x4A), fx(1, fx_tremolo, 0),
                fx(2, fx_tremolo, 0x28)}});
  t.push_back({"8 set panning",
               {cell(0, c5, in_sine, 0, fx_pan, 0x00), fx(2, fx_pan, 0xFF), fx(4, fx_pan, 0x60),
                cell(6, c4, in_sine)}});
  t.push_back({"9 sample offset, its memory",
               {cell(0, c5, in_decay, 0, fx_offset, 0x10), cell(3, c5, in_decay, 0, fx_offset, 0),
                cell(6, c5, in_decay, 0, fx_offset, 0x30), cell(9, c5, in_decay)}});
  t.push_back({"9 sample offset past the sample's end",
               {cell(0, c5, in_decay, 0, fx_offset, 0x50), cell(3, c5, in_decay),
                cell(6, c5, in_sine, 0, fx_offset, 0x10)}});
  t.push_back({"A volume slide, its memory",
               {cell(0, c5, in_sine, 0, fx_volume_slide, 0x04), fx(1, fx_volume_slide, 0),
                fx(2, fx_volume_slide, 0x30), fx(3, fx_volume_slide, 0x0F)}});
  t.push_back({"B position jump",
               {cell(0, c5, in_sine), cell_on(0, 2, 0, 0, 0, 0, fx_jump, 2),
                cell_on(1, 0, 0, c6, in_sine), cell_on(2, 0, 0, c4, in_sine)},
               {0, 1, 2},
               8});
  t.push_back({"C set volume",
               {cell(0, c5, in_sine, 0, fx_volume, 0x20), fx(2, fx_volume, 0x40),
                fx(4, fx_volume, 0x08), fx(6, fx_volume, 0x50)}});
  t.push_back({"D pattern break",
               {cell(0, c5, in_sine), cell_on(0, 2, 0, 0, 0, 0, fx_break, 0x04),
                cell_on(1, 0, 0, c6, in_sine), cell_on(1, 4, 0, c4, in_sine)},
               {0, 1},
               8});
  t.push_back({"B and D on one row",
               {cell(0, c5, in_sine), cell_on(0, 2, 0, 0, 0, 0, fx_jump, 2),
                cell_on(0, 2, 1, 0, 0, 0, fx_break, 0x03), cell_on(1, 0, 0, c6, in_sine),
                cell_on(2, 0, 0, e4, in_sine), cell_on(2, 3, 0, c4, in_sine)},
               {0, 1, 2},
               8});
  t.push_back({"E1 fine portamento up, its memory",
               {cell(0, c4, in_sine, 0, E, 0x14), fx(1, E, 0x10), fx(2, E, 0x1F)}});
  t.push_back({"E2 fine portamento down, its memory",
               {cell(0, c5, in_sine, 0, E, 0x24), fx(1, E, 0x20), fx(2, E, 0x2F)}});
  t.push_back({"E3 glissando",
               {cell(0, c4, in_sine, 0, E, 0x31), cell(1, c5, 0, 0, fx_tone_porta, 0x06),
                fx(2, fx_tone_porta, 0), fx(3, fx_tone_porta, 0)}});
  t.push_back({"E4 vibrato waveforms",
               {cell(0, c5, in_sine, 0, E, 0x41), fx(1, fx_vibrato, 0x48), fx(2, fx_vibrato, 0),
                fx(3, E, 0x42), fx(4, fx_vibrato, 0x48), fx(5, fx_vibrato, 0)}});
  t.push_back(
      {"E5 set finetune", {cell(0, c5, in_sine, 0, E, 0x5F), cell(2, c5, in_sine, 0, E, 0x51)}});
  t.push_back({"E6 pattern loop",
               {cell(0, c5, in_sine, 0, E, 0x60), cell(1, c4, in_sine), fx(2, E, 0x62),
                cell(3, c6, in_sine)}});
  t.push_back({"E7 tremolo waveforms",
               {cell(0, c5, in_sine, vc_volume + 40, E, 0x71), fx(1, fx_tremolo, 0x48),
                fx(2, fx_tremolo, 0), fx(3, E, 0x72), fx(4, fx_tremolo, 0x48)}});
  // E8x: the pan in 16 steps, x x 17 (libopenmpt's FastTracker 2 reading plays it; songs
  // saved by FastTracker 2's successors use it).
  t.push_back({"E8 coarse pan",
               {cell(0, c5, in_sine, 0, E, 0x80), fx(2, E, 0x8F), fx(4, E, 0x84), fx(6, E, 0x88)},
               {0},
               8});
  t.push_back({"E9 retrigger", {cell(0, c5, in_decay, 0, E, 0x92), fx(1, E, 0x93)}});
  t.push_back({"EA fine volume slide up, its memory",
               {cell(0, c5, in_sine, vc_volume + 16, E, 0xA4), fx(1, E, 0xA0), fx(2, E, 0xAF)}});
  t.push_back({"EB fine volume slide down, its memory",
               {cell(0, c5, in_sine, 0, E, 0xB4), fx(1, E, 0xB0), fx(2, E, 0xBF)}});
  t.push_back(
      {"EC note cut", {cell(0, c5, in_sine, 0, E, 0xC3), cell(2, c4, in_sine, 0, E, 0xC0)}});
  t.push_back({"ED note delay",
               {cell(0, c5, in_sine, 0, E, 0xD3), cell(2, c4, in_sine, vc_volume + 32, E, 0xD2)}});
  t.push_back({"EE pattern delay", {cell(0, c5, in_sine), fx(1, E, 0xE2), cell(2, c4, in_sine)}});
  t.push_back({"F speed and tempo",
               {cell(0, c5, in_sine, 0, fx_speed, 0x03), cell(2, c4, in_sine, 0, fx_speed, 0x60),
                cell(4, c5, in_sine, 0, fx_speed, 0x04)}});
  t.push_back({"G global volume",
               {cell(0, c5, in_sine, 0, fx_global_volume, 0x20), fx(3, fx_global_volume, 0x40),
                fx(5, fx_global_volume, 0x08)}});
  t.push_back({"H global volume slide, its memory",
               {cell(0, c5, in_sine, 0, fx_global_slide, 0x04), fx(1, fx_global_slide, 0),
                fx(2, fx_global_slide, 0x20), fx(3, fx_global_slide, 0)}});
  t.push_back({"K key-off at a tick",
               {cell(0, c5, in_env_sustain, 0, fx_key_off, 0x03),
                cell(8, c4, in_fadeout_only, 0, fx_key_off, 0x02)},
               {0},
               24});
  t.push_back({"L envelope position",
               {cell(0, c5, in_env_sustain, 0, fx_envelope_position, 0x0C),
                fx(4, fx_envelope_position, 0x20)},
               {0},
               24});
  t.push_back({"P panning slide",
               {cell(0, c5, in_sine, 0, fx_pan_slide, 0x08), fx(1, fx_pan_slide, 0),
                fx(2, fx_pan_slide, 0x40), fx(3, fx_pan_slide, 0)}});
  t.push_back({"R multi-retrigger",
               {cell(0, c5, in_decay, vc_volume + 64, fx_multi_retrigger, 0x62),
                fx(1, fx_multi_retrigger, 0), fx(2, fx_multi_retrigger, 0xA3),
                fx(3, fx_multi_retrigger, 0x03)}});
  t.push_back(
      {"T tremor",
       {cell(0, c5, in_sine, 0, fx_tremor, 0x21), fx(1, fx_tremor, 0), fx(2, fx_tremor, 0x12)}});
  // Row 1's tick 0 falls in the off phase (its volume set waits for the next on tick); row 2
  // leaves the tremor on; row 3's key-off names the instrument, which starts the count again.
  t.push_back({"T tremor: an off phase through a volume set, a key-off with an instrument",
               {cell(0, c5, in_env_sustain, 0, fx_tremor, 0x01),
                cell(1, 0, 0, vc_volume + 32, fx_tremor, 0x01),
                cell(3, key_off, in_env_sustain, 0, fx_tremor, 0x01), fx(4, fx_tremor, 0x01)}});
  t.push_back({"X1 extra-fine portamento up",
               {cell(0, c4, in_sine, 0, fx_extra_fine_porta, 0x1F),
                fx(1, fx_extra_fine_porta, 0x10), fx(2, fx_extra_fine_porta, 0x18)}});
  t.push_back({"X2 extra-fine portamento down",
               {cell(0, c5, in_sine, 0, fx_extra_fine_porta, 0x2F),
                fx(1, fx_extra_fine_porta, 0x20), fx(2, fx_extra_fine_porta, 0x28)}});

  // The volume column.
  t.push_back({"volume column: volume and slides",
               {cell(0, c5, in_sine, vc_volume + 48), vc(1, vc_slide_down + 3),
                vc(2, vc_slide_up + 2), vc(3, vc_fine_down + 6), vc(4, vc_fine_up + 9)}});
  t.push_back({"volume column: vibrato",
               {cell(0, c5, in_sine, vc_vibrato_speed + 6), vc(1, vc_vibrato + 8),
                vc(2, vc_vibrato), vc(3, vc_vibrato + 3)}});
  t.push_back({"volume column: vibrato memory from 4",
               {cell(0, c5, in_sine, 0, fx_vibrato, 0x46), vc(1, vc_vibrato), vc(2, vc_vibrato)}});
  t.push_back({"volume column: panning and pan slides",
               {cell(0, c5, in_sine, vc_pan + 2), vc(2, vc_pan_right + 4), vc(4, vc_pan_left + 6),
                vc(5, vc_pan + 0xF)}});
  t.push_back({"volume column: tone portamento, memory shared with 3",
               {cell(0, c4, in_sine), cell(2, c5, 0, vc_tone_porta + 4), vc(3, vc_tone_porta),
                fx(4, fx_tone_porta, 0), cell(5, c4, 0, vc_tone_porta)}});

  // Rows that leave something out, or name what is not there.
  t.push_back({"instrument without a note",
               {cell(0, c5, in_sine, vc_volume + 16), cell(2, 0, in_sine), cell(4, 0, in_decay),
                cell(6, 0, in_sine, vc_volume + 8)}});
  t.push_back(
      {"note without an instrument",
       {cell(0, c5, in_decay, vc_volume + 32), cell(2, c4, 0), cell(4, c5, 0, vc_volume + 48)}});
  t.push_back({"instrument number past the song's",
               {cell(0, c5, in_sine), cell(2, c4, 40), cell(4, c5, in_sine), cell(6, 0, 41)}});
  t.push_back(
      {"keymap: the sample per note",
       {cell(0, c4, in_keymap), cell(2, c5, in_keymap), cell(4, c4, 0), cell(6, c6, in_keymap)}});
  t.push_back({"notes past the table's end",
               {cell(0, c5, in_high), cell(2, b7, in_high), cell(4, c6, in_high)}});
  t.push_back({"finetune and sample pan", {cell(0, c5, in_finetuned), cell(2, c3, in_finetuned)}});
  // FastTracker 2 plays the finetune in 16 steps a semitone, rounded down: -1 plays as -8,
  // 5.5 cents below the whole value.
  t.push_back(
      {"finetune between the steps", {cell(0, c5, in_finetune_odd), cell(2, c3, in_finetune_odd)}});
  // By the Amiga table the periods of a semitone are not evenly spread: the glissando turns to
  // the next note at the pitch halfway, not at the period halfway (finetune -40, an odd
  // FastTracker 2 step, slid up at 4 period units a row from C-4).
  {
    ProbeFixture glide{"E3 glissando by the Amiga table, turning at the pitch halfway",
                       {cell(0, c4, static_cast<uint8_t>(in_finetune_first + 11), 0, E, 0x31),
                        cell(1, c5, 0, 0, fx_tone_porta, 0x01)},
                       {0},
                       48,
                       2};
    for (uint8_t row = 2; row < 48; ++row) glide.cells.push_back(fx(row, fx_tone_porta, 0));
    glide.amiga = true;
    t.push_back(glide);
  }
  ProbeFixture amiga{"Amiga frequency table",
                     {cell(0, c5, in_sine), fx(1, fx_porta_up, 0x10), cell(3, c4, in_finetuned),
                      cell(5, c5, 0, 0, fx_tone_porta, 0x20), fx(6, fx_vibrato, 0x48),
                      cell(8, c6, in_sine, 0, fx_arpeggio, 0x37)}};
  amiga.amiga = true;
  t.push_back(amiga);

  // Combinations.
  t.push_back({"note delay with a key-off",
               {cell(0, c5, in_env_sustain), cell(4, key_off, 0, 0, E, 0xD2),
                cell(10, c4, in_env_sustain), cell(12, key_off, 0, 0, E, 0xD9)},
               {0},
               24});
  t.push_back({"pattern loop inside a pattern delay",
               {cell(0, c5, in_sine, 0, E, 0x60), cell(1, c4, in_sine), fx(2, E, 0x61),
                cell_on(0, 2, 1, 0, 0, 0, E, 0xE1), cell(3, c6, in_sine)}});
  t.push_back(
      {"pattern break into a pattern loop",
       {cell(0, c5, in_sine), cell_on(0, 1, 0, 0, 0, 0, fx_break, 0x02),
        cell_on(1, 2, 0, c4, in_sine, 0, E, 0x60), cell_on(1, 3, 0, c6, in_sine, 0, E, 0x61)},
       {0, 1},
       8});
  probe_fidelity_cases(&t);
  probe_variant_cases(&t);
  probe_mod_cases(&t);
  return t;
}

XmSample probe_sine(double amplitude_end, int values, bool loop, int cycle = sine_cycle) {
  XmSample sample;
  sample.sixteen_bit = true;
  for (int i = 0; i < values; ++i) {
    const double gain = 1.0 + (amplitude_end - 1.0) * i / values;
    const double phase = 2.0 * std::numbers::pi * (i % cycle) / cycle;
    sample.values.push_back(
        static_cast<int16_t>(std::lround(sine_amplitude * gain * std::sin(phase))));
  }
  if (loop) {
    sample.loop_type = xm_loop_forward;
    sample.loop_length = static_cast<uint32_t>(values);
  }
  return sample;
}

XmInstrument probe_instrument(const char* name, XmSample sample) {
  XmInstrument instrument;
  instrument.name = name;
  instrument.samples.push_back(sample);
  return instrument;
}

std::vector<XmInstrument> probe_instruments() {
  const XmSample sine = probe_sine(1.0, sine_cycle, true);
  std::vector<XmInstrument> set;
  set.push_back(probe_instrument("sine", sine));
  set.push_back(probe_instrument("decay", probe_sine(decay_end_gain, decay_values, false)));

  XmInstrument sustain = probe_instrument("envelope sustain", sine);
  sustain.volume.points = {{0, 64}, {8, 32}, {16, 48}, {40, 4}};
  sustain.volume.sustain = 2;
  sustain.volume.type = ENVELOPE_ON | ENVELOPE_SUSTAIN;
  sustain.fadeout = 0x0800;
  set.push_back(sustain);

  XmInstrument looped = probe_instrument("envelope loop", sine);
  looped.volume.points = {{0, 64}, {6, 16}, {12, 56}, {30, 0}};
  looped.volume.loop_start = 1;
  looped.volume.loop_end = 2;
  looped.volume.type = ENVELOPE_ON | ENVELOPE_LOOP;
  looped.fadeout = 0x0400;
  set.push_back(looped);

  XmInstrument fade = probe_instrument("fadeout only", sine);
  fade.fadeout = 0x0400;
  set.push_back(fade);

  XmInstrument pan = probe_instrument("pan envelope", sine);
  pan.pan.points = {{0, 0}, {8, 64}, {16, 32}, {24, 48}};
  pan.pan.type = ENVELOPE_ON;
  set.push_back(pan);

  XmInstrument vibrato_sine = probe_instrument("auto-vibrato sine", sine);
  vibrato_sine.vibrato_type = 0;
  vibrato_sine.vibrato_sweep = 0x20;
  vibrato_sine.vibrato_depth = 0x0F;
  vibrato_sine.vibrato_rate = 0x10;
  set.push_back(vibrato_sine);

  XmInstrument vibrato_square = probe_instrument("auto-vibrato square", sine);
  vibrato_square.vibrato_type = 1;
  vibrato_square.vibrato_depth = 0x08;
  vibrato_square.vibrato_rate = 0x08;
  set.push_back(vibrato_square);

  constexpr int keymap_split = 59;  // B-4 and above: the second sample
  XmInstrument keymap = probe_instrument("keymap", sine);
  XmSample upper = probe_sine(1.0, sine_cycle, true);
  upper.relative_note = 7;
  upper.volume = 40;
  keymap.samples.push_back(upper);
  for (int note = keymap_split; note < 96; ++note) keymap.keymap[static_cast<size_t>(note)] = 1;
  set.push_back(keymap);

  XmSample high = sine;
  high.relative_note = 24;
  set.push_back(probe_instrument("relative note +24", high));

  XmSample tuned = sine;
  tuned.finetune = -64;
  tuned.pan = 200;
  tuned.volume = 48;
  set.push_back(probe_instrument("finetune -64", tuned));

  XmInstrument vibrato_ramp = probe_instrument("auto-vibrato ramp", sine);
  vibrato_ramp.vibrato_type = 2;
  vibrato_ramp.vibrato_depth = 0x0C;
  vibrato_ramp.vibrato_rate = 0x30;
  vibrato_ramp.fadeout = 0x0400;
  set.push_back(vibrato_ramp);

  XmSample odd = sine;
  odd.finetune = -1;
  set.push_back(probe_instrument("finetune -1", odd));

  XmInstrument at_once = probe_instrument("fadeout 32767", sine);
  at_once.fadeout = 0x7FFF;
  set.push_back(at_once);

  for (int step = 0; step < finetune_steps; ++step) {
    XmSample tuned_step = probe_sine(1.0, short_cycle, true, short_cycle);
    tuned_step.finetune = static_cast<int8_t>((step - finetune_steps / 2) * finetune_step_units);
    set.push_back(probe_instrument("finetune step", tuned_step));
  }

  XmSample high_tuned = sine;
  high_tuned.relative_note = 12;
  high_tuned.finetune = 64;
  set.push_back(probe_instrument("relative +12, finetune +64", high_tuned));

  XmInstrument past = probe_instrument("fadeout 0x8000", sine);
  past.fadeout = 0x8000;
  set.push_back(past);

  XmInstrument slow = sustain;
  slow.name = "slow fadeout";
  slow.fadeout = 0x0100;
  set.push_back(slow);

  XmSample square;
  square.sixteen_bit = true;
  for (int i = 0; i < sine_cycle * long_loop_cycles; ++i) {
    square.values.push_back(
        static_cast<int16_t>((i % sine_cycle) < sine_cycle / 2 ? sine_amplitude : -sine_amplitude));
  }
  square.loop_type = xm_loop_forward;
  square.loop_length = static_cast<uint32_t>(square.values.size());
  set.push_back(probe_instrument("long square", square));
  return set;
}

// Turns a mean square, not an amplitude, into dB, hence the factor 10. The floor keeps the
// logarithm finite: digital silence reads as -120 dB.
double probe_db(double mean_square) {
  return 10.0 * std::log10(mean_square + db_floor);
}

}  // namespace

// The table lives until the program ends, so callers may keep references to its fixtures.
const std::vector<ProbeFixture>& probe_fixtures() {
  static const std::vector<ProbeFixture> table = probe_table();
  return table;
}

std::vector<uint8_t> probe_build(const ProbeFixture& fixture) {
  if (fixture.s3m) return probe_build_s3m(fixture);
  if (fixture.mod) return probe_build_mod(fixture);
  const uint16_t channels = fixture.channels;
  XmModule module;
  module.name = "probe";
  module.version = ft2_version;
  module.channels = channels;
  module.speed = fixture.speed;
  module.bpm = fixture.bpm;
  module.flags = fixture.amiga ? 0 : SONG_LINEAR_FREQUENCIES;
  module.orders = fixture.orders;
  const uint8_t patterns = *std::max_element(fixture.orders.begin(), fixture.orders.end()) + 1;
  for (uint8_t p = 0; p < patterns; ++p) {
    module.patterns.push_back(xm_pattern_make(fixture.rows, channels));
    module.patterns.back().header_length = fixture.pattern_header_length;
    module.patterns.back().header_padded = true;
  }
  for (const ProbeCell& c : fixture.cells) {
    xm_cell(&module.patterns[c.pattern], c.row, c.channel) =
        NoteCell{c.note, c.instrument, c.volume, c.effect, c.param};
  }
  module.instruments = probe_instruments();
  // As the fixture's tracker saves a file, so that libopenmpt plays the probe by its rules.
  probe_writer_layout(&module, fixture.writer);
  return xm_write(&module);
}

std::vector<ProbeTick> probe_measure(const std::vector<int16_t>& audio,
                                     const std::vector<PeerTick>& ticks) {
  std::vector<ProbeTick> measures;
  const int64_t frames_held = static_cast<int64_t>(audio.size() / 2);
  auto left = [&audio](int64_t f) { return audio[static_cast<size_t>(f) * 2] / full_scale; };
  auto right = [&audio](int64_t f) { return audio[static_cast<size_t>(f) * 2 + 1] / full_scale; };
  for (const PeerTick& tick : ticks) {
    const int64_t first = tick.frame + tick.frames / measure_skip_divisor;
    const int64_t tick_end = tick.frame + tick.frames;
    const int64_t end = std::min<int64_t>(tick_end, frames_held);
    ProbeTick m{probe_db(0.0), 0.0, 0.0, probe_db(0.0)};
    // The first quarter, where a note's start, an outright set or a cut ramps.
    {
      double sum = 0.0;
      const int64_t ramp_end = std::min(first, frames_held);
      for (int64_t f = tick.frame; f < ramp_end; ++f) sum += left(f) * left(f) + right(f) * right(f);
      if (ramp_end > tick.frame) m.ramp_db = probe_db(sum / (2.0 * static_cast<double>(ramp_end - tick.frame)));
    }
    if (end - first < crossings_min) {
      measures.push_back(m);
      continue;
    }
    // The rising zero crossings of l + r, linearly interpolated.
    std::vector<double> crossings;
    double half_sums[2] = {0.0, 0.0};  // the first and the second half of the stretch
    double left_sum = 0.0;
    double right_sum = 0.0;
    double before = left(first) + right(first);
    for (int64_t f = first; f < end; ++f) {
      const double l = left(f);
      const double r = right(f);
      left_sum += l * l;
      right_sum += r * r;
      half_sums[(f - first) * 2 < end - first ? 0 : 1] += l * l + r * r;
      const double now = l + r;
      if (f > first && before < 0.0 && now >= 0.0) {
        crossings.push_back(static_cast<double>(f - 1) + before / (before - now));
      }
      before = now;
    }
    const double count = static_cast<double>(end - first);
    double left_ms = left_sum / count;
    double right_ms = right_sum / count;
    // The level a tick arrives at: one player may reach a new volume within a few
    // milliseconds, another may ramp to it over the whole tick.  Each whole cycle's
    // amplitude (per side) is fitted by a line over time and taken at the tick's end; a
    // tick with fewer than two whole cycles keeps the stretch's mean.
    const size_t cycles = crossings.size() >= 2 ? crossings.size() - 1 : 0;
    if (cycles >= 2) {
      double st = 0.0, stt = 0.0, sl = 0.0, stl = 0.0, sr = 0.0, str = 0.0;
      for (size_t c = 0; c < cycles; ++c) {
        const int64_t from = static_cast<int64_t>(std::ceil(crossings[c]));
        const int64_t to = static_cast<int64_t>(std::ceil(crossings[c + 1]));
        double l2 = 0.0;
        double r2 = 0.0;
        for (int64_t f = from; f < to; ++f) {
          l2 += left(f) * left(f);
          r2 += right(f) * right(f);
        }
        const double n = static_cast<double>(std::max<int64_t>(to - from, 1));
        const double t = (crossings[c] + crossings[c + 1]) / 2.0;
        const double al = std::sqrt(l2 / n);
        const double ar = std::sqrt(r2 / n);
        st += t;
        stt += t * t;
        sl += al;
        stl += t * al;
        sr += ar;
        str += t * ar;
      }
      const double k = static_cast<double>(cycles);
      const double spread = k * stt - st * st;
      const double at = static_cast<double>(tick_end);
      auto fitted = [&](double sa, double sta) {
        if (spread <= 0.0) return sa / k;
        const double slope = (k * sta - st * sa) / spread;
        return std::max(0.0, (sa - slope * st) / k + slope * at);
      };
      const double al = fitted(sl, stl);
      const double ar = fitted(sr, str);
      left_ms = al * al;
      right_ms = ar * ar;
    }
    m.level_db = probe_db((left_ms + right_ms) / 2.0);
    // A note panned fully to one side leaves the other at the noise floor, whose level
    // says nothing: the balance is told to within 30 dB.
    constexpr double balance_limit_db = 30.0;
    m.balance_db =
        std::clamp(probe_db(right_ms) - probe_db(left_ms), -balance_limit_db, balance_limit_db);
    // A note that starts or stops inside the stretch gives a period from part of it
    // only: its pitch is left unmeasured.
    constexpr double steady_db = 6.0;
    const bool steady = std::fabs(probe_db(half_sums[0] / (count / 2)) -
                                  probe_db(half_sums[1] / (count - count / 2))) <= steady_db;
    if (steady && crossings.size() >= crossings_min) {
      m.pitch_hz = static_cast<double>(crossings.size() - 1) * peer_rate /
                   (crossings.back() - crossings.front());
    }
    measures.push_back(m);
  }
  return measures;
}

ProbeVerdict probe_compare(const std::vector<ProbeTick>& ours, const std::vector<ProbeTick>& ref,
                           double level_offset_db, double loud_db, double cents_max, bool ramps) {
  constexpr double level_range_db = 40.0;  // levels compared this far below the loud note
  constexpr double pitch_range_db = 30.0;  // pitches compared this far below it
  ProbeVerdict verdict;
  const size_t count = std::min(ours.size(), ref.size());
  auto sounds = [](const ProbeTick& m) { return m.level_db >= probe_silence_db; };
  auto fault = [&verdict](size_t tick, const char* what, double ours_value, double ref_value) {
    verdict.ok = false;
    if (!verdict.first_fault.empty()) return;
    char text[160];
    std::snprintf(text, sizeof(text), "tick %zu: %s ours %.2f, libopenmpt %.2f", tick, what,
                  ours_value, ref_value);
    verdict.first_fault = text;
  };
  for (size_t t = 0; t < count; ++t) {
    const ProbeTick& a = ours[t];
    const ProbeTick& b = ref[t];
    if (sounds(a) != sounds(b)) {
      // A start or a stop may lie a tick away from libopenmpt's.
      const bool near_change = (t > 0 && sounds(ref[t - 1]) != sounds(b)) ||
                               (t + 1 < count && sounds(ref[t + 1]) != sounds(b));
      if (!near_change) {
        ++verdict.onset_faults;
        fault(t, "sounding (dB)", a.level_db, b.level_db);
      }
      continue;
    }
    const double a_ramp = a.ramp_db - level_offset_db;
    if (ramps && a_ramp >= loud_db - level_range_db && b.ramp_db >= loud_db - level_range_db) {
      const double ramp = std::fabs(a_ramp - b.ramp_db);
      verdict.ramp_db = std::max(verdict.ramp_db, ramp);
      if (ramp > probe_level_db_max) fault(t, "first quarter (dB)", a_ramp, b.ramp_db);
    }
    if (!sounds(a)) continue;
    ++verdict.ticks;
    const double a_level = a.level_db - level_offset_db;
    if (a_level >= loud_db - level_range_db && b.level_db >= loud_db - level_range_db) {
      // Quiet ticks: the format's volumes step by 1/64, so that one step near silence is
      // several dB; a difference within half a step of the loud note's amplitude holds.
      constexpr double half_step = 1.0 / 128.0;
      const double level = std::fabs(a_level - b.level_db);
      const double amplitude_step = std::fabs(std::pow(10.0, (a_level - loud_db) / 20.0) -
                                              std::pow(10.0, (b.level_db - loud_db) / 20.0));
      if (amplitude_step > half_step) verdict.level_db = std::max(verdict.level_db, level);
      if (level > probe_level_db_max && amplitude_step > half_step) {
        fault(t, "level (dB)", a_level, b.level_db);
      }
      const double balance = std::fabs(a.balance_db - b.balance_db);
      verdict.balance_db = std::max(verdict.balance_db, balance);
      if (balance > probe_balance_db_max) fault(t, "balance (dB)", a.balance_db, b.balance_db);
    }
    if (a_level >= loud_db - pitch_range_db && b.level_db >= loud_db - pitch_range_db &&
        a.pitch_hz > 0.0 && b.pitch_hz > 0.0) {
      const double cents = std::fabs(1200.0 * std::log2(a.pitch_hz / b.pitch_hz));
      verdict.cents = std::max(verdict.cents, cents);
      if (cents > cents_max) fault(t, "pitch (Hz)", a.pitch_hz, b.pitch_hz);
    }
  }
  if (ours.size() != ref.size() && verdict.first_fault.empty()) {
    // Measured over our clock's ticks on both sides: the counts always agree; kept as a
    // guard for a caller that measures the reference by another clock.
    verdict.ok = false;
    verdict.first_fault = "tick counts differ";
  }
  return verdict;
}
