// The variants of FastTracker 2's rules (ft2/ft2_variant.h): the table of switches, each with
// the trackers that need it and the probe that shows it, the rows' presets, the openmpt row's
// reading of a file's stored settings, and the choice of a row from a file's writer.
// Constant tables; any thread.
#include "ft2/ft2_variant.h"

#include "engine/rules.h"
#include "music/song.h"
#include "music/xm_info.h"

// Every switch, where it lives, who needs it and the probe that shows it (peer_probes; the
// probe's fixture is tagged as that tracker's file, and libopenmpt reads it so):
//
//   pan_law     ft2_voice.cpp  square_root: FastTracker 2, its clone, MilkyTracker (its name
//                              and version), OpenMPT's files that store mix levels
//                              "compatible (FT2)" or none; linear: every other writer (rst's
//                              SoundTracker, MilkyTracker's name alone, unknown programs),
//                              ModPlug Tracker, OpenMPT's mix levels "compatible" and older.
//                              Probe "pan law: pans 00, 40, 80, C0, FF" (and the seven pan
//                              probes) under each writer (peer_probes --writer).
//   ramps       ft2_voice.cpp  ft2: FastTracker 2 and its clone alone; mixer: every other
//                              writer.  Probes "volume ramps: ..." under each writer.
//   loudness    ft2_voice.cpp  modplug: ModPlug Tracker (and OpenMPT's mix levels before
//                              "compatible"); ft2: every other writer.  Probe "loudness by
//                              song width" (ModPlug Tracker's files of 8 and 32 channels).
//   shared_porta_memory  true: ModPlug Tracker (probe "ModPlug Tracker: 1 and 2 share
//               ft2_effects.cpp  their memory"); false: every other writer.
//   pan_slide_step, ft2_effects.cpp  4: ModPlug Tracker (Pxy and the volume column's Lx and Rx
//   column_pan_slide_step       move its pans 4 times as far a tick; probes "P panning slide"
//                              and "volume column: panning and pan slides" under
//                              --writer modplug); 1: every other writer.
//   arpeggio    ft2_effects.cpp  tick: ModPlug Tracker (probe "0 arpeggio" under --writer
//                              modplug: x on tick 1, y on tick 2); ticks_left: every other
//                              writer.
//   pattern_loop ft2_row.cpp   modplug: ModPlug Tracker (pattern_loop_mpt.xm as stored; the
//                              fixtures of peer_variants_test: E61 and E62 on one row play
//                              the rows 4 times, not 6); ft2: every other writer.
//   tempo,      ft2_clock.cpp  alternative, modern: OpenMPT's files storing that tempo mode
//   rows_per_beat              (TM..) and beat (RPB.); classic: every other file.  Shown by
//                              openmpt_test.xm as stored (modern, 6 rows a beat) and the
//                              tempo-mode fixtures of peer_variants_test.
//   global_volume ft2_clock.cpp  OpenMPT's files storing a starting global volume (DGV.);
//                              full for every other file.  peer_variants_test's
//                              stored-settings fixtures.

constexpr Ft2Tempo classic = Ft2Tempo::classic;
constexpr int32_t openmpt_rows_per_beat = 4;  // OpenMPT's beat when a file stores none
constexpr int32_t global_full = 64;
// A pan slide's step: FastTracker 2 moves the pan by x (of 255) a tick; ModPlug Tracker by 4x
// with Pxy (the pans of 0 to 255 in 64 steps, as its own are).
constexpr int32_t ft2_pan_step = 1;
constexpr int32_t modplug_pan_step = 4;
constexpr int32_t modplug_column_pan_step = 4;
// OpenMPT stores the starting global volume (DGV.) in 0..256, four steps to one of XM's.
constexpr uint32_t openmpt_global_steps = 4;

