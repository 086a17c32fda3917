// What an XM file holds beyond the song model every rule set shares: which tracker wrote it
// (by the one rule of music/xm_tracker.h, with the trait that decided), the playback settings
// OpenMPT keeps in its extension blocks after the last sample (those the rules follow, and
// what was met that nothing here plays), and the samples another tracker coded its own way.
// The XM loader fills one record per reading on the loading thread; afterwards it is
// read-only like the song that points to it (Song::xm).
#pragma once

#include <cstddef>
#include <cstdint>

struct Song;

// The program that saved the file, as far as the file tells (music/xm_tracker.h decides).
enum class XmWriter : uint8_t {
  fasttracker2,  // FastTracker 2: its tracker field, and none of another writer's traces
  ft2_clone,     // the cross-platform FastTracker 2 clone ("Fasttracker II clone")
  milkytracker,  // MilkyTracker, its version in the tracker field
  milkytracker_unversioned,  // MilkyTracker's name alone (its first releases)
  modplug,       // ModPlug Tracker 1.0 to 1.16 (its own traces under FastTracker 2's name)
  openmpt,       // OpenMPT (its name, or its extension blocks under FastTracker 2's name)
  other,         // another tracker's name, or FastTracker 2's with traces of another writer
};

// The mix-level modes OpenMPT stores (song extension PMM.): 0..3 the loudness of ModPlug
// Tracker and of OpenMPT's first versions, 4 "compatible" (the linear pan law), 5
// "compatible (FT2)" (FastTracker 2's square-root pan law).
enum class XmMixLevels : uint8_t {
  original = 0,
  v1_17_rc1 = 1,
  v1_17_rc2 = 2,
  v1_17_rc3 = 3,
  compatible = 4,
  compatible_ft2 = 5,
  unset = 0xFF,  // the file stores no mode
};

// OpenMPT's tempo modes (song extension TM..): how speed and tempo give a tick's length.
enum class XmTempoMode : uint8_t {
  classic = 0,      // 2.5 s / tempo a tick, as every XM player counts
  alternative = 1,  // 1 s / tempo a tick
  modern = 2,       // 60 s / (tempo x rows per beat x speed) a tick
};

// Room for OpenMPT's compatibility settings (song extension MSF.), one bit a setting.
constexpr int xm_play_flag_bytes = 32;
// Things another tracker stored that no rule set here plays, kept for sonovar-check.
constexpr int xm_unfollowed_max = 24;
constexpr size_t xm_evidence_bytes = 128;

// One thing met that nothing plays: the chunk's or field's four characters as the file holds
// them (an OpenMPT field code read the right way round: "PMM.") and what it does, in words.
struct XmUnfollowed {
  char code[5];
  const char* what;  // a constant text
};

// OpenMPT's song extensions (its STPM block) as stored; fields the file lacks keep the values
// its absence means.
struct XmStored {
  bool present;            // the block was found after the last sample
  XmMixLevels mix_levels;  // PMM.
  XmTempoMode tempo_mode;  // TM..
  uint32_t rows_per_beat;  // RPB., 0 when not stored
  uint32_t rows_per_measure;
  uint32_t created_with;  // CWV.: the version that made it, 0xMMmmpptt (1.31.06.00 as 0x01310600)
  uint32_t saved_with;    // LSWV: the version that saved it last
  uint32_t sample_preamp;  // SPA., 0 when not stored
  uint32_t global_volume;  // DGV.: 0..256, 0 when not stored
  uint8_t flag_bytes;      // bytes of play_flags the file held; 0: no MSF. field
  uint8_t play_flags[xm_play_flag_bytes];  // MSF., bit n of byte n / 8 the setting n
};

struct XmInfo {
  XmWriter writer;
  char evidence[xm_evidence_bytes];  // what decided the writer, one line
  XmStored stored;
  uint16_t adpcm_samples;   // samples held as ModPlug's 4-bit ADPCM
  uint16_t stereo_samples;  // samples of two channels (sample type bit 5)
  uint8_t unfollowed_count;
  bool unfollowed_more;  // more met than the list holds
  XmUnfollowed unfollowed[xm_unfollowed_max];
};
static_assert(xm_play_flag_bytes * 8 >= 128, "room for every setting OpenMPT stores in MSF.");

// The record of a song: of the reading the ft2 rules play where the load kept two (the
// stated one decodes another tracker's samples, music/song.h), else the song's own; a
// FastTracker 2 file's record for a song built without one.  Never null.
const XmInfo* song_xm_info(const Song* song);

// The name a front end shows for the writer ("FastTracker 2", "ModPlug Tracker", ...).
const char* xm_writer_name(XmWriter writer);

// Adds one thing met that nothing plays to the record (once per code).
void xm_info_unfollowed(XmInfo* info, const char code[4], const char* what);
