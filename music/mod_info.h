// What a MOD says of itself beyond the song model: its tag, its layout and the dialect of
// replay rules its tracker played it by (ModInfo, reached from the song), and the MOD
// loader's entry points for the format table.  The loader fills the record once; it is
// read-only afterwards, like the song.  Loading touches only the new song and the caller's
// reason buffer: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "music/song.h"


// The format name the MOD loader gives its songs, in the format table.
constexpr const char* mod_format_name = "MOD";

// The replay rules a MOD's tracker played it by, as the loader tells them from the tag.
enum ModDialect : uint8_t {
  // A four-channel file of the Amiga trackers (M.K., M!K!, FLT4, N.T., M&K!, ...):
  // ProTracker 2's replay with its quirks.
  mod_dialect_protracker = 1,
  // A file of more or fewer channels, or of a PC tracker (xCHN, xxCH, FLT8, CD61, TDZx,
  // FA0x, OCTA, ...): the PC trackers' reading of the format (8xx and E8x pan, one sample
  // offset, a new sample only with a note, the wider octaves).
  mod_dialect_pc = 2,
  // A 15-sample Soundtracker file: ProTracker's effects on a fixed 50 Hz tick, every Fxx a
  // speed; its samples hold only their looped part (all the Soundtrackers play).
  mod_dialect_soundtracker = 3,
};

constexpr int mod_tag_bytes = 4;
constexpr int mod_samples_max = 31;  // sample slots of the 31-sample layout
constexpr int mod_samples_soundtracker = 15;
constexpr int mod_rows = 64;  // rows of every MOD pattern

struct ModInfo {
  char tag[mod_tag_bytes + 1];  // the four bytes at offset 1080 as stored; "" for 15 samples
  uint8_t dialect;              // ModDialect
  uint8_t sample_slots;         // 31, or 15 for a Soundtracker file
  // The byte after the song length: the restart order of NoiseTracker and the PC trackers
  // (0x7F from ProTracker, which ignores it), the tempo byte of a 15-sample file.
  uint8_t restart_byte;
  uint8_t paired_patterns;  // 1 for FLT8: each pattern was stored as two four-channel halves
  // 1 when every 8xx of the file lies at or below 0x80 (or is 0xA4, "surround") and one
  // lies below it: its pans then run from 0x00 (left) to 0x80 (right), as some trackers
  // write them.
  uint8_t pan_to_0x80;
  // 1 when the file has 8xx and every one is 800: in a ProTracker file they are no pans.
  uint8_t pans_all_zero;
};

// The first bytes the tag's probe reads: through the tag at offset 1080.
constexpr size_t mod_tag_probe_bytes = 1084;

// True when the image's tag at offset 1080 is one of the 31-sample layout's (M.K., xCHN,
// xxCH, FLT8, CD81, TDZx, ...), whatever else the file holds.
bool mod_probe_tagged(const uint8_t* image, size_t length);

// True when the image, which carries no tag of the 31-sample layout, passes the structural
// checks of the 15-sample Soundtracker layout (song length, orders, sample headers, the
// cells of the played patterns, the file's size against what the header describes).
bool mod_probe_soundtracker(const uint8_t* image, size_t length);

// Loads a MOD image (either layout) into a new song, read as `mode` says: the player's
// reading refuses a file the end cuts off, the tolerant one plays what it holds (missing
// cells empty, missing sample data silent) with the damage in the song's warnings.  Null
// with the reason in `reason` (song_reason_bytes always hold it) and its kind in `error`
// (when not null) when refused.
[[nodiscard]] Song* mod_load(const uint8_t* image, size_t length, SongLoad mode, char* reason,
                             size_t reason_bytes, LoadError* error = nullptr);

// The MOD record of a song the MOD loader made, or null for a song of another format.
const ModInfo* mod_info(const Song* song);
