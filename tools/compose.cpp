// The composer of velmarch.xm, "Velvet March": its instruments, synthesised in integer
// arithmetic, and its score, written as text lines per part.  No process-wide state; any
// thread.
//
// Fixed point: a signal is Q30 (1.0 = 2^30) in int64_t until the finished sample is scaled
// to its 8- or 16-bit peak; a phase is 32-bit unsigned, one full turn = 2^32; a decay is a
// Q30 factor applied once per sample value.  No floating point and no libm function
// decides a byte, so every build writes the same module.
#include "tools/compose.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "music/xm_effects.h"

namespace {

// ---------------------------------------------------------------------------------------
// Synthesis
// ---------------------------------------------------------------------------------------

constexpr int q30_shift = 30;
constexpr int64_t q30_one = int64_t{1} << q30_shift;
constexpr uint32_t quarter_turn = uint32_t{1} << 30;  // a phase of 90 degrees

// sin(pi t / 2) on a quarter turn, t in [0, 1], as the odd Taylor polynomial up to t^9
// with its coefficients rounded to Q30: within 4e-6 of the sine, a tenth of a 16-bit step.
constexpr int64_t sine_c1 = 1686629713;
constexpr int64_t sine_c3 = -693598668;
constexpr int64_t sine_c5 = 85569306;
constexpr int64_t sine_c7 = -5026995;
constexpr int64_t sine_c9 = 172272;

// Sample rates at which the instruments are drawn.  Real note 48 plays a sample at
// 8363 Hz, each octave above doubles it, so a sample drawn at rate_c4 << k sounds as drawn
// when its relative note puts the cell's note k octaves above real note 48.
constexpr int64_t rate_c4 = 8363;  // Hz

constexpr int peak_8bit = 120;     // sample values drawn to this peak (of 127)
constexpr int peak_16bit = 24000;  // and of 32767: headroom for the mix
constexpr int taper_values = 160;  // a sample without loop ends on a ramp to 0, no click
constexpr int64_t permille = 1000;

int64_t q30_mul(int64_t a, int64_t b) {
  return (a * b) >> q30_shift;
}

// sin(2 pi phase / 2^32) in Q30.
int64_t synth_sine(uint32_t phase) {
  const uint32_t quadrant = phase >> 30;
  int64_t t = phase & (quarter_turn - 1);
  if (quadrant & 1) t = quarter_turn - t;  // the second and fourth quarters mirror the first
  const int64_t t2 = q30_mul(t, t);
  int64_t s = sine_c9;
  s = sine_c7 + q30_mul(s, t2);
  s = sine_c5 + q30_mul(s, t2);
  s = sine_c3 + q30_mul(s, t2);
  s = sine_c1 + q30_mul(s, t2);
  s = q30_mul(s, t);
  return (quadrant & 2) ? -s : s;
}

// The phase of harmonic `harmonic` at value n of a cycle of `cycle` values, exact.
uint32_t synth_cycle_phase(uint32_t harmonic, uint32_t n, uint32_t cycle) {
  const uint64_t turns_in_cycle = (static_cast<uint64_t>(harmonic) * n) % cycle;
  return static_cast<uint32_t>((turns_in_cycle << 32) / cycle);
}

// Phase advance per value of a tone of hz_q16 / 65536 Hz drawn at `rate` values per second.
uint32_t synth_phase_step(int64_t hz_q16, int64_t rate) {
  return static_cast<uint32_t>((static_cast<uint64_t>(hz_q16) << 16) / static_cast<uint64_t>(rate));
}

// The per-value factor of an exponential decay with a time constant of `tau` values
// (1 - 1/tau, the exponential to first order).
int64_t synth_decay(int64_t tau) {
  return q30_one - q30_one / tau;
}

// White noise from a 32-bit xorshift generator, Q30 in [-1, 1).
struct Noise {
  uint32_t state;
};

int64_t noise_next(Noise* noise) {
  uint32_t x = noise->state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  noise->state = x;
  return static_cast<int32_t>(x) >> 1;
}

// One-pole low-pass: the state moves `amount_q30` of the way to the input each value.
int64_t synth_lowpass(int64_t* state, int64_t input, int64_t amount_q30) {
  *state += q30_mul(input - *state, amount_q30);
  return *state;
}

// Ramps the last `count` values down to 0.
void synth_taper_end(std::vector<int64_t>* signal, int count) {
  const int64_t length = static_cast<int64_t>(signal->size());
  for (int64_t n = std::max<int64_t>(0, length - count); n < length; ++n) {
    (*signal)[n] = (*signal)[n] * (length - 1 - n) / count;
  }
}

// The signal scaled so that its largest magnitude becomes `peak`, rounded half away
// from zero.
std::vector<int16_t> synth_scale(const std::vector<int64_t>& signal, int64_t peak) {
  int64_t largest = 1;
  for (int64_t v : signal) largest = std::max(largest, v < 0 ? -v : v);
  std::vector<int16_t> out;
  out.reserve(signal.size());
  for (int64_t v : signal) {
    const int64_t twice = v * peak * 2;
    out.push_back(static_cast<int16_t>((twice + (v < 0 ? -largest : largest)) / (2 * largest)));
  }
  return out;
}

// Appends one cycle of a sum of harmonics: harmonic k at amps_permille[k-1] / 1000 times
// gains_q30[k-1], each starting at `phase` (0 for sines, a quarter turn for cosines).
void synth_add_cycle(std::vector<int64_t>* signal, uint32_t cycle, const int64_t* amps_permille,
                     int count, uint32_t phase, const int64_t* gains_q30) {
  for (uint32_t n = 0; n < cycle; ++n) {
    int64_t sum = 0;
    for (int k = 1; k <= count; ++k) {
      const uint32_t at = synth_cycle_phase(static_cast<uint32_t>(k), n, cycle) + phase;
      sum += q30_mul(synth_sine(at), amps_permille[k - 1] * gains_q30[k - 1] / permille);
    }
    signal->push_back(sum);
  }
}

// Multiplies the first `count` values by a ramp rising from from_q30 to 1.
void synth_fade_in(std::vector<int64_t>* signal, int count, int64_t from_q30) {
  for (int n = 0; n < count && n < static_cast<int>(signal->size()); ++n) {
    const int64_t gain = from_q30 + (q30_one - from_q30) * n / count;
    (*signal)[n] = q30_mul((*signal)[n], gain);
  }
}

// A pitched drum: a sine burst whose pitch falls from floor + sweep to the floor, under a
// short click of noise for the beater or stick.
struct BurstRecipe {
  int length;              // values
  int64_t rate;            // Hz it is drawn at
  int64_t floor_hz;        // the pitch it settles to
  int64_t sweep_hz;        // how far above the floor it starts
  int64_t sweep_tau;       // values: the pitch fall's time constant
  int64_t level_tau;       // values: the decay's time constant
  int64_t click_permille;  // the click's level against the burst's
  int64_t click_tau;       // values
  uint32_t seed;           // the click's noise
  int taper;               // values ramped down to 0 at the end
};

// Bass drum: from 160 Hz down to 45, ringing about 0.16 s.  Played at C-4.
constexpr BurstRecipe kick_recipe = {.length = 2400,
                                     .rate = rate_c4,
                                     .floor_hz = 45,
                                     .sweep_hz = 115,
                                     .sweep_tau = 230,
                                     .level_tau = 1300,
                                     .click_permille = 333,
                                     .click_tau = 12,
                                     .seed = 0x6B1C4E2Du,
                                     .taper = 4 * taper_values};
// Tom: from 140 Hz down to 105, a little longer.  Played at A-3, lower notes tune it down.
constexpr BurstRecipe tom_recipe = {.length = 2400,
                                    .rate = rate_c4,
                                    .floor_hz = 105,
                                    .sweep_hz = 35,
                                    .sweep_tau = 300,
                                    .level_tau = 1500,
                                    .click_permille = 200,
                                    .click_tau = 20,
                                    .seed = 0x7F4A7C15u,
                                    .taper = 4 * taper_values};

int64_t q30_permille(int64_t permille_value) {
  return q30_one * permille_value / permille;
}

std::vector<int64_t> synth_burst(const BurstRecipe& recipe) {
  const int64_t floor_hz_q16 = recipe.floor_hz << 16;
  Noise noise{recipe.seed};
  int64_t sweep_hz_q16 = recipe.sweep_hz << 16;
  int64_t level = q30_one;
  int64_t click = q30_permille(recipe.click_permille);
  uint32_t phase = 0;
  std::vector<int64_t> signal;
  for (int n = 0; n < recipe.length; ++n) {
    signal.push_back(q30_mul(synth_sine(phase), level) + q30_mul(noise_next(&noise), click));
    phase += synth_phase_step(floor_hz_q16 + sweep_hz_q16, recipe.rate);
    sweep_hz_q16 = q30_mul(sweep_hz_q16, synth_decay(recipe.sweep_tau));
    level = q30_mul(level, synth_decay(recipe.level_tau));
    click = q30_mul(click, synth_decay(recipe.click_tau));
  }
  synth_taper_end(&signal, recipe.taper);
  return signal;
}

// Snare: two drum-head modes under a burst of softened noise for the snares.  Drawn at
// 16726 Hz, played at D-4.
struct SnareRecipe {
  int length;       // values
  int64_t rate;     // Hz
  int64_t head_hz;  // the head's two modes
  int64_t overtone_hz;
  int64_t head_permille;  // their levels
  int64_t overtone_permille;
  int64_t snares_permille;  // the noise's level
  int64_t head_tau;         // values: each part's decay
  int64_t overtone_tau;
  int64_t snares_tau;
  int64_t softening_permille;  // the noise's low-pass
  uint32_t seed;
  int taper;
};
constexpr SnareRecipe snare_recipe = {.length = 2800,
                                      .rate = 2 * rate_c4,
                                      .head_hz = 185,
                                      .overtone_hz = 330,
                                      .head_permille = 500,
                                      .overtone_permille = 250,
                                      .snares_permille = 800,
                                      .head_tau = 840,
                                      .overtone_tau = 500,
                                      .snares_tau = 1250,
                                      .softening_permille = 600,
                                      .seed = 0x1F0E3A59u,
                                      .taper = 2 * taper_values};

std::vector<int64_t> synth_snare() {
  const SnareRecipe& r = snare_recipe;
  Noise noise{r.seed};
  int64_t head = q30_permille(r.head_permille);
  int64_t overtone = q30_permille(r.overtone_permille);
  int64_t snares = q30_permille(r.snares_permille);
  int64_t smooth = 0;
  uint32_t phase_head = 0;
  uint32_t phase_overtone = 0;
  std::vector<int64_t> signal;
  for (int n = 0; n < r.length; ++n) {
    const int64_t hiss =
        synth_lowpass(&smooth, noise_next(&noise), q30_permille(r.softening_permille));
    signal.push_back(q30_mul(synth_sine(phase_head), head) +
                     q30_mul(synth_sine(phase_overtone), overtone) + q30_mul(hiss, snares));
    phase_head += synth_phase_step(r.head_hz << 16, r.rate);
    phase_overtone += synth_phase_step(r.overtone_hz << 16, r.rate);
    head = q30_mul(head, synth_decay(r.head_tau));
    overtone = q30_mul(overtone, synth_decay(r.overtone_tau));
    snares = q30_mul(snares, synth_decay(r.snares_tau));
  }
  synth_taper_end(&signal, r.taper);
  return signal;
}

// Closed cymbal: high-passed noise with a 13 ms decay.  Drawn at 33452 Hz, played at F#-4.
constexpr int hat_length = 1600;
constexpr int64_t hat_lowpass_permille = 250;  // what the high-pass takes away
constexpr int64_t hat_tau = 435;               // values
constexpr uint32_t hat_seed = 0x2545F491u;

std::vector<int64_t> synth_hat() {
  Noise noise{hat_seed};
  int64_t level = q30_one;
  int64_t low = 0;
  std::vector<int64_t> signal;
  for (int n = 0; n < hat_length; ++n) {
    const int64_t x = noise_next(&noise);
    const int64_t high = x - synth_lowpass(&low, x, q30_permille(hat_lowpass_permille));
    signal.push_back(q30_mul(high, level));
    level = q30_mul(level, synth_decay(hat_tau));
  }
  synth_taper_end(&signal, taper_values);
  return signal;
}

// Crash cymbal: band-limited noise, a splash that settles over its first 1024 values into
// a steady wash that ping-pongs (the score lets it ring down with volume slides).  Drawn
// at 33452 Hz, played at C-4.
constexpr int crash_attack = 1024;
constexpr int crash_loop = 3072;
constexpr int64_t crash_lowpass_permille = 150;  // what the high-pass takes away
constexpr int64_t crash_smoothing_permille = 700;
constexpr int64_t crash_wash_permille = 550;  // the wash's level against the splash's
constexpr uint32_t crash_seed = 0x3C6EF372u;

std::vector<int64_t> synth_crash() {
  Noise noise{crash_seed};
  int64_t low = 0;
  int64_t smooth = 0;
  const int64_t wash = q30_permille(crash_wash_permille);
  std::vector<int64_t> signal;
  for (int n = 0; n < crash_attack + crash_loop; ++n) {
    const int64_t x = noise_next(&noise);
    const int64_t high = x - synth_lowpass(&low, x, q30_permille(crash_lowpass_permille));
    const int64_t bright = synth_lowpass(&smooth, high, q30_permille(crash_smoothing_permille));
    const int64_t level = n < crash_attack ? q30_one - (q30_one - wash) * n / crash_attack : wash;
    signal.push_back(q30_mul(bright, level));
  }
  return signal;
}

// Harmonic recipes, amplitudes per mille of the fundamental.
constexpr std::array<int64_t, 12> cornet_harmonics = {1000, 800, 700, 560, 420, 300,
                                                      210,  140, 90,  60,  40,  25};
constexpr std::array<int64_t, 8> tuba_harmonics = {1000, 650, 420, 280, 170, 100, 60, 35};
constexpr std::array<int64_t, 10> organ_harmonics = {1000, 520, 380, 220, 180, 110, 80, 50, 35, 20};
constexpr std::array<int64_t, 3> piccolo_harmonics = {1000, 120, 60};

// Cornet: a brass tone whose upper harmonics open up over its first 11 cycles; the 12th
// cycle, at full brightness, is the forward loop.  A 48-value cycle: see the instrument
// for its tuning.
constexpr uint32_t cornet_cycle = 48;
constexpr int cornet_cycles = 12;
constexpr int cornet_fade_cycles = 2;
constexpr int64_t cornet_fade_from_permille = 300;
std::vector<int64_t> synth_cornet() {
  constexpr int count = static_cast<int>(cornet_harmonics.size());
  std::vector<int64_t> signal;
  for (int c = 0; c < cornet_cycles; ++c) {
    // Brightness b = (c + 1) / cycles; harmonic k sounds at b^(k-1) of its amplitude.
    const int64_t brightness = q30_one * (c + 1) / cornet_cycles;
    std::array<int64_t, count> gains{};
    int64_t gain = q30_one;
    for (int k = 0; k < count; ++k) {
      gains[k] = gain;
      gain = q30_mul(gain, brightness);
    }
    synth_add_cycle(&signal, cornet_cycle, cornet_harmonics.data(), count, 0, gains.data());
  }
  synth_fade_in(&signal, cornet_fade_cycles * cornet_cycle,
                q30_permille(cornet_fade_from_permille));
  return signal;
}

// Tuba: a round brass bass with a brighter blat in its first cycles; the 6th cycle is the
// forward loop.  A 64-value cycle, an octave below C-4 at 8363 Hz.
constexpr uint32_t tuba_cycle = 64;
constexpr int tuba_cycles = 6;
constexpr int64_t tuba_fade_from_permille = 400;  // over the first cycle
constexpr int64_t tuba_blat_divisor = 2;          // harmonic k's blat: (k - 1) / 2
std::vector<int64_t> synth_tuba() {
  constexpr int count = static_cast<int>(tuba_harmonics.size());
  std::vector<int64_t> signal;
  for (int c = 0; c < tuba_cycles; ++c) {
    // The blat: harmonic k gains (k - 1) / 2 times the share of the attack still to go.
    const int64_t still = q30_one * (tuba_cycles - 1 - c) / (tuba_cycles - 1);
    std::array<int64_t, count> gains{};
    for (int k = 0; k < count; ++k) gains[k] = q30_one + still * k / tuba_blat_divisor;
    synth_add_cycle(&signal, tuba_cycle, tuba_harmonics.data(), count, 0, gains.data());
  }
  synth_fade_in(&signal, static_cast<int>(tuba_cycle), q30_permille(tuba_fade_from_permille));
  return signal;
}

// Reed organ, for the off-beat chords and the trio's held chords: a cosine sum that
// swells in over `cycles` cycles, then a ping-pong loop over half a cycle.  A cosine sum
// is symmetric about its cycle start and its half cycle, so playing the half cycle
// forward and back is the tone itself, with no seam.
std::vector<int64_t> synth_organ(uint32_t cycle, int cycles, int harmonics) {
  std::array<int64_t, organ_harmonics.size()> gains{};
  gains.fill(q30_one);
  std::vector<int64_t> signal;
  for (int c = 0; c < cycles + 1; ++c) {
    synth_add_cycle(&signal, cycle, organ_harmonics.data(), harmonics, quarter_turn, gains.data());
  }
  signal.resize(static_cast<size_t>(cycles) * cycle + cycle / 2);
  synth_fade_in(&signal, cycles * static_cast<int>(cycle), 0);
  return signal;
}

// Piccolo: a near-sine with a breath of low-passed noise over its first ten cycles; the
// 11th cycle is the forward loop.  A 24-value cycle: see the instrument for its tuning.
constexpr uint32_t piccolo_cycle = 24;
constexpr int piccolo_cycles = 11;
constexpr int64_t piccolo_breath_permille = 333;  // the breath's level at the start
constexpr int64_t piccolo_breath_lowpass_permille = 333;
constexpr uint32_t piccolo_seed = 0x5851F42Du;
constexpr int piccolo_fade_cycles = 2;
constexpr int64_t piccolo_fade_from_permille = 250;

std::vector<int64_t> synth_piccolo() {
  constexpr int count = static_cast<int>(piccolo_harmonics.size());
  std::array<int64_t, count> gains{};
  gains.fill(q30_one);
  std::vector<int64_t> signal;
  for (int c = 0; c < piccolo_cycles; ++c) {
    synth_add_cycle(&signal, piccolo_cycle, piccolo_harmonics.data(), count, 0, gains.data());
  }
  constexpr int breath_values = (piccolo_cycles - 1) * static_cast<int>(piccolo_cycle);
  Noise noise{piccolo_seed};
  int64_t smooth = 0;
  for (int n = 0; n < breath_values; ++n) {
    const int64_t breath =
        synth_lowpass(&smooth, noise_next(&noise), q30_permille(piccolo_breath_lowpass_permille));
    // The breath fades out linearly, gone where the loop begins.
    signal[n] += breath * piccolo_breath_permille / permille * (breath_values - n) / breath_values;
  }
  synth_fade_in(&signal, piccolo_fade_cycles * static_cast<int>(piccolo_cycle),
                q30_permille(piccolo_fade_from_permille));
  return signal;
}

// Bell lyre: a struck bar, its fundamental under the bar's inharmonic partials (2.76 and
// 5.40 times the fundamental) that die away within the first 24 cycles; the pure 25th
// cycle is the forward loop (the score lets the tone ring down).  A 64-value cycle.
constexpr uint32_t bell_cycle = 64;
constexpr int bell_attack_cycles = 24;
constexpr int64_t bell_fundamental_permille = 600;
struct BellPartial {
  uint64_t ratio_hundredths;  // its frequency against the fundamental's, in hundredths
  int64_t level_permille;
  int64_t tau;  // values
};
constexpr std::array<BellPartial, 2> bell_partials = {{{276, 667, 420}, {540, 400, 200}}};
constexpr uint64_t hundredths = 100;

std::vector<int64_t> synth_bell() {
  constexpr int attack = bell_attack_cycles * static_cast<int>(bell_cycle);
  constexpr int length = attack + static_cast<int>(bell_cycle);
  std::array<uint32_t, bell_partials.size()> steps{};  // 2^32 x ratio / cycle
  std::array<uint32_t, bell_partials.size()> phases{};
  std::array<int64_t, bell_partials.size()> levels{};
  for (size_t i = 0; i < bell_partials.size(); ++i) {
    steps[i] = static_cast<uint32_t>((bell_partials[i].ratio_hundredths << 32) /
                                     (hundredths * bell_cycle));
    levels[i] = q30_permille(bell_partials[i].level_permille);
  }
  std::vector<int64_t> signal;
  for (int n = 0; n < length; ++n) {
    int64_t x = q30_mul(synth_sine(synth_cycle_phase(1, static_cast<uint32_t>(n), bell_cycle)),
                        q30_permille(bell_fundamental_permille));
    for (size_t i = 0; i < bell_partials.size(); ++i) {
      // The partials fade out linearly as well, gone exactly where the loop begins.
      if (n < attack) x += q30_mul(synth_sine(phases[i]), levels[i]) * (attack - n) / attack;
      phases[i] += steps[i];
      levels[i] = q30_mul(levels[i], synth_decay(bell_partials[i].tau));
    }
    signal.push_back(x);
  }
  return signal;
}

// ---------------------------------------------------------------------------------------
// Instruments
// ---------------------------------------------------------------------------------------

enum InstrumentNumber : uint8_t {
  ins_kit = 1,      // bass drum, snare, closed cymbal, tom through the keymap
  ins_crash = 2,    // crash cymbal
  ins_tuba = 3,     // bass
  ins_cornet = 4,   // lead
  ins_piccolo = 5,  // obbligato and fanfare doubling
  ins_organ = 6,    // chords, low and high samples through the keymap
  ins_bells = 7,    // bell lyre
};

// Cell notes: octave x 12 + semitone + 1, C-0 = 1.
constexpr int semitones_per_octave = 12;
constexpr uint8_t note_of(int octave, int semitone) {
  return static_cast<uint8_t>(octave * semitones_per_octave + semitone + 1);
}
constexpr uint8_t kit_tom = note_of(3, 9);      // A-3 plays the tom as drawn
constexpr uint8_t kit_kick = note_of(4, 0);     // C-4
constexpr uint8_t kit_snare = note_of(4, 2);    // D-4
constexpr uint8_t kit_hat = note_of(4, 6);      // F#-4
constexpr uint8_t organ_split = note_of(4, 0);  // the high organ sample from C-4 up

XmSample sample_make(const char* name, const std::vector<int64_t>& signal, bool sixteen_bit) {
  XmSample sample;
  sample.name = name;
  sample.sixteen_bit = sixteen_bit;
  sample.values = synth_scale(signal, sixteen_bit ? peak_16bit : peak_8bit);
  return sample;
}

void sample_loop(XmSample* sample, uint8_t type, uint32_t start, uint32_t length) {
  sample->loop_type = type;
  sample->loop_start = start;
  sample->loop_length = length;
}

// The keymap slot for cell notes first..last (cell note numbers, both included).
void instrument_map(XmInstrument* instrument, uint8_t first, uint8_t last, uint8_t slot) {
  for (int note = first; note <= last; ++note) instrument->keymap[note - 1] = slot;
}

XmInstrument instrument_kit() {
  XmInstrument kit;
  kit.name = "drum kit";
  XmSample kick = sample_make("bass drum", synth_burst(kick_recipe), false);
  kick.volume = 60;
  XmSample snare = sample_make("snare", synth_snare(), false);
  snare.volume = 44;
  // Each drum plays at the rate it is drawn at on its own note: the snare's D-4 becomes
  // C-5 (16726 Hz), the cymbal's F#-4 C-6 (33452 Hz), the tom's A-3 C-4 (8363 Hz).
  snare.relative_note = static_cast<int8_t>(note_of(5, 0) - kit_snare);
  XmSample hat = sample_make("closed cymbal", synth_hat(), false);
  hat.volume = 24;
  hat.relative_note = static_cast<int8_t>(note_of(6, 0) - kit_hat);
  hat.pan = 104;
  XmSample tom = sample_make("tom", synth_burst(tom_recipe), false);
  tom.volume = 48;
  tom.relative_note = static_cast<int8_t>(note_of(4, 0) - kit_tom);
  enum : uint8_t { slot_kick, slot_snare, slot_hat, slot_tom };
  kit.samples = {kick, snare, hat, tom};
  // Below C-4 the tom (tuned by the note), then the bass drum, the snare from D-4 and the
  // closed cymbal from F#-4 up.
  instrument_map(&kit, 1, kit_kick - 1, slot_tom);
  instrument_map(&kit, kit_kick, kit_snare - 1, slot_kick);
  instrument_map(&kit, kit_snare, kit_hat - 1, slot_snare);
  instrument_map(&kit, kit_hat, instrument_keymap_notes, slot_hat);
  return kit;
}

XmInstrument instrument_crash() {
  XmInstrument crash;
  crash.name = "crash cymbal";
  XmSample sample = sample_make("crash", synth_crash(), false);
  sample_loop(&sample, xm_loop_pingpong, crash_attack, crash_loop);
  sample.volume = 36;
  sample.relative_note = 24;  // C-4 + 24 = C-6: 33452 Hz
  sample.pan = 150;
  crash.samples = {sample};
  crash.fadeout = 0x400;
  return crash;
}

XmInstrument instrument_tuba() {
  XmInstrument tuba;
  tuba.name = "tuba";
  XmSample sample = sample_make("tuba", synth_tuba(), true);
  sample_loop(&sample, xm_loop_forward, (tuba_cycles - 1) * tuba_cycle, tuba_cycle);
  sample.volume = 48;
  sample.relative_note = 12;  // a 64-value cycle sounds an octave below a 32-value one
  tuba.samples = {sample};
  tuba.fadeout = 0x800;
  return tuba;
}

// The lead's pan drifts a little to the right as a note starts and holds there (the
// sustain point) until the note is released.
XmInstrument instrument_cornet() {
  XmInstrument cornet;
  cornet.name = "cornet";
  XmSample sample = sample_make("cornet", synth_cornet(), true);
  sample_loop(&sample, xm_loop_forward, (cornet_cycles - 1) * cornet_cycle, cornet_cycle);
  sample.volume = 40;
  // A 48-value cycle lies 7.01955 semitones below a 32-value one: relative note 7 and
  // finetune 2 (a 64th of a semitone, the finest the period takes) tune it within 0.4 cent.
  sample.relative_note = 7;
  sample.finetune = 2;
  cornet.samples = {sample};
  cornet.pan.points = {{0, 32}, {12, 26}, {24, 32}};
  cornet.pan.sustain = 1;
  cornet.pan.type = ENVELOPE_ON | ENVELOPE_SUSTAIN;
  cornet.fadeout = 0x600;
  return cornet;
}

// The piccolo's pan swings in from the left and holds at its sustain point.
XmInstrument instrument_piccolo() {
  XmInstrument piccolo;
  piccolo.name = "piccolo";
  XmSample sample = sample_make("piccolo", synth_piccolo(), false);
  sample_loop(&sample, xm_loop_forward, (piccolo_cycles - 1) * piccolo_cycle, piccolo_cycle);
  sample.volume = 28;
  sample.pan = 150;
  // A 24-value cycle lies 4.98045 semitones above a 32-value one: relative note -5 and
  // finetune 2 tune it within 0.4 cent.
  sample.relative_note = -5;
  sample.finetune = 2;
  piccolo.samples = {sample};
  piccolo.pan.points = {{0, 48}, {16, 38}, {32, 32}};
  piccolo.pan.sustain = 1;
  piccolo.pan.type = ENVELOPE_ON | ENVELOPE_SUSTAIN;
  piccolo.fadeout = 0x800;
  return piccolo;
}

constexpr uint32_t organ_cycle = 64;

// The organ's pan sways slowly left and right from the centre for as long as a note is
// held (a loop of 96 ticks, about two seconds; a short chord hardly moves).
XmInstrument instrument_organ() {
  XmInstrument organ;
  organ.name = "reed organ";
  constexpr int low_cycles = 8;
  constexpr int high_cycles = 8;
  constexpr int low_harmonics = 10;  // the low sample, for notes below C-4, is reedier
  constexpr int high_harmonics = 6;
  // Both samples draw a 64-value cycle and share their tuning, so that a slur across the
  // split (which changes the sample the note selects, not the one sounding) keeps its pitch.
  XmSample low =
      sample_make("organ low", synth_organ(organ_cycle, low_cycles, low_harmonics), true);
  sample_loop(&low, xm_loop_pingpong, low_cycles * organ_cycle, organ_cycle / 2);
  low.volume = 26;
  low.relative_note = 12;  // a 64-value cycle sounds an octave below a 32-value one
  XmSample high =
      sample_make("organ high", synth_organ(organ_cycle, high_cycles, high_harmonics), true);
  sample_loop(&high, xm_loop_pingpong, high_cycles * organ_cycle, organ_cycle / 2);
  high.volume = 26;
  high.relative_note = 12;
  enum : uint8_t { slot_low, slot_high };
  organ.samples = {low, high};
  instrument_map(&organ, 1, organ_split - 1, slot_low);
  instrument_map(&organ, organ_split, instrument_keymap_notes, slot_high);
  organ.pan.points = {{0, 32}, {24, 44}, {72, 20}, {96, 32}};
  organ.pan.loop_start = 0;
  organ.pan.loop_end = 3;
  organ.pan.type = ENVELOPE_ON | ENVELOPE_LOOP;
  organ.fadeout = 0x400;
  return organ;
}

XmInstrument instrument_bells() {
  XmInstrument bells;
  bells.name = "bell lyre";
  XmSample sample = sample_make("bell lyre", synth_bell(), false);
  sample_loop(&sample, xm_loop_forward, bell_attack_cycles * bell_cycle, bell_cycle);
  sample.volume = 36;
  sample.relative_note = 12;
  sample.pan = 100;
  bells.samples = {sample};
  bells.fadeout = 0x300;
  return bells;
}

// ---------------------------------------------------------------------------------------
// Score
// ---------------------------------------------------------------------------------------

constexpr uint16_t song_channels = 10;
constexpr int bar_rows = 8;  // 2/4 time, a row is a sixteenth note
constexpr int beat_rows = 4;
constexpr int phrase_rows = 32;  // four bars

enum ScoreChannel : int {
  ch_kick = 0,  // bass drum and toms; the speed and tempo changes ride here
  ch_snare = 1,
  ch_hat = 2,
  ch_crash = 3,
  ch_tuba = 4,
  ch_lead = 5,
  ch_counter = 6,  // piccolo, bell lyre or the trio's arpeggio
  ch_chord0 = 7,   // organ voices
  ch_chord1 = 8,
  ch_chord2 = 9,
};

// Volume-column bytes, the amount added where they take one: a volume 0..64 (vol_set); an
// amount every tick of the row (vol_down, vol_up) or on its first tick (the _once ones); a
// pan / 16 (vol_pan); a pan slide every tick towards slot 1, right (vol_pan_down) or slot 0,
// left (vol_pan_up).  vol_legato: the note changes pitch without restarting.
constexpr uint8_t vol_set = xm_vc_volume_first;
constexpr uint8_t vol_down = xm_column_byte(xm_vc_slide_down, 0);
constexpr uint8_t vol_up = xm_column_byte(xm_vc_slide_up, 0);
constexpr uint8_t vol_down_once = xm_column_byte(xm_vc_fine_down, 0);
constexpr uint8_t vol_up_once = xm_column_byte(xm_vc_fine_up, 0);
constexpr uint8_t vol_pan = xm_column_byte(xm_vc_set_pan, 0);
constexpr uint8_t vol_pan_down = xm_column_byte(xm_vc_pan_left, 0);
constexpr uint8_t vol_pan_up = xm_column_byte(xm_vc_pan_right, 0);
constexpr uint8_t vol_legato = xm_column_byte(xm_vc_tone_porta, 0);

constexpr uint8_t song_speed = 6;
constexpr uint8_t song_bpm = 125;
constexpr int volume_max = 64;   // the channel volume's top
constexpr int organ_voices = 3;  // chord voices, channels ch_chord0 onwards
constexpr int offbeat_rows = 2;  // an eighth note after the beat
constexpr int two_octaves = 2 * semitones_per_octave;
constexpr int three_octaves = 3 * semitones_per_octave;

// A score line or chord the composer cannot read is a fault in the composer itself: it
// stops with the reason rather than write a module that is not the one composed.
[[noreturn]] void compose_fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "compose: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void compose_require(bool condition, const char* what, std::string_view detail = "") {
  if (!condition) compose_fail(what, detail);
}

