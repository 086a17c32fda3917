// The fuzzers' MOD seeds: small well-formed MODs built with the MOD writer that between them
// reach every structure the MOD loader reads (the tags of every dialect, FLT8's paired
// patterns, Digital Tracker's bytes after its tag, the 15-sample layout, garbage in unplayed
// orders, every sample header's case) and everything the protracker rules play (every
// effect and E command, lone sample numbers, the wider octaves, pans to 0x80).  No
// process-wide state.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/seeds.h"
#include "music/amiga_periods.h"
#include "music/mod_effects.h"
#include "tools/mod_writer.h"
#include "tools/xm_writer.h"

namespace {

constexpr int seed_samples = 6;
constexpr uint32_t seed_lcg_multiplier = 1103515245u;  // a small congruential generator
constexpr uint32_t seed_lcg_increment = 12345u;

// The samples every MOD seed carries: a one-shot, a loop from 0 over part of the sample, a
// loop from its middle, a loop of two words, an empty slot and a finetuned loop.
std::vector<ModSample> seed_mod_samples() {
  std::vector<ModSample> samples(seed_samples);
  for (int i = 0; i < 200; ++i)
    samples[0].values.push_back(static_cast<int8_t>((i * 7) % 200 - 100));
  samples[1].values = samples[0].values;
  samples[1].loop_length_words = 20;
  samples[2].values = samples[0].values;
  samples[2].loop_start_words = 50;
  samples[2].loop_length_words = 40;
  samples[3].values = {100, -100, 50, -50};
  samples[3].loop_length_words = 2;
  samples[4].volume = 40;  // no data
  samples[5].values = samples[0].values;
  samples[5].loop_length_words = 100;
  samples[5].finetune = 0x09;  // -7
  samples[5].volume = 90;      // above 64
  return samples;
}

// A pattern of notes, lone sample numbers and every effect and E command, from a seed.
ModPattern seed_mod_pattern(uint16_t channels, uint32_t seed) {
  ModPattern pattern = mod_pattern_make(channels);
  static const uint16_t periods[] = {856, 428, 214, 113, 1712, 57, 0, 0, 1079};
  uint32_t state = seed;
  auto next = [&state] {
    state = state * seed_lcg_multiplier + seed_lcg_increment;
    return state >> 16;
  };
  for (int row = 0; row < mod_writer_rows; ++row) {
    for (int channel = 0; channel < channels; ++channel) {
      ModCell cell{0, 0, 0, 0};
      if (next() % 3 == 0) cell.period = periods[next() % std::size(periods)];
      if (next() % 2 == 0) cell.sample = static_cast<uint8_t>(next() % (seed_samples + 2));
      cell.effect = static_cast<uint8_t>(next() % mod_effect_count);
      cell.param = static_cast<uint8_t>(next());
      // Keep the song going: no break or jump on most rows, speeds and tempi in reach.
      if (cell.effect == mod_fx_position_jump || cell.effect == mod_fx_pattern_break) {
        if (row % 16 != 15) cell.effect = mod_fx_arpeggio;
      }
      if (cell.effect == mod_fx_speed_tempo && cell.param < 0x20) cell.param %= 8;
      if (cell.effect == mod_fx_extended && (cell.param >> 4) == mod_ex_pattern_delay) {
        cell.param = mod_extended_param(mod_ex_pattern_delay, cell.param & 0x03);
      }
      mod_cell(&pattern, row, channel) = cell;
    }
  }
  return pattern;
}

bool seed_save_mod(const std::string& folder, const char* name, const ModModule& module) {
  return xm_save(folder + "/" + name, mod_write(&module));
}

ModModule seed_mod(const char* tag, uint16_t channels, uint32_t seed) {
  ModModule module;
  module.tag = tag;
  module.orders = {0, 1, 0};
  module.patterns = {seed_mod_pattern(channels, seed), seed_mod_pattern(channels, seed + 1)};
  module.samples = seed_mod_samples();
  return module;
}

}  // namespace

bool seed_write_mods(const std::string& folder) {
  bool ok = true;
  {  // ProTracker's four channels: its quirks, garbage in an unplayed order.  With the
     // restart byte ProTracker writes and notes beyond its octaves, Scream Tracker 3's.
    ModModule module = seed_mod("M.K.", 4, 1);
    module.orders = {0, 1, 0, 0, 7};
    module.song_length = 4;
    module.restart = 0;
    ok &= seed_save_mod(folder, "seed_protracker.mod", module);
    module.restart = mod_writer_restart_protracker;
    ok &= seed_save_mod(folder, "seed_scream_tracker.mod", module);
    // The same restart byte with every note inside ProTracker's octaves: ProTracker's own.
    for (ModPattern& pattern : module.patterns) {
      for (ModCell& cell : pattern.cells) {
        if (cell.period != 0 && (cell.period < amiga_period_b3 || cell.period > amiga_period_c1)) {
          cell.period = amiga_period_c1;
        }
      }
    }
    ok &= seed_save_mod(folder, "seed_protracker_restart.mod", module);
  }
  // Digital Tracker: its four bytes between the tag and the patterns.
  ok &= seed_save_mod(folder, "seed_digital_tracker.mod", seed_mod("FA06", 6, 6));
  {  // The PC trackers' eight channels, pans to 0x80, a restart order.
    ModModule module = seed_mod("8CHN", 8, 2);
    module.restart = 1;
    for (int row = 0; row < 8; ++row) {
      mod_cell(&module.patterns[0], row, row) =
          ModCell{0, 0, mod_fx_set_pan, static_cast<uint8_t>(row * 16)};
    }
    for (int row = 8; row < mod_writer_rows; ++row) {
      for (int channel = 0; channel < 8; ++channel) {
        ModCell& cell = mod_cell(&module.patterns[0], row, channel);
        if (cell.effect == mod_fx_set_pan) cell.param &= 0x7F;
      }
    }
    for (int row = 0; row < mod_writer_rows; ++row) {
      for (int channel = 0; channel < 8; ++channel) {
        ModCell& cell = mod_cell(&module.patterns[1], row, channel);
        if (cell.effect == mod_fx_set_pan) cell.param &= 0x7F;
      }
    }
    ok &= seed_save_mod(folder, "seed_8chn.mod", module);
  }
  {  // StarTrekker's eight channels in paired patterns.
    ModModule module = seed_mod("FLT8", 8, 3);
    module.paired_patterns = true;
    ok &= seed_save_mod(folder, "seed_flt8.mod", module);
  }
  {  // Many channels, and few.
    ok &= seed_save_mod(folder, "seed_32ch.mod", seed_mod("32CH", 32, 4));
    ok &= seed_save_mod(folder, "seed_tdz3.mod", seed_mod("TDZ3", 3, 5));
  }
  {  // A Soundtracker's 15 samples: no tag, loop starts in bytes, periods of its range.
    ModModule module;
    module.fifteen_samples = true;
    module.orders = {0};
    module.patterns = {mod_pattern_make(4)};
    for (int row = 0; row < mod_writer_rows; row += 2) {
      mod_cell(&module.patterns[0], row, row % 4) = ModCell{
          static_cast<uint16_t>(row % 8 == 0 ? 428 : 214), static_cast<uint8_t>(1 + row % 3),
          static_cast<uint8_t>(row % 16), static_cast<uint8_t>(row * 3)};
    }
    module.samples = seed_mod_samples();
    module.samples[2].loop_start_words = 100;  // a byte offset here
    module.samples[5].volume = 64;             // the layout's checks take none above
    ok &= seed_save_mod(folder, "seed_fifteen.mod", module);
  }
  return ok;
}
