// The likeness measures of likeness.h: window spectra through FFTW, correlations and
// medians.  No process-wide values; FFTW plans are made and destroyed per call (FFTW's
// planner is not thread-safe, so one thread at a time calls likeness_spectra).
#include "tools/peer_compare/likeness.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr int fft_bins = likeness_window_frames / 2;  // bins 1..1024 above DC
constexpr int band_first_bin = 2;                     // 43 Hz
constexpr int band_last_bin = 929;                    // 20 kHz, the top edge
constexpr int pitch_first_bin = likeness_pitch_first_bin;
constexpr int pitch_bins = likeness_pitch_bins;
constexpr double full_scale = 32768.0;
// Power added before the logarithm: 100 dB below a full-scale sine's Hann-windowed peak
// bin, so that the noise floor of a quiet window does not dominate the correlation.
constexpr double power_floor =
    (likeness_window_frames / 4.0) * (likeness_window_frames / 4.0) * 1e-10;
constexpr double level_floor = 1e-12;  // mean square added before the logarithm (-120 dBFS)

// The band edges: bin indexes, band b spans [edge[b], edge[b + 1]).
std::vector<int> likeness_band_edges() {
  // One more edge than bands, because the last band needs an upper edge as well.
  std::vector<int> edges(likeness_bands + 1);
  const double ratio =
      std::pow(static_cast<double>(band_last_bin) / band_first_bin, 1.0 / likeness_bands);
  for (int b = 0; b <= likeness_bands; ++b) {
    int edge = static_cast<int>(std::lround(band_first_bin * std::pow(ratio, b)));
    // Low edges lie close together and may round to the same bin. Each is pushed at least one past
    // the one before, so no band is empty: a second edge that rounds to 2 becomes 3.
    if (b > 0) edge = std::max(edge, edges[b - 1] + 1);
    edges[b] = edge;
  }
  return edges;
}

}  // namespace

// Takes a copy because nth_element reorders it. An empty list gives 0. For 4, 1, 3, 2 the upper
// middle is 3, the largest value before it is 2, and the result is 2.5.
double likeness_median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(middle), values.end());
  double upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  const double lower =
      *std::max_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(middle));
  return (lower + upper) / 2.0;
}

// Pearson correlation, from -1 to 1. Taking out the means makes it blind to a constant offset, so
// a render that is evenly some dB louder still matches in shape. The count must be above 0.
double likeness_correlation(const double* a, const double* b, int count) {
  double mean_a = 0.0;
  double mean_b = 0.0;
  for (int i = 0; i < count; ++i) {
    mean_a += a[i];
    mean_b += b[i];
  }
  mean_a /= count;
  mean_b /= count;
  double ab = 0.0;
  double aa = 0.0;
  double bb = 0.0;
  for (int i = 0; i < count; ++i) {
    const double da = a[i] - mean_a;
    const double db = b[i] - mean_b;
    ab += da * db;
    aa += da * da;
    bb += db * db;
  }
  // A flat spectrum (a silent window) carries no shape to agree with.
  constexpr double flat = 1e-9;
  if (aa < flat || bb < flat) return 0.0;
  return ab / std::sqrt(aa * bb);
}

// Cuts the audio into back-to-back windows and stores their results in flat arrays, so window w's
// bands start at w * likeness_bands. One plan and one pair of buffers serve all the windows.
LikenessSpectra likeness_spectra(const std::vector<int16_t>& audio, int windows) {
  LikenessSpectra spectra;
  spectra.windows = windows;
  spectra.level_db.resize(static_cast<size_t>(windows));
  spectra.balance_db.resize(static_cast<size_t>(windows));
  spectra.bands.resize(static_cast<size_t>(windows) * likeness_bands);
  spectra.bins.resize(static_cast<size_t>(windows) * pitch_bins);

  double* input = fftw_alloc_real(likeness_window_frames);
  fftw_complex* output = fftw_alloc_complex(fft_bins + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(likeness_window_frames, input, output, FFTW_ESTIMATE);
  std::vector<double> hann(likeness_window_frames);
  for (int i = 0; i < likeness_window_frames; ++i) {
    hann[static_cast<size_t>(i)] =
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / likeness_window_frames);
  }
  const std::vector<int> edges = likeness_band_edges();
  std::vector<double> power(fft_bins + 1);
  const size_t frames_held = audio.size() / 2;

  for (int w = 0; w < windows; ++w) {
    double square_sum = 0.0;
    double left_sum = 0.0;
    for (int i = 0; i < likeness_window_frames; ++i) {
      const size_t frame = static_cast<size_t>(w) * likeness_window_frames + i;
      double left = 0.0;
      double right = 0.0;
      // Frames past the end count as silence, so the caller may ask for more windows than the
      // audio fills.
      if (frame < frames_held) {
        left = audio[frame * 2] / full_scale;
        right = audio[frame * 2 + 1] / full_scale;
      }
      square_sum += left * left + right * right;
      left_sum += left * left;
      // The Hann curve shapes only the transform's input; level and balance use the plain samples.
      // Opposite channels cancel in this mono mix but still count in the level.
      input[i] = (left + right) / 2.0 * hann[static_cast<size_t>(i)];
    }
    spectra.level_db[static_cast<size_t>(w)] =
        10.0 * std::log10(square_sum / (2.0 * likeness_window_frames) + level_floor);
    const double right_sum = square_sum - left_sum;
    // Positive means the right side is louder. Equal floors make a silent window read 0 dB, and
    // the clamp bounds a window with one silent side.
    spectra.balance_db[static_cast<size_t>(w)] =
        std::clamp(10.0 * std::log10((right_sum + level_floor) / (left_sum + level_floor)),
                   -likeness_balance_limit_db, likeness_balance_limit_db);
    fftw_execute(plan);
    for (int k = 0; k <= fft_bins; ++k) {
      // Scaled to the bin's amplitude in full-scale units times N/2.
      const double re = output[k][0];
      const double im = output[k][1];
      power[static_cast<size_t>(k)] = re * re + im * im;
    }
    for (int b = 0; b < likeness_bands; ++b) {
      double sum = 0.0;
      for (int k = edges[static_cast<size_t>(b)]; k < edges[static_cast<size_t>(b) + 1]; ++k) {
        sum += power[static_cast<size_t>(k)];
      }
      spectra.bands[static_cast<size_t>(w) * likeness_bands + b] =
          10.0 * std::log10(sum + power_floor);
    }
    // Entry 0 holds bin pitch_first_bin, so the offset and pitch_bins together must stay within
    // the fft_bins + 1 powers.
    for (int k = 0; k < pitch_bins; ++k) {
      spectra.bins[static_cast<size_t>(w) * pitch_bins + k] =
          10.0 * std::log10(power[static_cast<size_t>(k + pitch_first_bin)] + power_floor);
    }
  }
  fftw_destroy_plan(plan);
  fftw_free(output);
  fftw_free(input);
  return spectra;
}

