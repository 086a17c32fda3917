// A set of replay rules: how a song's play state starts and how one sequencer tick runs.
// Playback start fixes one table for the song; the block renderer then calls its tick and
// its end count through it, and nothing else asks which set is playing.  The tables are
// constant; no process-wide values live here.
#pragma once

#include <cstdint>

struct Song;

struct ReplayRules {
  const char* name;  // "compact" (the player's rules) or "ft2"
  // Main thread, before rendering: the play state from the song's defaults, the rule set's
  // channels cleared and bound to their voices, its own counters zeroed.  1 on success, 0
  // when the song cannot be played by these rules.
  int (*start)(Song* song);
  // Output thread: one sequencer tick (a row start or the effects between rows).
  void (*tick)(Song* song);
  // Output thread: how many times the song has ended so far, by these rules' idea of an
  // end; the renderer publishes it with the position snapshot.
  uint32_t (*end_count)(const Song* song);
  // The rendering thread, between blocks: the next row start goes to row 0 of `order`
  // (0..song_length - 1) instead of where the song was heading, as a position jump in the
  // pattern would; the notes sounding go on.  Not an end of the song.
  void (*jump)(Song* song, int32_t order);
  // The order at which an offline render stops when its user names no stop (the player's
  // own end rule), or -1: the render stops at the song's end alone.
  int32_t stop_order;
};

// The player's rules: the compact subset of the format that the player `sonovar` plays.
extern const ReplayRules replay_rules_compact;
// FastTracker 2's playback of the whole format (ft2/).
extern const ReplayRules replay_rules_ft2;
