// Checks for hostile and fuzzed modules, shared by the tests and the fuzz targets: the
// invariants a loaded song must keep for playback, and a load (and play) of an arbitrary
// image from an exact-size copy.  No gtest here: each check returns a reason or null.
// Each play runs on an engine of its own; one thread at a time (the reason buffer is shared).
#pragma once

#include <cstddef>
#include <cstdint>

#include "music/song.h"

// Null when the song keeps every invariant playback relies on (channel and order ranges,
// pattern cells, 16 sample slots, loops and guard values inside the storage, envelope
// indexes below the point count; for an IT song its samples' two records, keyboards and
// envelopes); otherwise one line naming the first broken one.  The check reads each
// sample's storage at its outer edges, so a sanitizer sees a buffer that is too small.
const char* song_check_playable(const Song* song);

// Loads `size` bytes (copied into a heap buffer of exactly that size) the `mode` way through
// the format table (music/format.h) and
// checks the result: a loaded song must be playable (its other reading too), a refused one
// must give a reason, and the player's reading never loads damage.  The song is freed.
// Null when all is well; otherwise the problem.
const char* song_check_load(const uint8_t* data, size_t size, SongLoad mode = SongLoad::player);

// Loads the image as song_check_load does (through the format table) and, when it loads,
// plays `blocks` blocks of it through render_block on an engine at 44100 Hz under each rule
// set (compact, ft2, protracker, it; a set that plays fewer channels than the song has, or
// not its format, must refuse it), checking after every
// block that each mixed voice still plays inside its sample and that the clock stays
// inside the song.  Each set must refuse a song of another format, the compact rules one
// that is not the player's reading of a whole file, the ft2 rules one loaded without the
// stated reading, and no set any other.  The
// song and the engine are freed afterwards.  Null when all is well (also for a refused image that
// gave its reason); otherwise the problem.
const char* song_check_play(const uint8_t* data, size_t size, int blocks,
                            SongLoad mode = SongLoad::player);

// song_check_play on every mixer path this build and processor run (the reference path
// first), under each rule set, with the output compared block by block: every path must
// render the same bytes.  Null when all is well.
const char* song_check_play_paths(const uint8_t* data, size_t size, int blocks,
                                  SongLoad mode = SongLoad::player);
