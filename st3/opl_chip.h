// The seam to the OPL3 FM synthesiser emulator that plays AdLib instruments: a chip
// record held by its owner, its reset, register writes and one output value pair at the
// chip's own rate.  Built on the emulator of the system's libadplug (its shared library)
// where the build has it (SONOVAR_ADLIB); elsewhere every function is silent and
// opl_available() says so.  No process-wide state: each chip is its owner's, touched by
// that owner's thread alone.
#pragma once

#include <cstddef>
#include <cstdint>

// The chip's own output rate: its 14.318 MHz clock over 288.
constexpr int32_t opl_native_rate = 49716;

// Room for the emulator's chip record (about 20 KiB), checked where it is built; the same
// in every build, so that the rules' state has one layout.
constexpr size_t opl_chip_bytes = 24576;

struct OplChip {
  alignas(16) unsigned char storage[opl_chip_bytes];
};

// True when this build plays AdLib instruments (it has the emulator).
bool opl_available();
// The chip as after power-on: every register 0, silent.
void opl_reset(OplChip* chip);
// Writes `value` into register `reg` (0x000..0x1FF: the second bank from 0x100).
void opl_write(OplChip* chip, uint16_t reg, uint8_t value);
// The next output pair (left, right) at opl_native_rate.
void opl_generate(OplChip* chip, int16_t* pair);