NoteCell& score_at(XmPattern* pattern, int row, int channel) {
  compose_require(row >= 0 && row < pattern->rows && channel >= 0 && channel < song_channels,
                  "cell outside the pattern");
  return xm_cell(pattern, row, channel);
}

void score_volume(XmPattern* pattern, int row, int channel, uint8_t volume) {
  NoteCell& cell = score_at(pattern, row, channel);
  compose_require(cell.volume == 0, "two volume-column commands in one cell");
  cell.volume = volume;
}

void score_effect(XmPattern* pattern, int row, int channel, uint8_t effect, uint8_t param) {
  NoteCell& cell = score_at(pattern, row, channel);
  compose_require(cell.effect == 0 && cell.param == 0, "two effects in one cell");
  cell.effect = effect;
  cell.param = param;
}

void score_note(XmPattern* pattern, int row, int channel, uint8_t note, uint8_t instrument,
                uint8_t volume = 0) {
  NoteCell& cell = score_at(pattern, row, channel);
  compose_require(cell.note == 0, "two notes in one cell");
  cell.note = note;
  cell.instrument = instrument;
  if (volume != 0) score_volume(pattern, row, channel, volume);
}

// "C4", "F#3", "Bb1": the cell note (tracker octaves, C-4 the middle C).
uint8_t score_pitch(std::string_view name) {
  constexpr int letter_semitones[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  compose_require(name.size() >= 2 && name[0] >= 'A' && name[0] <= 'G', "bad note", name);
  int semitone = letter_semitones[name[0] - 'A'];
  size_t at = 1;
  if (name[at] == '#') {
    ++semitone;
    ++at;
  } else if (name[at] == 'b') {
    --semitone;
    ++at;
  }
  compose_require(at + 1 == name.size() && name[at] >= '0' && name[at] <= '7', "bad note", name);
  const int note = (name[at] - '0') * semitones_per_octave + semitone + 1;
  compose_require(note >= 1 && note <= instrument_keymap_notes, "note out of range", name);
  return static_cast<uint8_t>(note);
}

// How one part plays a line of the score.
struct Part {
  int channel;
  uint8_t instrument;
  int volume = -1;                 // channel volume set with each note, 0..64; -1: the sample's
  int gate = 0;                    // rows after which a note is released; 0: held to the next
  bool release_by_effect = false;  // release with effect 0x14 instead of the key-off note
  int accent = 12;                 // added to the volume by a '!' after a note
  int transpose = 0;               // semitones
};

void score_release(XmPattern* pattern, const Part& part, int row) {
  if (part.release_by_effect) {
    score_effect(pattern, row, part.channel, xm_fx_key_off, 0);
  } else {
    score_note(pattern, row, part.channel, xm_note_key_off, 0);
  }
}

// Writes a line from `row` on and returns the row after it.  Tokens, separated by
// blanks ('|' bar lines are skipped): NOTE.ROWS plays a note (a '~' before it slurs it
// from the note before, without restarting the sound; a '!' after it accents it);
// r.ROWS releases the sound; _.ROWS lets it go on.
int score_line(XmPattern* pattern, const Part& part, int row, std::string_view text) {
  bool sounding = false;
  while (!text.empty()) {
    const size_t blank = text.find(' ');
    std::string_view token = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
    if (token.empty() || token == "|") continue;
    const bool legato = token.front() == '~';
    if (legato) token.remove_prefix(1);
    const bool accent = token.back() == '!';
    if (accent) token.remove_suffix(1);
    const size_t dot = token.find('.');
    compose_require(dot != std::string_view::npos, "token without a length", token);
    const std::string_view name = token.substr(0, dot);
    const int rows = std::atoi(std::string(token.substr(dot + 1)).c_str());
    compose_require(rows > 0, "token without a length", token);
    if (name == "_") {
      row += rows;
      continue;
    }
    if (name == "r") {
      score_release(pattern, part, row);
      sounding = false;
      row += rows;
      continue;
    }
    const uint8_t note = static_cast<uint8_t>(score_pitch(name) + part.transpose);
    if (legato) {
      compose_require(sounding, "a slur needs a sounding note before it", token);
      score_note(pattern, row, part.channel, note, 0, vol_legato);
    } else {
      uint8_t volume = 0;
      if (part.volume >= 0) {
        volume = static_cast<uint8_t>(
            vol_set + std::min(volume_max, part.volume + (accent ? part.accent : 0)));
      }
      score_note(pattern, row, part.channel, note, part.instrument, volume);
    }
    sounding = true;
    if (part.gate > 0 && part.gate < rows) {
      score_release(pattern, part, row + part.gate);
      sounding = false;
    }
    row += rows;
  }
  return row;
}

void score_phrase(XmPattern* pattern, const Part& part, std::string_view text) {
  const int end = score_line(pattern, part, 0, text);
  compose_require(end == pattern->rows, "a line does not fill its pattern", text);
}

// Drum steps from `row` on, one character per row ('|' and blanks skipped): x a hit,
// X an accented hit, o a ghost note at half the volume, '.' nothing.
void score_steps(XmPattern* pattern, const Part& part, int row, uint8_t note,
                 std::string_view steps) {
  for (char step : steps) {
    if (step == '|' || step == ' ') continue;
    if (step != '.') {
      int volume = part.volume;
      if (step == 'X') volume += part.accent;
      if (step == 'o') volume /= 2;
      compose_require(step == 'x' || step == 'X' || step == 'o', "bad drum step");
      score_note(pattern, row, part.channel, note, part.instrument,
                 static_cast<uint8_t>(vol_set + std::min(volume_max, volume)));
    }
    ++row;
  }
}

// The closed cymbal on every other row from `first` to `last`: the first stroke names the
// instrument and sets its level, the later ones only restrike it, each on the beat a
// little louder and off the beat a little softer (volume-column slides that act once).
void score_cymbal_ticks(XmPattern* pattern, int first, int last, int volume, int swing) {
  score_note(pattern, first, ch_hat, kit_hat, ins_kit, static_cast<uint8_t>(vol_set + volume));
  for (int row = first + 2; row <= last; row += 2) {
    const bool on_beat = row % beat_rows == 0;
    score_note(pattern, row, ch_hat, kit_hat, 0,
               static_cast<uint8_t>((on_beat ? vol_up_once : vol_down_once) + swing));
  }
}

// A crash at `row`, ringing down by `fall` volume every tick for `rows` rows, then damped.
void score_crash(XmPattern* pattern, int row, int volume, int fall, int rows) {
  score_note(pattern, row, ch_crash, note_of(4, 0), ins_crash,
             static_cast<uint8_t>(vol_set + volume));
  for (int r = row + 1; r < row + rows && r < pattern->rows; ++r) {
    score_volume(pattern, r, ch_crash, static_cast<uint8_t>(vol_down + fall));
  }
  if (row + rows < pattern->rows) score_effect(pattern, row + rows, ch_crash, xm_fx_key_off, 0);
}

struct Chord {
  const char* name;
  const char* bass[2];  // tuba: the root on the first beat, the other note on the second
  const char* voices[organ_voices];  // organ voicing, bottom up
  const char* root;                  // the trio's accordion note
  uint8_t arpeggio;                  // its arpeggio offsets, semitones above the root
};

constexpr Chord chord_table[] = {
    {"F", {"F2", "C2"}, {"A3", "C4", "F4"}, "F4", 0x47},
    {"Bb", {"Bb1", "F2"}, {"Bb3", "D4", "F4"}, "Bb4", 0x47},
    {"C7", {"C2", "G2"}, {"G3", "Bb3", "E4"}, "C5", 0x4A},
    {"C", {"C2", "G2"}, {"G3", "C4", "E4"}, "C5", 0x47},
    {"Dm", {"D2", "A1"}, {"A3", "D4", "F4"}, "D5", 0x37},
    {"G7", {"G2", "D2"}, {"B3", "D4", "F4"}, "G4", 0x4A},
    {"A7", {"A1", "E2"}, {"G3", "C#4", "E4"}, "A4", 0x4A},
    {"Eb", {"Eb2", "Bb1"}, {"Bb3", "Eb4", "G4"}, "Eb4", 0x47},
    {"F7", {"F2", "C2"}, {"A3", "C4", "Eb4"}, "F4", 0x4A},
    {"Gm", {"G2", "D2"}, {"Bb3", "D4", "G4"}, "G4", 0x37},
    {"Cm", {"C2", "G2"}, {"G3", "C4", "Eb4"}, "C5", 0x37},
    {"D7", {"D2", "A1"}, {"A3", "C4", "F#4"}, "D4", 0x4A},
    {"Bb7", {"Bb1", "F2"}, {"Ab3", "D4", "F4"}, "Bb4", 0x4A},
};

const Chord& score_chord(std::string_view name) {
  for (const Chord& chord : chord_table) {
    if (name == chord.name) return chord;
  }
  compose_fail("unknown chord", name);
}

// The chords of a phrase, one per beat: "F F | Bb Bb | C7 C7 | F F".
std::vector<const Chord*> score_beats(std::string_view text, int beats) {
  std::vector<const Chord*> chords;
  while (!text.empty()) {
    const size_t blank = text.find(' ');
    const std::string_view token = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
    if (token.empty() || token == "|") continue;
    chords.push_back(&score_chord(token));
  }
  compose_require(static_cast<int>(chords.size()) == beats, "chords do not fill the phrase");
  return chords;
}

// The organ voices spread: the lowest a little right, the middle at the sample's centre,
// the highest a little left.
constexpr uint8_t chord_pans[organ_voices] = {vol_pan + 5, 0, vol_pan + 11};

// Oom-pah: the tuba on the beats (the root, then the other note unless the chord changes),
// the organ chord on the off-beats, short.
void score_oompah(XmPattern* pattern, std::string_view chords_text, int tuba_volume) {
  const int beats = pattern->rows / beat_rows;
  const std::vector<const Chord*> chords = score_beats(chords_text, beats);
  const Part tuba{ch_tuba, ins_tuba, tuba_volume, 2};
  for (int beat = 0; beat < beats; ++beat) {
    const Chord& chord = *chords[beat];
    const int row = beat * beat_rows;
    const bool second = beat % 2 == 1 && chords[beat - 1] == &chord;
    score_note(pattern, row, ch_tuba, score_pitch(chord.bass[second ? 1 : 0]), ins_tuba,
               static_cast<uint8_t>(vol_set + tuba.volume));
    score_release(pattern, tuba, row + tuba.gate);
    for (int voice = 0; voice < organ_voices; ++voice) {
      const Part organ{ch_chord0 + voice, ins_organ, -1, 1, true};
      score_note(pattern, row + offbeat_rows, organ.channel, score_pitch(chord.voices[voice]),
                 ins_organ, chord_pans[voice]);
      score_release(pattern, organ, row + offbeat_rows + organ.gate);
    }
  }
}

// Held chords: the tuba on the beats, longer; the organ voices struck at the phrase's
// start and slurred to the next chord's notes where they change.
void score_held(XmPattern* pattern, std::string_view chords_text, int tuba_volume,
                int organ_volume) {
  const int beats = pattern->rows / beat_rows;
  const std::vector<const Chord*> chords = score_beats(chords_text, beats);
  const Part tuba{ch_tuba, ins_tuba, tuba_volume, 3};
  for (int beat = 0; beat < beats; ++beat) {
    const Chord& chord = *chords[beat];
    const int row = beat * beat_rows;
    const bool second = beat % 2 == 1 && chords[beat - 1] == &chord;
    score_note(pattern, row, ch_tuba, score_pitch(chord.bass[second ? 1 : 0]), ins_tuba,
               static_cast<uint8_t>(vol_set + tuba.volume));
    score_release(pattern, tuba, row + tuba.gate);
    for (int voice = 0; voice < organ_voices; ++voice) {
      const uint8_t note = score_pitch(chord.voices[voice]);
      if (beat == 0) {
        score_note(pattern, row, ch_chord0 + voice, note, ins_organ,
                   static_cast<uint8_t>(vol_set + organ_volume));
      } else if (note != score_pitch(chords[beat - 1]->voices[voice])) {
        score_note(pattern, row, ch_chord0 + voice, note, 0, vol_legato);
      }
    }
  }
}

// The trio's accordion: one organ note per bar on the chord's root, arpeggiated through
// the chord every tick, its pan swaying across the field bar by bar.
void score_accordion(XmPattern* pattern, std::string_view chords_text) {
  const int beats = pattern->rows / beat_rows;
  const std::vector<const Chord*> chords = score_beats(chords_text, beats);
  for (int row = 0; row < pattern->rows; ++row) {
    const Chord& chord = *chords[row / beat_rows];
    if (row % bar_rows == 0) {
      score_note(pattern, row, ch_counter, score_pitch(chord.root), ins_organ,
                 static_cast<uint8_t>(vol_pan + ((row / bar_rows) % 2 == 0 ? 4 : 11)));
    } else {
      score_volume(
          pattern, row, ch_counter,
          static_cast<uint8_t>((row / bar_rows) % 2 == 0 ? vol_pan_up + 2 : vol_pan_down + 2));
    }
    score_effect(pattern, row, ch_counter, xm_fx_arpeggio, chord.arpeggio);
  }
}

// The piccolo's obbligato: broken chords in sixteenths two octaves above the organ
// voicing, up on the first beat of a bar and down on the second.
void score_obbligato(XmPattern* pattern, std::string_view chords_text, int volume) {
  const int beats = pattern->rows / beat_rows;
  const std::vector<const Chord*> chords = score_beats(chords_text, beats);
  // Voices of the organ chord, 3 standing for the lowest an octave up.
  constexpr int octave_up = organ_voices;
  constexpr int up[beat_rows] = {0, 1, 2, octave_up};
  constexpr int down[beat_rows] = {octave_up, 2, 1, 2};
  constexpr int beat_accent = 6;
  for (int beat = 0; beat < beats; ++beat) {
    const Chord& chord = *chords[beat];
    for (int step = 0; step < beat_rows; ++step) {
      const int voice = (beat % 2 == 0 ? up : down)[step];
      const uint8_t note =
          voice == octave_up ? static_cast<uint8_t>(score_pitch(chord.voices[0]) + three_octaves)
                             : static_cast<uint8_t>(score_pitch(chord.voices[voice]) + two_octaves);
      score_note(pattern, beat * beat_rows + step, ch_counter, note, ins_piccolo,
                 static_cast<uint8_t>(vol_set + volume + (step == 0 ? beat_accent : 0)));
    }
  }
}

// A struck bell note ringing down with the volume slide (its memory carries the rate on).
void score_bell(XmPattern* pattern, int row, std::string_view note, int volume, int rows) {
  score_note(pattern, row, ch_counter, score_pitch(note), ins_bells,
             static_cast<uint8_t>(vol_set + volume));
  score_effect(pattern, row, ch_counter, xm_fx_volume_slide, 0x01);
  for (int r = row + 1; r < row + rows; ++r)
    score_effect(pattern, r, ch_counter, xm_fx_volume_slide, 0);
}

// A fall-off: the note slides down (portamento down) and fades over `rows` rows.
void score_fall(XmPattern* pattern, int channel, int row, int rows, uint8_t rate) {
  score_effect(pattern, row, channel, xm_fx_porta_down, rate);
  for (int r = row + 1; r < row + rows; ++r) {
    score_effect(pattern, r, channel, xm_fx_porta_down, 0);
    score_volume(pattern, r, channel, vol_down + 2);
  }
}

// The march drums: bass drum on the beats, the snare's cadence, the closed cymbal ticking.
void score_march_drums(XmPattern* pattern, bool fill) {
  const Part kick{ch_kick, ins_kit, 40};
  const Part snare{ch_snare, ins_kit, 36};
  score_steps(pattern, kick, 0, kit_kick, "X...x... x...x... x...x... x...x...");
  score_steps(pattern, snare, 0, kit_snare,
              fill ? "x.o.x.oo x.o.x.o. x.o.x.oo x.o.xxXX" : "x.o.x.oo x.o.x.o. x.o.x.oo x.o.x.xo");
  score_cymbal_ticks(pattern, 2, pattern->rows - 2, 18, 5);
}

// Lighter drums for the trio: the bass drum on the bar, a soft snare on the second beat.
void score_trio_drums(XmPattern* pattern) {
  const Part kick{ch_kick, ins_kit, 28};
  const Part snare{ch_snare, ins_kit, 16};
  score_steps(pattern, kick, 0, kit_kick, "x....... x....... x....... x.......");
  score_steps(pattern, snare, 0, kit_snare, "....x... ....x.o. ....x... ....x.oo");
  score_cymbal_ticks(pattern, 2, pattern->rows - 2, 10, 4);
}

XmPattern score_pattern(int rows = phrase_rows) {
  return xm_pattern_make(static_cast<uint16_t>(rows), song_channels);
}

// --- The tunes -------------------------------------------------------------------------

// First strain, F major.
constexpr std::string_view strain_a1 =
    "A4.3 Bb4.1 C5.2 A4.2 | D5.3 C5.1 Bb4.2 F5.2 | E5.3 D5.1 C5.2 Bb4.2 | A4.4 F4.2 C5.2";
constexpr std::string_view strain_a2 =
    "F5.3 E5.1 D5.2 C5.2 | D5.2 F5.2 A5.3 F5.1 | G5.3 F5.1 D5.2 B4.2 | C5.4 r.2 C5.1 C5.1";
constexpr std::string_view strain_a3 =
    "D5.3 C5.1 Bb4.2 D5.2 | C5.3 Bb4.1 G4.2 E4.2 | F4.2 A4.2 C5.2 A4.2 | F4.4 r.4";
constexpr std::string_view chords_a1 = "F F | Bb Bb | C7 C7 | F F";
constexpr std::string_view chords_a2 = "F F | Dm Dm | G7 G7 | C C";
constexpr std::string_view chords_a3 = "Bb Bb | C7 C7 | F F | F F";

// Second strain, from D minor.
constexpr std::string_view strain_b1 =
    "A4.2 D5.2 F5.2 D5.2 | E5.3 D5.1 C#5.2 A4.2 | D5.2 F5.2 A5.2 F5.2 | G5.3 F5.1 E5.2 C5.2";
constexpr std::string_view strain_b2 =
    "F5.3 E5.1 F5.2 C5.2 | D5.3 C5.1 Bb4.2 D5.2 | B4.2 D5.2 G5.2 F5.2 | E5.2 G5.2 C5.2 Bb4.2";
constexpr std::string_view strain_b3 =
    "A4.2 C5.2 F5.2 A5.2 | F5.2 D5.2 E5.2 C5.2 | F5.4 C5.2 A4.2 | F4.4 r.4";
constexpr std::string_view chords_b1 = "Dm Dm | A7 A7 | Dm Dm | C7 C7";
constexpr std::string_view chords_b2 = "F F | Bb Bb | G7 G7 | C7 C7";
constexpr std::string_view chords_b3 = "F F | Bb C7 | F F | F F";

// Trio, B flat major, slurred.
constexpr std::string_view trio_c1 = "D5.6 ~C5.1 ~Bb4.1 | Eb5.4 ~G5.4 | F5.4 ~Eb5.2 ~C5.2 | D5.8";
constexpr std::string_view trio_c2 =
    "F5.6 ~D5.2 | G5.4 ~D5.2 ~Bb4.2 | C5.4 ~E5.2 ~G5.2 | F5.4 ~Eb5.4";
constexpr std::string_view trio_c3 = "G5.6 ~F5.1 ~Eb5.1 | C5.3 ~A4.1 ~F4.2 ~A4.2 | Bb4.8 | r.8";
constexpr std::string_view chords_c1 = "Bb Bb | Eb Eb | F7 F7 | Bb Bb";
constexpr std::string_view chords_c2 = "Bb Bb | Gm Gm | C7 C7 | F7 F7";
constexpr std::string_view chords_c3 = "Eb Eb | F7 F7 | Bb Bb | Bb Bb";

// The same tunes, marked for the grandioso (no slurs: every note tongued).
constexpr std::string_view grand_c1 = "D5.6 C5.1 Bb4.1 | Eb5.4 G5.4 | F5.4 Eb5.2 C5.2 | D5.8";
constexpr std::string_view grand_c2 = "F5.6 D5.2 | G5.4 D5.2 Bb4.2 | C5.4 E5.2 G5.2 | F5.4 Eb5.4";
constexpr std::string_view grand_c3 =
    "G5.6 F5.1 Eb5.1 | C5.3 A4.1 F4.2 A4.2 | Bb4.6 D5.1 F5.1 | Bb5.4 r.4";

// --- The patterns ----------------------------------------------------------------------

// Intro: a fanfare over the dominant, cornet and piccolo in octaves.
XmPattern pattern_intro() {
  XmPattern p = score_pattern();
  constexpr std::string_view fanfare =
      "C4.2 F4.2 A4.2 C5.2 | E5.4! C5.2 G4.2 | Bb4.3 A4.1 G4.2 E4.2 | C4.2 E4.2 G4.2 Bb4.2";
  score_phrase(&p, Part{ch_lead, ins_cornet, 44, 0, false, 10, 0}, fanfare);
  // The piccolo leaves the last note to the cornet (it has nothing to play in the strain).
  score_phrase(&p, Part{ch_counter, ins_piccolo, 20, 0, false, 8, 12},
               "C4.2 F4.2 A4.2 C5.2 | E5.4! C5.2 G4.2 | Bb4.3 A4.1 G4.2 E4.2 | C4.2 E4.2 G4.2 r.2");
  score_held(&p, "F F | C7 C7 | C7 C7 | C7 C7", 40, 12);
  for (int voice = 0; voice < organ_voices; ++voice) {
    for (int row = 2; row < 24; row += 4) score_volume(&p, row, ch_chord0 + voice, vol_up + 1);
  }
  score_steps(&p, Part{ch_kick, ins_kit, 44}, 0, kit_kick, "X....... x....... x....... x...x...");
  score_steps(&p, Part{ch_snare, ins_kit, 26}, 0, kit_snare, "........ x.o.x.o. x.o.x.oo xxxxXXXX");
  score_crash(&p, 0, 40, 1, 14);
  return p;
}

// A strain phrase: the tune on the cornet, oom-pah, march drums.
XmPattern pattern_strain(std::string_view tune, std::string_view chords, bool crash, bool fill) {
  XmPattern p = score_pattern();
  score_phrase(&p, Part{ch_lead, ins_cornet, 40}, tune);
  score_oompah(&p, chords, 44);
  score_march_drums(&p, fill);
  if (crash) score_crash(&p, 0, 30, 1, 12);
  return p;
}

// The second strain's phrases also have the bell lyre striking the first note of a bar.
XmPattern pattern_strain_b(std::string_view tune, std::string_view chords, bool fill,
                           const std::array<const char*, 4>& bells) {
  XmPattern p = pattern_strain(tune, chords, false, fill);
  for (int bar = 0; bar < 4; ++bar) {
    if (bells[bar] != nullptr) score_bell(&p, bar * bar_rows, bells[bar], 30, bar_rows);
  }
  return p;
}

// Drum break into the trio, at double speed (speed 3: a row is a 32nd note, a bar 16
// rows).  Two bars of snare roll growing by one volume step a stroke while the band holds
// F7 and swells; a bar of toms tumbling down, each drifting across the field as it rings;
// one hit, and silence before the trio.
XmPattern pattern_break() {
  constexpr int rows = 64;
  constexpr int bar = 2 * bar_rows;
  constexpr int hit = 3 * bar;
  XmPattern p = score_pattern(rows);
  score_effect(&p, 0, ch_kick, xm_fx_speed_tempo, 3);
  // The roll: the first stroke names the instrument and its level, the rest restrike it.
  score_note(&p, 0, ch_snare, kit_snare, ins_kit, vol_set + 12);
  for (int row = 1; row < 2 * bar; ++row) {
    score_note(&p, row, ch_snare, kit_snare, 0, vol_up_once + 1);
  }
  for (int row = 0; row < 2 * bar; row += beat_rows * 2) {
    score_note(&p, row, ch_kick, kit_kick, ins_kit, static_cast<uint8_t>(vol_set + 30 + row / 2));
  }
  constexpr std::array<const char*, 8> toms = {"B3", "A3", "G3", "F3", "E3", "D3", "C3", "A2"};
  for (int i = 0; i < 8; ++i) {
    const int row = 2 * bar + 2 * i;
    score_note(&p, row, ch_kick, score_pitch(toms[i]), ins_kit,
               static_cast<uint8_t>(vol_pan + 12 - i));
    score_volume(&p, row + 1, ch_kick, vol_pan_down + 5);
  }
  score_note(&p, hit, ch_kick, kit_kick, ins_kit, vol_set + 56);
  score_note(&p, hit, ch_snare, kit_snare, ins_kit, vol_set + 44);
  score_crash(&p, hit, 40, 2, 14);
  // The band: the tuba on F, the organ on F7 swelling, the cornet on the seventh.
  score_note(&p, 0, ch_tuba, score_pitch("F2"), ins_tuba, vol_set + 28);
  for (int row = 4; row < 2 * bar; row += 4) score_volume(&p, row, ch_tuba, vol_up_once + 2);
  score_note(&p, 2 * bar, ch_tuba, xm_note_key_off, 0);
  score_note(&p, hit, ch_tuba, score_pitch("F2"), ins_tuba, vol_set + 52);
  score_note(&p, hit + 4, ch_tuba, xm_note_key_off, 0);
  const Chord& f7 = score_chord("F7");
  for (int voice = 0; voice < organ_voices; ++voice) {
    const int channel = ch_chord0 + voice;
    const uint8_t note = score_pitch(f7.voices[voice]);
    score_note(&p, 0, channel, note, ins_organ, vol_set + 6);
    for (int row = 4; row < 2 * bar; row += 4) score_volume(&p, row, channel, vol_up + 1);
    score_effect(&p, 2 * bar, channel, xm_fx_key_off, 0);
    score_note(&p, hit, channel, static_cast<uint8_t>(note + 12), ins_organ, vol_set + 30);
    score_effect(&p, hit + 4, channel, xm_fx_key_off, 0);
  }
  score_note(&p, bar, ch_lead, score_pitch("Eb5"), ins_cornet, vol_set + 14);
  for (int row = bar + 2; row < 2 * bar; row += 2) score_volume(&p, row, ch_lead, vol_up + 1);
  score_note(&p, 2 * bar, ch_lead, xm_note_key_off, 0);
  score_note(&p, hit, ch_lead, score_pitch("F5"), ins_cornet, vol_set + 44);
  score_note(&p, hit + 4, ch_lead, xm_note_key_off, 0);
  return p;
}

// A trio phrase: the slurred tune, soft, over held chords, with the accordion or with the
// bell lyre doubling the first note of each bar an octave up.  The first phrase brings the
// speed back from the drum break.
XmPattern pattern_trio(std::string_view tune, std::string_view chords,
                       const std::array<const char*, 4>* bells) {
  XmPattern p = score_pattern();
  score_effect(&p, 0, ch_kick, xm_fx_speed_tempo, song_speed);
  score_phrase(&p, Part{ch_lead, ins_cornet, 30}, tune);
  score_held(&p, chords, 32, 18);
  if (bells == nullptr) {
    score_accordion(&p, chords);
  } else {
    for (int bar = 0; bar < 4; ++bar) {
      if ((*bells)[bar] != nullptr) score_bell(&p, bar * bar_rows, (*bells)[bar], 24, bar_rows);
    }
  }
  score_trio_drums(&p);
  return p;
}

// Organ chord stabs: the chord struck at `row` and released `rows` later.
void score_stab(XmPattern* pattern, int row, std::string_view chord_name, int rows, int volume) {
  const Chord& chord = score_chord(chord_name);
  for (int voice = 0; voice < organ_voices; ++voice) {
    score_note(pattern, row, ch_chord0 + voice, score_pitch(chord.voices[voice]), ins_organ,
               static_cast<uint8_t>(vol_set + volume));
    score_effect(pattern, row + rows, ch_chord0 + voice, xm_fx_key_off, 0);
  }
}

// The dogfight, G minor: the cornet calls, the tuba answers, and the calls fall off.
XmPattern pattern_dogfight(bool second) {
  XmPattern p = score_pattern();
  const Part cornet{ch_lead, ins_cornet, 44};
  const Part tuba{ch_tuba, ins_tuba, 50};
  const Part kick{ch_kick, ins_kit, 40};
  const Part snare{ch_snare, ins_kit, 30};
  if (!second) {
    score_phrase(&p, cornet,
                 "G4.1 A4.1 Bb4.1 C5.1 D5.2 D5.2 | r.8 | Bb4.1 C5.1 D5.1 Eb5.1 G5.2 G5.2 | r.8");
    score_phrase(&p, tuba,
                 "G2.2 r.6 | D2.1 E2.1 F#2.1 G2.1 A2.2 D2.2 | G2.2 r.6 | "
                 "D2.1 E2.1 F#2.1 A2.1 C3.2 D3.2");
    score_fall(&p, ch_lead, 6, 2, 0x10);
    score_fall(&p, ch_lead, 22, 2, 0x10);
    score_stab(&p, 0, "Gm", 2, 30);
    score_stab(&p, 12, "D7", 2, 26);
    score_stab(&p, 16, "Gm", 2, 30);
    score_stab(&p, 28, "D7", 2, 26);
    score_steps(&p, snare, 0, kit_snare, "..X...X. x.x.x.x. ..X...X. x.x.xxxx");
    score_crash(&p, 0, 34, 1, 12);
  } else {
    score_phrase(&p, cornet,
                 "C5.1 D5.1 Eb5.1 F5.1 G5.2 G5.2 | r.8 | E5.1 F5.1 G5.1 A5.1 Bb5.2 A5.1 G5.1 | "
                 "F5.2 Eb5.2 C5.2 A4.2");
    score_phrase(&p, tuba,
                 "C2.2 r.6 | G2.1 A2.1 Bb2.1 B2.1 C3.2 G2.2 | C2.2 G2.2 C2.2 E2.2 | "
                 "F2.2 G2.2 A2.2 F2.2");
    score_fall(&p, ch_lead, 6, 2, 0x10);
    score_stab(&p, 0, "Cm", 2, 30);
    score_stab(&p, 12, "Gm", 2, 26);
    score_stab(&p, 16, "C7", 2, 28);
    score_stab(&p, 20, "C7", 2, 24);
    score_stab(&p, 24, "F7", 2, 28);
    score_stab(&p, 28, "F7", 2, 28);
    score_steps(&p, snare, 0, kit_snare, "..X...X. x.x.x.x. ..X...X. ");
    score_note(&p, 24, ch_snare, kit_snare, ins_kit, vol_set + 16);
    for (int row = 25; row < 32; ++row)
      score_note(&p, row, ch_snare, kit_snare, 0, vol_up_once + 3);
  }
  score_steps(&p, kick, 0, kit_kick, "X...x... x...x... X...x... x...x...");
  score_cymbal_ticks(&p, 2, 30, 16, 5);
  return p;
}

// The grandioso: the trio's tune on the cornet, full out, the piccolo's obbligato above
// it, oom-pah and march drums.
XmPattern pattern_grandioso(std::string_view tune, std::string_view chords, bool crash, bool fill) {
  XmPattern p = score_pattern();
  score_phrase(&p, Part{ch_lead, ins_cornet, 46}, tune);
  score_obbligato(&p, chords, 14);
  score_oompah(&p, chords, 48);
  score_march_drums(&p, fill);
  if (crash) score_crash(&p, 0, 34, 1, 12);
  return p;
}

// The coda's two phrases: stingers on the cornet over oom-pah and obbligato.
XmPattern pattern_coda(bool second) {
  XmPattern p = score_pattern();
  const Part cornet{ch_lead, ins_cornet, 46};
  if (!second) {
    constexpr std::string_view chords = "Bb Bb | G7 G7 | Cm Cm | F7 F7";
    score_phrase(&p, cornet,
                 "F5.2! F5.1 F5.1 F5.2 D5.2 | G5.2! G5.1 G5.1 G5.2 F5.2 | "
                 "Eb5.2 G5.2 C5.2 Eb5.2 | F5.4! A5.4");
    score_obbligato(&p, chords, 14);
    score_oompah(&p, chords, 48);
    score_march_drums(&p, false);
    score_crash(&p, 0, 36, 1, 12);
  } else {
    constexpr std::string_view chords = "Bb Bb | Eb Eb | Bb F7 | Bb7 Bb7";
    score_phrase(&p, cornet, "Bb5.6! A5.1 G5.1 | G5.4 Eb5.4 | D5.4 C5.4 | Bb4.2 D5.2 F5.2 Ab5.2");
    score_obbligato(&p, chords, 14);
    score_oompah(&p, chords, 48);
    score_march_drums(&p, true);
    score_crash(&p, 0, 30, 1, 12);
  }
  return p;
}

// The last phrase before the final chord: held chords and the tune broadening as the
// tempo falls bar by bar (120, 110, 100, 88, then 80 BPM), the snare rolling into the end.
XmPattern pattern_ritardando() {
  XmPattern p = score_pattern();
  constexpr std::string_view tune = "Eb5.4 G5.4 | Bb5.6 G5.2 | F5.4 Eb5.4 | C5.4 A4.4";
  constexpr std::string_view chords = "Eb Eb | Eb Eb | F7 F7 | F7 F7";
  constexpr std::array<std::pair<int, uint8_t>, 5> tempi = {
      {{0, 120}, {8, 110}, {16, 100}, {24, 88}, {28, 80}}};
  for (const auto& [row, bpm] : tempi) score_effect(&p, row, ch_kick, xm_fx_speed_tempo, bpm);
  score_phrase(&p, Part{ch_lead, ins_cornet, 46}, tune);
  score_phrase(&p, Part{ch_counter, ins_piccolo, 16, 0, false, 8, 12}, tune);
  score_held(&p, chords, 48, 26);
  score_steps(&p, Part{ch_kick, ins_kit, 42}, 0, kit_kick, "X...x... X...x... X...x... X...x...");
  score_steps(&p, Part{ch_snare, ins_kit, 28}, 0, kit_snare, "..x...x. ..x...x. ..x...x. ");
  score_note(&p, 24, ch_snare, kit_snare, ins_kit, vol_set + 14);
  for (int row = 25; row < 32; ++row) score_note(&p, row, ch_snare, kit_snare, 0, vol_up_once + 3);
  score_crash(&p, 0, 34, 1, 12);
  return p;
}

// The final chord: B flat held at speed 8 and swelling under a snare roll; a cut, one
// stinger from the whole band, and the crash ringing out into silence.
XmPattern pattern_final() {
  constexpr int rows = 20;
  constexpr int cut = 12;
  constexpr int stinger = 14;
  XmPattern p = score_pattern(rows);
  score_effect(&p, 0, ch_kick, xm_fx_speed_tempo, 8);
  const Chord& bb = score_chord("Bb");
  score_note(&p, 0, ch_tuba, score_pitch("Bb1"), ins_tuba, vol_set + 40);
  score_note(&p, 0, ch_lead, score_pitch("D5"), ins_cornet, vol_set + 34);
  score_note(&p, 0, ch_counter, score_pitch("F6"), ins_piccolo, vol_set + 12);
  for (int voice = 0; voice < organ_voices; ++voice) {
    score_note(&p, 0, ch_chord0 + voice, score_pitch(bb.voices[voice]), ins_organ, vol_set + 20);
  }
  for (int row = 1; row < cut; ++row) {
    for (int channel : {ch_tuba, ch_lead, ch_chord0, ch_chord1, ch_chord2}) {
      score_volume(&p, row, channel, vol_up + 1);
    }
  }
  score_note(&p, 0, ch_snare, kit_snare, ins_kit, vol_set + 10);
  for (int row = 1; row < cut; ++row) score_note(&p, row, ch_snare, kit_snare, 0, vol_up_once + 2);
  score_note(&p, 0, ch_kick, kit_kick, ins_kit, vol_set + 40);
  score_crash(&p, 0, 26, 1, cut);
  // The cut: the key-off note for the brass, effect 0x14 for the organ.
  for (int channel : {ch_tuba, ch_lead, ch_counter}) {
    score_note(&p, cut, channel, xm_note_key_off, 0);
  }
  for (int voice = 0; voice < organ_voices; ++voice)
    score_effect(&p, cut, ch_chord0 + voice, xm_fx_key_off, 0);
  // The stinger.
  score_note(&p, stinger, ch_kick, kit_kick, ins_kit, vol_set + 60);
  score_note(&p, stinger, ch_snare, kit_snare, ins_kit, vol_set + 44);
  score_note(&p, stinger, ch_tuba, score_pitch("Bb1"), ins_tuba, vol_set + 56);
  score_note(&p, stinger, ch_lead, score_pitch("Bb5"), ins_cornet, vol_set + 48);
  score_note(&p, stinger, ch_counter, score_pitch("Bb6"), ins_piccolo, vol_set + 20);
  for (int voice = 0; voice < organ_voices; ++voice) {
    score_note(&p, stinger, ch_chord0 + voice,
               static_cast<uint8_t>(score_pitch(bb.voices[voice]) + 12), ins_organ, vol_set + 32);
    score_effect(&p, stinger + 1, ch_chord0 + voice, xm_fx_key_off, 0);
  }
  for (int channel : {ch_tuba, ch_lead, ch_counter}) {
    score_note(&p, stinger + 1, channel, xm_note_key_off, 0);
  }
  score_crash(&p, stinger, 40, 3, 4);
  return p;
}

// After the end, for players that go on: speed and tempo back, a snare roll-off and the
// tuba walking up the dominant into the first strain (the restart position).
XmPattern pattern_link() {
  constexpr int rows = 16;
  XmPattern p = score_pattern(rows);
  score_effect(&p, 0, ch_kick, xm_fx_speed_tempo, song_speed);
  score_effect(&p, 0, ch_snare, xm_fx_speed_tempo, song_bpm);
  score_steps(&p, Part{ch_snare, ins_kit, 26}, 0, kit_snare, "x.o.x.o. xxxxXXXX");
  score_steps(&p, Part{ch_kick, ins_kit, 40}, 0, kit_kick, "x...x... x...x...");
  score_line(&p, Part{ch_tuba, ins_tuba, 44, 2}, 0, "C2.4 G2.4 | C2.2 E2.2 G2.2 Bb2.2");
  score_line(&p, Part{ch_lead, ins_cornet, 36}, 0, "r.12 G4.2 Bb4.2");
  return p;
}

}  // namespace

