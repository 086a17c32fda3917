// Dense benchmark MODs built with the MOD writer: every channel starts a new note on every
// row (the sound it replaces handed over and faded), and the variant whose channels keep
// ProTracker's effects moving.  No process-wide state.
#pragma once

#include <cstdint>
#include <vector>

constexpr int dense_mod_orders = 26;  // 26 patterns of 64 rows at speed 6, 125 BPM: 199.68 s

// The MOD image for `channels` channels (4: an M.K. file by the protracker rules' ProTracker
// dialect; 1..32 else, an xCHN or xxCH file by their PC dialect).  Even channels play a long
// looped sample, odd ones a short loop from its middle; the note and the sample change on
// every row of every channel, the volume with a Cxx.
std::vector<uint8_t> dense_mod(uint16_t channels);

// The same walk with the effects a busy MOD keeps moving: rows cycling through a new note
// with a sample offset, vibrato (4), tone portamento (3) to the next note, arpeggio (0),
// volume slides (A), tremolo (7) and a lone sample number (a sample swap in the ProTracker
// dialect).  Tempo and length as dense_mod's.
std::vector<uint8_t> dense_mod_effects(uint16_t channels);
