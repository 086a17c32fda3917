// The behaviour probes: one small fixture module per effect or feature of FastTracker 2's
// playback, written with the XM writer, and the quantities a listener hears measured tick
// by tick from a render: pitch, level, balance, and whether the tick sounds at all.
// No process-wide values; any thread.
//
// Every fixture has two channels (the second mostly empty) and is laid out as FastTracker 2
// saves a file (the tracker field "FastTracker v2.00   ", version 0x0104, names padded
// with spaces, byte 17 of each sample header its name's length) unless it probes another
// tracker's variant (then as that tracker saves one), speed 6 and 125 BPM unless the probe is about them
// (882 frames a tick), and the same instruments (probes.cpp): a looping sine, a decaying
// sine that ends, envelopes, auto-vibrato, a two-sample keymap.  A tick is measured over
// its last three quarters, after both players' volume ramps have settled:
//   level    10 log10(mean of (l^2 + r^2) / 2 / full scale^2), dB
//   balance  20 log10(rms r / rms l), dB (positive: to the right)
//   pitch    the mean period between rising zero crossings of l + r (linearly
//            interpolated), in Hz; 0 when fewer than three crossings lie in the tick
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/peer_compare/peers.h"
#include "tools/peer_compare/writers.h"

// One cell of a fixture: pattern, row, channel and the file's five values.
struct ProbeCell {
  uint8_t pattern;
  uint8_t row;
  uint8_t channel;
  uint8_t note;  // 1..96, 97 key-off, 0 none
  uint8_t instrument;
  uint8_t volume;  // the volume column byte
  uint8_t effect;
  uint8_t param;
};

struct ProbeFixture;

// The limits a probe holds ours to, against libopenmpt.
constexpr double probe_pitch_cents_max = 5.0;
constexpr double probe_level_db_max = 0.5;
constexpr double probe_balance_db_max = 1.0;

// A reference render made in the probe, for a behaviour libopenmpt does not play as
// FastTracker 2 does: from libopenmpt's renders of modules built from the fixture, over
// our clock's ticks.  Empty (and *message set) when it cannot be made.
using ProbeReference = std::vector<int16_t> (*)(const ProbeFixture& fixture,
                                                const std::vector<PeerTick>& ticks,
                                                int64_t frames, std::string* message);

struct ProbeFixture {
  const char* name;  // what it probes, for example "4 vibrato"
  std::vector<ProbeCell> cells;
  std::vector<uint8_t> orders = {0};
  uint16_t rows = 16;  // rows of every pattern
  uint16_t speed = 6;
  uint16_t bpm = 125;
  bool amiga = false;  // the Amiga frequency table instead of the linear one
  uint16_t channels = 2;
  // What FastTracker 2 does here that the ft2 rules do not do yet, while they fail the
  // probe: it is listed as awaiting that change and does not fail the table.  It must fail:
  // an awaiting probe that holds fails the table (its mark is to go).
  const char* awaiting = nullptr;
  double cents_max = probe_pitch_cents_max;  // a tighter bound where the probe asks for one
  // Also compare each tick's first quarter (ProbeTick::ramp_db), where the volume ramps lie.
  bool ramps = false;
  // Every pattern's header length field, the header padded to it (FastTracker 2 reads the
  // cells after the length a file states).
  uint32_t pattern_header_length = 9;
  // A MOD fixture (mod_probes.h): the cells' notes are the song model's, written as periods,
  // in a file of this tag.
  bool mod = false;
  const char* tag = "M.K.";
  // The reference instead of libopenmpt's render of the fixture (null: libopenmpt's).
  ProbeReference reference = nullptr;
  const char* reference_text = nullptr;  // what the reference follows, for the probe's line
  // The tracker whose file the fixture is written as (writers.h): libopenmpt reads it as that
  // tracker's, and sonovar plays it by that tracker's variant of the rules.
  ProbeWriter writer = ProbeWriter::ft2;
  // A Scream Tracker 3 fixture (s3m_probes.cpp): its cells' values are the S3M loader's
  // (music/s3m_effects.h: notes 1..120, volume 1 + v, command letters), written with the
  // S3M writer and played by the st3 rules; bpm is its tempo.
  bool s3m = false;
  uint8_t master_volume = 0xB0;  // S3M: stereo, 48
  uint16_t s3m_flags = 0;        // S3M: the header's flags
};

// The table of probes: the XM ones, their calibration fixture (a plain note) first, then the
// MOD ones (mod_probes.h), theirs first.
const std::vector<ProbeFixture>& probe_fixtures();
// The Scream Tracker 3 probes (s3m_probes.cpp), their calibration note first.
const std::vector<ProbeFixture>& probe_s3m_fixtures();
// The S3M image of an S3M fixture.
std::vector<uint8_t> probe_build_s3m(const ProbeFixture& fixture);

// The module image of a fixture: an XM laid out as its writer's tracker saves a file, or a
// MOD for a MOD fixture.
std::vector<uint8_t> probe_build(const ProbeFixture& fixture);

// One tick's measures.
struct ProbeTick {
  double level_db;    // dBFS, below probe_silence_db: silence
  double balance_db;  // right over left
  double pitch_hz;    // 0: not measurable
  double ramp_db;     // the level over the tick's first quarter, which the others skip
};

constexpr double probe_silence_db = -75.0;  // a tick quieter than this sounds nothing

// The measures of each tick of `ticks` (sonovar's clock) in `audio` (interleaved stereo).
std::vector<ProbeTick> probe_measure(const std::vector<int16_t>& audio,
                                     const std::vector<PeerTick>& ticks);

struct ProbeVerdict {
  bool ok = true;
  int ticks = 0;            // ticks compared
  double cents = 0.0;       // the largest pitch difference
  double level_db = 0.0;    // the largest level difference (after the calibration offset)
  double balance_db = 0.0;  // the largest balance difference
  double ramp_db = 0.0;     // the largest first-quarter level difference (ramps compared)
  int onset_faults = 0;     // ticks sounding in one render only, off by more than one tick
  std::string first_fault;  // the first tick outside a limit, described
};

// Ours against the reference, tick by tick; `level_offset_db` is ours minus the
// reference on the calibration note (the players' different mixing gains).  Levels are
// compared where both sound within 40 dB of `loud_db` (the reference's calibration
// level), and a level difference counts only beyond half a volume step (1/128 of the
// loud note's amplitude); pitches are compared where both sound within 30 dB of it, to
// within `cents_max`; the first quarters' levels only when `ramps` is set.
ProbeVerdict probe_compare(const std::vector<ProbeTick>& ours, const std::vector<ProbeTick>& ref,
                           double level_offset_db, double loud_db,
                           double cents_max = probe_pitch_cents_max, bool ramps = false);
