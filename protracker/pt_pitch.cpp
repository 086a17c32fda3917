// The protracker rules' pitch: the period of a note at a finetune (in quarter periods), the
// note a period stands on, the arpeggio's reading of the table, and the voice step from the
// Amiga's clock.  ProTracker's table (music/amiga_periods.h) underlies them all.  Constant
// tables only; any thread.
//
// The periods are those the reference reading plays, which tells them finer than
// ProTracker's whole numbers: at finetune 0 the table's own periods (B-3 of a ProTracker
// file a quarter period lower), the octaves above B-3 halved and truncated; at any other
// finetune the finetune's C-1 octave halved per octave up in quarter periods (ProTracker's
// table differs there by up to a quarter period, a few cents at the top), and, in a
// ProTracker file, no note of the table above 113.
#include <cstdint>

#include "engine/engine.h"
#include "music/amiga_periods.h"
#include "protracker/pt_channel.h"

namespace {

constexpr int octave_notes = amiga_semitones;
constexpr int b3_index = amiga_notes - 1;
constexpr int32_t quarters_shift = 2;
constexpr int32_t period_b3_quarters = int32_t{amiga_period_b3} << quarters_shift;
// The Amiga's audio clock (PAL): a period of p plays 3546894.6 / p values a second; in
// quarter periods, 4 x that over the quarters.
constexpr uint64_t paula_clock_tenths = 35468946;
constexpr uint64_t tenths = 10;
constexpr int q32_shift = 32;
constexpr uint64_t step_least = 1;

// Whole octaves and the semitone of a table index (semitones from C-1), floored.
int octave_of(int index) {
  return index >= 0 ? index / octave_notes : -((-index + octave_notes - 1) / octave_notes);
}

}  // namespace

int32_t pt_period(const PtDialect& dialect, int index, int finetune) {
  const int octave = octave_of(index);
  const int semitone = index - octave * octave_notes;
  const uint16_t* row = amiga_period_row(finetune);
  const int fine = finetune & (amiga_finetunes - 1);
  int32_t quarters = 0;
  if (octave < 0) {
    quarters = (int32_t{row[semitone]} << quarters_shift) << -octave;
  } else if (fine == 0 && !(dialect.amiga_limits && index == b3_index)) {
    // Finetune 0: whole periods, the table's third octave halved and truncated above it.
    if (index < amiga_notes) {
      quarters = int32_t{row[index]} << quarters_shift;
    } else {
      const int above = octave - (amiga_notes / octave_notes - 1);
      quarters = (int32_t{row[2 * octave_notes + semitone]} >> above) << quarters_shift;
    }
  } else {
    quarters = (int32_t{row[semitone]} << quarters_shift) >> octave;
  }
  if (dialect.amiga_limits && index >= 0 && index < amiga_notes && quarters < period_b3_quarters) {
    quarters = period_b3_quarters;
  }
  return quarters;
}

int32_t pt_note_period(const PtDialect& dialect, uint8_t note, int finetune) {
  return pt_period(dialect, note - amiga_first_note, finetune);
}

int pt_period_index(const PtDialect& dialect, int32_t period, int finetune) {
  for (int i = 0; i < amiga_notes; ++i) {
    if (pt_period(dialect, i, finetune) <= period) return i;
  }
  return amiga_notes;
}

int32_t pt_arpeggio_period(const PtDialect& dialect, int32_t period, int finetune, int semitones) {
  if (!dialect.amiga_limits) {
    // The PC trackers' arpeggio: the note the period stands on, moved by semitones.
    int index = pt_period_index(dialect, period, finetune);
    if (period > pt_period(dialect, 0, finetune)) {
      // Below C-1: the octaves the table doubles.
      index = 0;
      while (index > -4 * octave_notes && pt_period(dialect, index - 1, finetune) <= period)
        --index;
    }
    return pt_period(dialect, index + semitones, finetune);
  }
  // ProTracker reads on from the first entry at or below the period: past B-3 the row's
  // trailing 0 (the voice stands still), then, as the reference reading plays it, the row's
  // own C-1 onwards (ProTracker reads the next finetune's row there, a few cents higher).
  const int index = pt_period_index(dialect, period, finetune);
  const int shifted = index + semitones;
  if (shifted < amiga_notes) return pt_period(dialect, shifted, finetune);
  if (shifted == amiga_notes) return 0;
  return pt_period(dialect, shifted - amiga_row_entries, finetune);
}

int32_t pt_glissando_period(const PtDialect& dialect, int32_t period, int finetune) {
  const int index = pt_period_index(dialect, period, finetune);
  return pt_period(dialect, index < amiga_notes ? index : b3_index, finetune);
}

void pt_set_step(Engine* engine, Voice* voice, int32_t quarters) {
  const uint64_t rate = static_cast<uint64_t>(engine->mix_rate > 0 ? engine->mix_rate : 1);
  const uint64_t step = (paula_clock_tenths << (q32_shift + quarters_shift)) /
                        (tenths * static_cast<uint64_t>(quarters) * rate);
  voice_set_step(voice, step < step_least ? step_least : step);
}
