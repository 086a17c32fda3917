// The IT behaviour probes: small fixture modules written with the IT writer as Impulse
// Tracker 2.14 saves a file (so libopenmpt plays them by its rules), one per effect, envelope
// and new note action of the format, measured tick by tick as the XM probes are (probes.h);
// and the filter probes, white noise through the resonant filter, measured as octave band
// levels over the note.  No process-wide values; the tables are built on first use (single-
// threaded callers).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/it_writer.h"
#include "tools/peer_compare/probes.h"

struct ItProbeFixture {
  std::string name;
  ItModule module;
  double cents_max = probe_pitch_cents_max;
  bool ramps = false;
  // The probe's kind: ticks (pitch, level, balance per tick) or bands (the filter's).
  bool bands = false;
};

// The table, the calibration fixture (a plain note) first.
const std::vector<ItProbeFixture>& it_probe_fixtures();

// The octave band levels (dB, from 62.5 Hz up to 16 kHz) of interleaved stereo from frame
// `from` for `frames` frames (Hann windows of 4096 frames, half overlapping, averaged).
std::vector<double> it_probe_bands(const std::vector<int16_t>& audio, int64_t from, int64_t frames);

// A filter probe's limit: every band within 1 dB of libopenmpt's.
constexpr double it_probe_band_db_max = 1.0;
// Bands this far below the loudest band of the reference are not compared (the noise floor
// of both renders' 16-bit output).
constexpr double it_probe_band_range_db = 60.0;
