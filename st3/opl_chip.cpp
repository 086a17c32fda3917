// The OPL3 emulator seam: the Nuked OPL3 emulator of libadplug's shared library where the
// build has it, else silence.  Only the emulator's chip interface (reset, register write,
// one output pair) is used.  No process-wide state; each chip is its owner's.
#include "st3/opl_chip.h"

#include <cstring>

#if defined(SONOVAR_ADLIB)
extern "C" {
#include <adplug/nukedopl.h>
}

static_assert(sizeof(opl3_chip) <= opl_chip_bytes, "the chip record fits its room");
static_assert(alignof(opl3_chip) <= alignof(OplChip), "the chip record's alignment");

namespace {
opl3_chip* opl_emulator(OplChip* chip) {
  return reinterpret_cast<opl3_chip*>(chip->storage);
}
}  // namespace

bool opl_available() {
  return true;
}

void opl_reset(OplChip* chip) {
  std::memset(chip->storage, 0, sizeof chip->storage);
  // The emulator's own resampler is never used: the chip runs at its native rate and the
  // rules resample its output themselves.
  OPL3_Reset(opl_emulator(chip), static_cast<Bit32u>(opl_native_rate));
}

void opl_write(OplChip* chip, uint16_t reg, uint8_t value) {
  OPL3_WriteReg(opl_emulator(chip), reg, value);
}

void opl_generate(OplChip* chip, int16_t* pair) {
  OPL3_Generate(opl_emulator(chip), pair);
}

#else

bool opl_available() {
  return false;
}

void opl_reset(OplChip* chip) {
  std::memset(chip->storage, 0, sizeof chip->storage);
}

void opl_write(OplChip*, uint16_t, uint8_t) {}

void opl_generate(OplChip*, int16_t* pair) {
  pair[0] = 0;
  pair[1] = 0;
}

#endif
