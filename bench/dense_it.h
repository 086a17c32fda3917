// The dense IT benchmark module, built with the IT writer: Impulse Tracker's heaviest usual
// load, a new note on every row of every channel with the notes before it continuing behind
// (new note action continue), each under volume, pan and pitch envelopes.  No process-wide
// state.
#pragma once

#include <cstdint>
#include <vector>

// Ticks each note sounds: its volume envelope falls to 0 over them, which ends its voice
// (4 rows at speed 6), so that about four voices sound per channel at once: 128 on 32
// channels.
constexpr int dense_it_note_ticks = 24;

// The module image for `channels` channels (1..64), of dense_module's length and tempo
// (26 patterns of 64 rows at speed 6 and tempo 125: 199.68 s).  With `filtered`, the odd
// channels' instrument sweeps the resonant filter with its pitch envelope (half the voices
// filtered); else its pitch envelope bends the pitch as the even channels' does.
std::vector<uint8_t> dense_it_module(uint16_t channels, bool filtered = false);
