// Scream Tracker 3's pitch arithmetic: the period of a note from its octave table and the
// sample's C2SPD (or, for files Impulse Tracker saved, from the equal-tempered semitone), the voice step of a period, the vibrato and tremolo waveforms and the
// finetune table of S2x.  Constant tables only; any thread.
#include <cstdint>

#include "st3/st3_state.h"

namespace {

// Periods of octave 0 in Scream Tracker 3's units (C-0 .. B-0); each octave up halves them.
constexpr int32_t octave_periods[s3m_semitones] = {1712, 1616, 1524, 1440, 1356, 1280,
                                                   1208, 1140, 1076, 1016, 960,  907};
// The octave's periods carry this many more bits before the octave shift, so that high
// notes keep their tuning (C-9's 1712 >> 9 would otherwise be 3).
constexpr int period_precision_bits = 5;
constexpr int64_t c2spd_reference = 8363;  // the C2SPD at which C-4 is period 1712
constexpr int64_t c4_octave_factor = 16;   // octave 4's shift, undone for the reference

// A half cycle of the sine, 32 steps up to 255 and back.
constexpr int32_t sine_half[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212,
                                   224, 235, 244, 250, 253, 255, 253, 250, 244, 235, 224,
                                   212, 197, 180, 161, 141, 120, 97,  74,  49,  24};
constexpr int waveform_steps = 64;       // steps of a cycle
constexpr int waveform_step_shift = 2;   // 256 positions a cycle
constexpr int32_t waveform_peak = 255;
constexpr int32_t ramp_step = 8;         // the ramp's fall per step
constexpr int32_t ramp_top = 256;        // where the ramp's second half would start

// Numerical Recipes' linear congruential generator: the random waveform.
constexpr uint32_t random_multiplier = 1664525;
constexpr uint32_t random_increment = 1013904223;
constexpr int random_shift = 23;  // the top 9 bits: 0..511

// 2^(-s/12) for s = 0..11 in units of 2^-32, rounded: the semitones of an equal-tempered
// octave downward in pitch, upward in period.
constexpr uint64_t semitone_down_q32[12] = {
    4294967296, 4053909305, 3826380858, 3611622603, 3408917802, 3217589947,
    3037000500, 2866546760, 2705659852, 2553802834, 2410468894, 2275179671};
constexpr int middle_octave = 4;  // C-4 plays at the C2SPD
// 2^(s/12) for s = 0..11 in units of 2^-31, rounded: the semitones of an octave upward.
constexpr uint64_t semitone_up_q31[12] = {
    2147483648, 2275179671, 2410468894, 2553802834, 2705659852, 2866546760,
    3037000500, 3217589947, 3408917802, 3611622603, 3826380858, 4053909305};
// The exact frequency is kept for rates a sample may have (C2SPD up to 2^24 Hz), so that
// the product with the semitone and the octave shift stays inside 64 bits.
constexpr uint32_t exact_c2spd_max = 1u << 24;

// S2x: the C2SPD of each finetune step, 8 the neutral 8363.
constexpr uint32_t finetune_c2spd[16] = {7895, 7941, 7985, 8046, 8107, 8169, 8232, 8280,
                                         8363, 8413, 8463, 8529, 8581, 8651, 8723, 8757};

}  // namespace

int32_t st3_note_period(uint8_t note, uint32_t c2spd) {
  if (note < s3m_note_first || note > s3m_note_last || c2spd == 0) return 0;
  const int index = note - s3m_note_first;
  const int octave = index / s3m_semitones;
  const int64_t scaled = (int64_t{octave_periods[index % s3m_semitones]} << period_precision_bits) >>
                         octave;
  const int64_t period =
      c2spd_reference * c4_octave_factor * scaled / (int64_t{c2spd} << period_precision_bits);
  return static_cast<int32_t>(period > INT32_MAX ? INT32_MAX : period);
}

int32_t st3_note_period_exact(uint8_t note, uint32_t c2spd) {
  if (note < s3m_note_first || note > s3m_note_last || c2spd == 0) return 0;
  const int index = note - s3m_note_first;
  const int octave = index / s3m_semitones;
  uint64_t scaled = static_cast<uint64_t>(st3_period_clock) * semitone_down_q32[index % s3m_semitones];
  scaled = octave <= middle_octave ? scaled << (middle_octave - octave) : scaled >> (octave - middle_octave);
  const uint64_t period = (scaled / c2spd + (uint64_t{1} << 31)) >> 32;
  return static_cast<int32_t>(period > INT32_MAX ? INT32_MAX : period);
}

uint64_t st3_note_frequency_q31(uint8_t note, uint32_t c2spd) {
  if (note < s3m_note_first || note > s3m_note_last || c2spd == 0 || c2spd > exact_c2spd_max) {
    return 0;
  }
  const int index = note - s3m_note_first;
  const int octave = index / s3m_semitones;
  const uint64_t scaled = uint64_t{c2spd} * semitone_up_q31[index % s3m_semitones];
  return octave >= middle_octave ? scaled << (octave - middle_octave)
                                 : scaled >> (middle_octave - octave);
}

int32_t st3_note_period_for(const Engine* engine, uint8_t note, uint32_t c2spd) {
  return st3_info(engine)->writer == S3mWriter::impulse_tracker ? st3_note_period_exact(note, c2spd)
                                                                 : st3_note_period(note, c2spd);
}

uint64_t st3_period_step(int32_t period, int32_t rate) {
  if (period < 1) period = 1;
  return (static_cast<uint64_t>(st3_period_clock) << 32) /
         (static_cast<uint64_t>(period) * static_cast<uint64_t>(rate));
}

int32_t st3_waveform(uint8_t wave, uint8_t position, uint32_t* random) {
  const int step = position >> waveform_step_shift;
  const int half = waveform_steps / 2;
  switch (wave & 3) {
    case 1:  // ramp down: from 0 to the negative peak over half a cycle, then from the peak down
      return step < half ? -step * ramp_step
                         : (step == half ? waveform_peak : ramp_top - (step - half) * ramp_step);
    case 2:  // square
      return step < half ? waveform_peak : -waveform_peak;
    case 3: {
      *random = *random * random_multiplier + random_increment;
      return static_cast<int32_t>(*random >> random_shift) - waveform_peak;
    }
    default:
      return step < half ? sine_half[step] : -sine_half[step - half];
  }
}

uint32_t st3_finetune_c2spd(uint8_t finetune) {
  return finetune_c2spd[finetune & 0x0F];
}