XmModule compose_velmarch() {
  XmModule module;
  module.name = "Velvet March";
  module.tracker = "sonovar-compose";
  module.channels = song_channels;
  module.flags = SONG_LINEAR_FREQUENCIES;
  module.speed = song_speed;
  module.bpm = song_bpm;

  constexpr std::array<const char*, 4> bells_b1 = {"A5", nullptr, "D6", nullptr};
  constexpr std::array<const char*, 4> bells_b2 = {"F6", nullptr, "B5", nullptr};
  constexpr std::array<const char*, 4> bells_b3 = {"A5", nullptr, "F6", "F5"};
  constexpr std::array<const char*, 4> bells_c2 = {"F6", "G6", "C6", "F6"};
  constexpr std::array<const char*, 4> bells_c3 = {"G6", "C6", "Bb5", nullptr};

  // Pattern numbers in the order of the piece's first hearing.
  enum : uint8_t {
    intro,
    a1,
    a2,
    a3,
    b1,
    b2,
    b3,
    drum_break,
    c1,
    c2,
    c3,
    d1,
    d2,
    g1,
    g2,
    g3,
    e1,
    e2,
    ritardando,
    final_chord,
    link,
    pattern_count
  };
  module.patterns.resize(pattern_count);
  module.patterns[intro] = pattern_intro();
  module.patterns[a1] = pattern_strain(strain_a1, chords_a1, true, false);
  module.patterns[a2] = pattern_strain(strain_a2, chords_a2, false, true);
  module.patterns[a3] = pattern_strain(strain_a3, chords_a3, false, true);
  module.patterns[b1] = pattern_strain_b(strain_b1, chords_b1, false, bells_b1);
  module.patterns[b2] = pattern_strain_b(strain_b2, chords_b2, true, bells_b2);
  module.patterns[b3] = pattern_strain_b(strain_b3, chords_b3, false, bells_b3);
  module.patterns[drum_break] = pattern_break();
  module.patterns[c1] = pattern_trio(trio_c1, chords_c1, nullptr);
  module.patterns[c2] = pattern_trio(trio_c2, chords_c2, &bells_c2);
  module.patterns[c3] = pattern_trio(trio_c3, chords_c3, &bells_c3);
  module.patterns[d1] = pattern_dogfight(false);
  module.patterns[d2] = pattern_dogfight(true);
  module.patterns[g1] = pattern_grandioso(grand_c1, chords_c1, true, false);
  module.patterns[g2] = pattern_grandioso(grand_c2, chords_c2, false, true);
  module.patterns[g3] = pattern_grandioso(grand_c3, chords_c3, false, true);
  module.patterns[e1] = pattern_coda(false);
  module.patterns[e2] = pattern_coda(true);
  module.patterns[ritardando] = pattern_ritardando();
  module.patterns[final_chord] = pattern_final();
  module.patterns[link] = pattern_link();

  // Intro; first strain twice (second ending); second strain twice; drum break; trio;
  // dogfight; trio grandioso; coda; ritardando; final chord (order 23).  Order 24 leads
  // back to the first strain, the restart position, for players that go on.
  module.orders = {intro, a1, a2, a1, a3, b1, b2, b1, b3, drum_break, c1,          c2,  c1,
                   c3,    d1, d2, g1, g2, g1, g3, e1, e2, ritardando, final_chord, link};
  module.restart = 1;

  module.instruments = {instrument_kit(),    instrument_crash(),   instrument_tuba(),
                        instrument_cornet(), instrument_piccolo(), instrument_organ(),
                        instrument_bells()};
  return module;
}

bool compose_image(const XmModule* module, std::vector<uint8_t>* image, XmLayout* layout,
                   std::string* error) {
  *image = xm_write(module, layout);
  if (image->size() > compose_module_bytes) {
    *error = "the module takes " + std::to_string(image->size()) + " bytes, " +
             std::to_string(image->size() - compose_module_bytes) + " more than the " +
             std::to_string(compose_module_bytes) + " the player reads";
    image->clear();
    return false;
  }
  image->resize(compose_module_bytes, 0);
  return true;
}

bool compose_velmarch_image(std::vector<uint8_t>* image, XmLayout* layout, std::string* error) {
  const XmModule module = compose_velmarch();
  return compose_image(&module, image, layout, error);
}