namespace {

// FastTracker 2's own rules: every switch as FastTracker 2 plays.
constexpr Ft2Variant fasttracker2 = {
    .name = "ft2",
    .pan_law = Ft2PanLaw::square_root,
    .ramps = Ft2Ramps::ft2,
    .loudness = Ft2Loudness::ft2,
    .arpeggio = Ft2Arpeggio::ticks_left,
    .shared_porta_memory = false,
    .pan_slide_step = ft2_pan_step,
    .column_pan_slide_step = ft2_pan_step,
    .pattern_loop = Ft2PatternLoop::ft2,
    .tempo = classic,
    .rows_per_beat = openmpt_rows_per_beat,
    .global_volume = global_full,
};

// MilkyTracker's files (its name and version), as libopenmpt plays them: FastTracker 2's
// replay and pan law, the mixer's ramps (measured on the whole probe table tagged as
// MilkyTracker 1.04's: every probe holds).
constexpr Ft2Variant milkytracker_variant = [] {
  Ft2Variant v = fasttracker2;
  v.name = "milkytracker";
  v.ramps = Ft2Ramps::mixer;
  return v;
}();

// The files of the other writers that follow FastTracker 2 (rst's SoundTracker, MilkyTracker's
// name without a version, unknown programs, FastTracker 2's name with another writer's
// traces): FastTracker 2's replay, the linear pan law, the mixer's ramps (measured on the
// probe table tagged as each: every probe holds).
constexpr Ft2Variant generic_variant = [] {
  Ft2Variant v = fasttracker2;
  v.name = "generic";
  v.pan_law = Ft2PanLaw::linear;
  v.ramps = Ft2Ramps::mixer;
  return v;
}();

// ModPlug Tracker 1.0 to 1.16.
constexpr Ft2Variant modplug_variant = [] {
  Ft2Variant v = fasttracker2;
  v.name = "modplug";
  v.pan_law = Ft2PanLaw::linear;
  v.ramps = Ft2Ramps::mixer;
  v.loudness = Ft2Loudness::modplug;
  v.arpeggio = Ft2Arpeggio::tick;
  v.shared_porta_memory = true;
  v.pan_slide_step = modplug_pan_step;
  v.column_pan_slide_step = modplug_column_pan_step;
  v.pattern_loop = Ft2PatternLoop::modplug;
  return v;
}();

// OpenMPT's files that store nothing: FastTracker 2's replay and pan law, the mixer's ramps.
constexpr Ft2Variant openmpt_variant = [] {
  Ft2Variant v = fasttracker2;
  v.name = "openmpt";
  v.ramps = Ft2Ramps::mixer;
  return v;
}();

// A beat of more rows than a pattern holds is no beat a file means.
constexpr uint32_t max_rows_per_beat = 256;

// The openmpt row: the file's stored tempo mode and mix levels.
Ft2Variant openmpt_from_file(const XmStored& stored) {
  Ft2Variant variant = openmpt_variant;
  switch (stored.tempo_mode) {
    case XmTempoMode::classic:
      break;
    case XmTempoMode::alternative:
      variant.tempo = Ft2Tempo::alternative;
      break;
    case XmTempoMode::modern:
      variant.tempo = Ft2Tempo::modern;
      break;
  }
  if (stored.rows_per_beat > 0 && stored.rows_per_beat <= max_rows_per_beat) {
    variant.rows_per_beat = static_cast<int32_t>(stored.rows_per_beat);
  }
  // A starting global volume below full (libopenmpt plays it: a DGV. of 128 halves the
  // level); 0 means none stored.
  if (stored.global_volume > 0 && stored.global_volume < global_full * openmpt_global_steps) {
    variant.global_volume = static_cast<int32_t>(stored.global_volume / openmpt_global_steps);
  }
  switch (stored.mix_levels) {
    case XmMixLevels::compatible_ft2:
    case XmMixLevels::unset:
      break;
    case XmMixLevels::compatible:
      variant.pan_law = Ft2PanLaw::linear;
      break;
    case XmMixLevels::original:
    case XmMixLevels::v1_17_rc1:
    case XmMixLevels::v1_17_rc2:
    case XmMixLevels::v1_17_rc3:
      variant.pan_law = Ft2PanLaw::linear;
      variant.loudness = Ft2Loudness::modplug;
      break;
  }
  return variant;
}

}  // namespace

const Ft2Variant ft2_variant_fasttracker2 = fasttracker2;

Ft2Variant ft2_variant_make(const ReplayRules* rules, const Song* song) {
  if (rules == &replay_rules_milkytracker) return milkytracker_variant;
  if (rules == &replay_rules_generic) return generic_variant;
  if (rules == &replay_rules_modplug) return modplug_variant;
  if (rules == &replay_rules_openmpt) return openmpt_from_file(song_xm_info(song)->stored);
  return ft2_variant_fasttracker2;
}

const ReplayRules* replay_rules_xm(const Song* song) {
  switch (song_xm_info(song)->writer) {
    case XmWriter::fasttracker2:
    case XmWriter::ft2_clone:
      // More channels than FastTracker 2 plays under its name: its rules all the same.
      return song->num_channels > replay_rules_ft2.channel_limit ? &replay_rules_ft2_wide
                                                                 : &replay_rules_ft2;
    case XmWriter::milkytracker:
      return &replay_rules_milkytracker;
    case XmWriter::modplug:
      return &replay_rules_modplug;
    case XmWriter::openmpt:
      return &replay_rules_openmpt;
    case XmWriter::milkytracker_unversioned:
    case XmWriter::other:
      break;
  }
  return &replay_rules_generic;
}