// Works in two passes: the first picks the windows to compare and averages their spectra, the
// second scores each window by its distance from those averages. Medians then keep a few odd
// windows from deciding the result.
Likeness likeness_compare(const LikenessSpectra& ours, const LikenessSpectra& ref) {
  Likeness result;
  const int windows = std::min(ours.windows, ref.windows);
  std::vector<bool> compared(static_cast<size_t>(windows));
  for (int w = 0; w < windows; ++w) {
    // A window is skipped only if both renders are silent there, so a note missing from one render
    // still counts against it.
    compared[static_cast<size_t>(w)] =
        ours.level_db[static_cast<size_t>(w)] >= likeness_silence_db ||
        ref.level_db[static_cast<size_t>(w)] >= likeness_silence_db;
    if (compared[static_cast<size_t>(w)]) ++result.compared;
  }
  // Each render's mean per-bin spectrum over the compared windows.
  std::vector<double> mean_ours(pitch_bins, 0.0);
  std::vector<double> mean_ref(pitch_bins, 0.0);
  for (int w = 0; w < windows; ++w) {
    if (!compared[static_cast<size_t>(w)]) continue;
    for (int k = 0; k < pitch_bins; ++k) {
      mean_ours[static_cast<size_t>(k)] += ours.bins[static_cast<size_t>(w) * pitch_bins + k];
      mean_ref[static_cast<size_t>(k)] += ref.bins[static_cast<size_t>(w) * pitch_bins + k];
    }
  }
  if (result.compared > 0) {
    for (int k = 0; k < pitch_bins; ++k) {
      mean_ours[static_cast<size_t>(k)] /= result.compared;
      mean_ref[static_cast<size_t>(k)] /= result.compared;
    }
  }

  std::vector<double> bands;
  std::vector<double> pitches;
  std::vector<double> levels;
  std::vector<double> balances;
  std::vector<double> d_ours(pitch_bins);
  std::vector<double> d_ref(pitch_bins);
  // Above the highest possible correlation, so the first compared window always replaces it. On a
  // tie the earlier window stays.
  double worst = 2.0;
  for (int w = 0; w < windows; ++w) {
    // Windows that are not compared keep zero scores but are still listed, so the result's windows
    // stay in step with time.
    LikenessWindow window{
        w,   compared[static_cast<size_t>(w)],      0.0,
        0.0, ours.level_db[static_cast<size_t>(w)], ref.level_db[static_cast<size_t>(w)]};
    if (window.compared) {
      window.bands =
          likeness_correlation(&ours.bands[static_cast<size_t>(w) * likeness_bands],
                               &ref.bands[static_cast<size_t>(w) * likeness_bands], likeness_bands);
      // Subtracting a render's own mean removes the colour it has throughout and leaves what
      // changes, such as the notes. With a single compared window nothing is left, and the pitch
      // score is 0.
      for (int k = 0; k < pitch_bins; ++k) {
        d_ours[static_cast<size_t>(k)] =
            ours.bins[static_cast<size_t>(w) * pitch_bins + k] - mean_ours[static_cast<size_t>(k)];
        d_ref[static_cast<size_t>(k)] =
            ref.bins[static_cast<size_t>(w) * pitch_bins + k] - mean_ref[static_cast<size_t>(k)];
      }
      window.pitch = likeness_correlation(d_ours.data(), d_ref.data(), pitch_bins);
      bands.push_back(window.bands);
      pitches.push_back(window.pitch);
      // Against a silent window the difference would measure the silence floor, so levels and
      // balances need both renders audible.
      if (window.level_ours >= likeness_silence_db && window.level_ref >= likeness_silence_db) {
        // The level difference keeps its sign, positive when ours is louder; the balance
        // difference is a distance.
        levels.push_back(window.level_ours - window.level_ref);
        balances.push_back(std::fabs(ours.balance_db[static_cast<size_t>(w)] -
                                     ref.balance_db[static_cast<size_t>(w)]));
      }
      if (window.pitch < worst) {
        worst = window.pitch;
        result.worst = w;
      }
    }
    result.windows.push_back(window);
  }
  // With nothing compared the scores keep their defaults. Levels and balances can be empty even
  // otherwise, and their medians are then 0.
  if (result.compared > 0) {
    result.bands = likeness_median(bands);
    result.pitch = likeness_median(pitches);
    result.level_difference = likeness_median(levels);
    result.balance_difference = likeness_median(balances);
  }
  return result;
}
