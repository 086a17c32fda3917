// The variants of FastTracker 2's rules: the XM format as each tracker that writes it played
// it.  One record of named switches (Ft2Variant), filled once at a song's start and read where
// each behaviour lives; the table of switches in ft2_variant.cpp lists every one with the
// trackers that need it, the probe that shows it and OpenMPT's stored setting that holds it.
// The rule sets are the table's rows: "ft2" (FastTracker 2 itself, whatever the file says;
// "ft2-wide" the same on up to 64 channels, for a file under its name with more than 32),
// "milkytracker" (MilkyTracker's files), "generic" (every other writer's that follows
// FastTracker 2), "modplug" (ModPlug Tracker 1.0 to 1.16), "openmpt" (OpenMPT's files, by the
// settings they store).  Which one a file plays by without a choice follows its writer
// (music/xm_tracker.h), as libopenmpt reads it.  Constant tables; a variant record lives in
// its engine's ft2 state, written by the start and read by the engine's rendering thread.
#pragma once

#include <cstdint>

struct Song;
struct ReplayRules;

// How a channel's volume is shared between the two sides by its pan.
enum class Ft2PanLaw : uint8_t {
  square_root,  // FastTracker 2's: the same power at every pan (centre 0.707 each side)
  linear,       // the sides share the volume as pan : 256 - pan (centre 0.5 each side)
};

// How fast an outright change is heard (a note's start, a volume or pan set, a cut, a change
// to or from silence, the global volume, the sound a new note replaces); slides, envelopes,
// fades and tremolo glide over the whole tick under every variant.
enum class Ft2Ramps : uint8_t {
  ft2,    // FastTracker 2's: 5 ms; the global volume within 0.95 ms falling, 0.36 ms rising
  mixer,  // the mixer's short ramps everywhere: 0.36 ms rising, 0.95 ms falling
};

// How loud a note at full volume plays.
enum class Ft2Loudness : uint8_t {
  ft2,      // 3/8 of full scale hard-panned, whatever the song's width
  modplug,  // ModPlug Tracker's: 1/4 of full scale for up to 5 channels, down to 65/512 at 30
};

// Which of an arpeggio's three notes a tick plays.
enum class Ft2Arpeggio : uint8_t {
  ticks_left,  // FastTracker 2's: by the ticks left in the row (at speed 6 the second note first)
  tick,        // ModPlug Tracker's: by the tick, the base note, then x, then y
};

// How the pattern loops of several channels on one row combine.
enum class Ft2PatternLoop : uint8_t {
  ft2,      // FastTracker 2's: each channel counts its own loop, every pass, all at once
  modplug,  // ModPlug Tracker's: one loop at a time, in channel order: a channel's E6x is
            // passed over on a pass an earlier channel's loop jumps back, and a loop that ran
            // out is passed over on its row until the next pattern; a loop's jump back leaves
            // the next pattern to start at its first row (FastTracker 2 starts it at the row
            // the loop last jumped to)
};

// How a tick's length follows the speed and tempo.
enum class Ft2Tempo : uint8_t {
  classic,      // 2.5 s / tempo, as every XM tracker counts (music/tick_length.h)
  alternative,  // 1 s / tempo (OpenMPT's "alternative" tempo mode)
  modern,       // 60 s / (tempo x speed x rows per beat): the tempo in beats a minute whatever
                // the speed (OpenMPT's "modern" tempo mode)
};

struct Ft2Variant {
  const char* name;  // the rule set's name
  // The mix.
  Ft2PanLaw pan_law;
  Ft2Ramps ramps;
  Ft2Loudness loudness;
  // The effects.
  Ft2Arpeggio arpeggio;
  bool shared_porta_memory;       // 1xx and 2xx remember one speed
  int32_t pan_slide_step;         // Pxy: the pan's step a tick for each unit of x or y
  int32_t column_pan_slide_step;  // the volume column's Lx and Rx likewise
  // The clock.
  Ft2PatternLoop pattern_loop;
  Ft2Tempo tempo;
  int32_t rows_per_beat;  // the modern tempo's beat
  int32_t global_volume;  // the global volume a song starts at, 0..64
};

// FastTracker 2's own variant: every switch as FastTracker 2 plays.
extern const Ft2Variant ft2_variant_fasttracker2;

// The variant `rules` (one of the ft2 family's rows) plays `song` by: its row's preset, or for
// the openmpt row the settings the file stores.
Ft2Variant ft2_variant_make(const ReplayRules* rules, const Song* song);
