// The module formats this build reads, in front of their loaders: a table of formats, each
// with its name, a probe over the first bytes of an image and its loader, and the load that
// identifies an image and hands it to its format's loader.  Constant tables; any thread
// (loading touches only the new song and the caller's reason buffer).
#pragma once

#include <cstddef>
#include <cstdint>

#include "music/song.h"

// The most first bytes any format's probe reads: enough for the signature of every format
// of the table (the public interface's SV_PROBE_BYTES holds it).
constexpr size_t module_probe_bytes_max = 2048;

struct ModuleFormat {
  const char* name;  // "XM", "MOD" (a format of two layouts has two entries of one name)
  // True when the image's first bytes are this format's (`length` of them; fewer than the
  // format's signature needs is no match).
  bool (*probe)(const uint8_t* image, size_t length);
  // The first bytes the probe needs to decide (at most module_probe_bytes_max).
  size_t probe_bytes;
  // Loads the whole image as this format, read as `mode` says; null with the reason in
  // `reason` and its kind in `error` (as song_load_as).
  Song* (*load)(const uint8_t* image, size_t length, SongLoad mode, char* reason,
                size_t reason_bytes, LoadError* error);
};

// The format of an image by its first bytes, the first of the table that matches; null for
// an image of no format this build plays.
const ModuleFormat* module_format_of(const uint8_t* image, size_t length);

// Identifies the image and loads it by its format, read as `mode` says; null when it is
// refused, with the reason in `reason` when not null (song_reason_bytes always hold it) and
// its kind in `error` when not null.  An image of no format this build plays is refused
// (LoadError::not_module) with "not a module sonovar plays (XM, MOD)": the formats of the
// table in its order, each name once.
[[nodiscard]] Song* module_load(const uint8_t* image, size_t length, SongLoad mode, char* reason,
                                size_t reason_bytes, LoadError* error = nullptr);
