// How alike two renders of one module sound, window by window: a band spectrum that
// hears timbre and loudness balance, a per-bin measure that hears pitch, and the level.
// No process-wide values; any thread (the FFT plan is made per call to likeness_spectra).
//
// Each window is 2048 frames (the block), the stereo pair averaged to one signal, a Hann
// window, a 2048-point real FFT; P[k] is the power of bin k (k = 1..1024, 21.5 Hz apart).
//   level      L = 10 log10(mean of the window's squared samples / full scale^2), in dBFS
//   bands      40 bands, edges spaced by a constant ratio from bin 2 (43 Hz) to bin 929
//              (20 kHz), each at least one bin wide; B[b] = 10 log10(sum of P over the
//              band + floor).  likeness = Pearson correlation of B_ours and B_ref over the
//              40 bands.
//   pitch      S[k] = 10 log10(P[k] + floor) for bins 2..511 (43 Hz - 11 kHz); each
//              render's own mean of S over the compared windows, M[k], is taken out:
//              D[k] = S[k] - M[k].  likeness = Pearson correlation of D_ours and D_ref.
//              What stays after the mean is gone is which bins a window lights up more
//              than usual: its notes, so a note a semitone off lowers it sharply, while a
//              steady difference of timbre (a filter, a louder instrument) does not.
//   balance    20 log10(rms right / rms left), in dB, limited to +-30 dB (a side 30 dB
//              below the other says nothing more of where the sound stands).
// A window whose level is below likeness_silence_db in both renders is skipped; a window
// silent in one render only has a flat spectrum there and scores 0.  A module's likeness
// is the median over its compared windows; its level difference the median of
// L_ours - L_ref over windows sounding in both, and its balance difference the median of
// |balance_ours - balance_ref| over the same windows.
#pragma once

#include <cstdint>
#include <vector>

constexpr int likeness_window_frames = 2048;
constexpr int likeness_bands = 40;
constexpr double likeness_silence_db = -70.0;  // dBFS: quieter than this counts as silence
constexpr int likeness_pitch_first_bin = 2;    // 43 Hz
constexpr int likeness_pitch_bins = 510;       // bins 2..511, to 11 kHz
constexpr double likeness_balance_limit_db = 30.0;

// One render's spectra, window by window.
struct LikenessSpectra {
  int windows = 0;
  std::vector<double> level_db;    // per window, dBFS
  std::vector<double> balance_db;  // per window, right over left
  std::vector<double> bands;     // windows x likeness_bands, dB
  std::vector<double> bins;      // windows x likeness_pitch_bins, dB
};

struct LikenessWindow {
  int index;          // window number (time = index x 2048 / 44100 s)
  bool compared;      // not silent in both
  double bands;       // band correlation, -1..1 (0 when one side is silent)
  double pitch;       // mean-removed per-bin correlation, -1..1
  double level_ours;  // dBFS
  double level_ref;   // dBFS
};

struct Likeness {
  int compared = 0;    // windows not silent in both
  double bands = 1.0;  // medians over the compared windows
  double pitch = 1.0;
  double level_difference = 0.0;        // median dB, ours minus reference
  double balance_difference = 0.0;      // median dB, |ours - reference|
  int worst = -1;                       // the compared window with the lowest pitch likeness
  std::vector<LikenessWindow> windows;  // every window
};

// The spectra of the first `windows` windows of interleaved 16-bit stereo; frames past
// the audio count as silence.
LikenessSpectra likeness_spectra(const std::vector<int16_t>& audio, int windows);

// `ours` against `ref` (same window count).
Likeness likeness_compare(const LikenessSpectra& ours, const LikenessSpectra& ref);

// The median of the values (0 for none).
double likeness_median(std::vector<double> values);

// Pearson correlation of two series of `count` values; 0 when either is constant.
double likeness_correlation(const double* a, const double* b, int count);
