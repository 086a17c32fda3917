// The module formats this build reads, in front of their loaders: a table of formats, each
// with its name, a probe over the first bytes of an image and its loader, and the load that
// identifies an image and hands it to its format's loader.  Constant tables; any thread
// (loading touches only the new song and the caller's reason buffer).
#pragma once

#include <cstddef>
#include <cstdint>

struct Song;
enum class SongLoad : uint8_t;  // music/song.h: the player's reading, or tolerant of damage

struct ModuleFormat {
  const char* name;  // "XM", "MOD" (a format of two layouts has two entries of one name)
  // True when the image's first bytes are this format's (`length` of them; fewer than the
  // format's signature needs is no match).
  bool (*probe)(const uint8_t* image, size_t length);
  // Loads the whole image as this format, read as `mode` says; null with the reason in
  // `reason` (as song_load_as).
  Song* (*load)(const uint8_t* image, size_t length, SongLoad mode, char* reason,
                size_t reason_bytes);
};

// The format of an image by its first bytes, the first of the table that matches; null for
// an image of no format this build plays.
const ModuleFormat* module_format_of(const uint8_t* image, size_t length);

// Identifies the image and loads it by its format, read as `mode` says; null when it is
// refused, with the reason in `reason` when not null (song_reason_bytes always hold it).
// An image of no format this build plays is refused with "not a module sonovar plays (XM,
// MOD)": the formats of the table in its order, each name once.
[[nodiscard]] Song* module_load(const uint8_t* image, size_t length, SongLoad mode, char* reason,
                                size_t reason_bytes);
