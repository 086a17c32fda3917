// The MOD writer: builds a MOD image in memory from a plain description (title, tag,
// orders, patterns of period cells, up to 31 samples), in the 31-sample layout or the
// 15-sample one.  Used by the tests, the probes, the fuzz seeds and the dense benchmark
// modules.  No process-wide state.
//
// Every value is written as the file carries it: periods (mod_period gives ProTracker's),
// sample lengths and loops in words (a 15-sample file's loop start in bytes), finetune as
// the header's nibble.  Counts default to what the description holds and can be
// overridden, so that a fixture may describe a file that lies about itself; for anything
// else, patch or truncate the returned bytes (ModLayout tells where things landed).
//
// Example, one pattern with a C-2 on sample 1 and a looped 8-bit square:
//
//   ModModule module;
//   module.orders = {0};
//   module.patterns.push_back(mod_pattern_make(4));
//   mod_cell(&module.patterns[0], 0, 0) = ModCell{mod_period(12), 1, 0, 0};
//   ModSample sample;
//   sample.values = {60, 60, 60, 60, -60, -60, -60, -60};
//   sample.loop_start_words = 0;
//   sample.loop_length_words = 4;
//   module.samples.push_back(sample);
//   std::vector<uint8_t> image = mod_write(&module);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr int mod_writer_rows = 64;
constexpr uint16_t mod_writer_restart_protracker = 0x7F;  // the restart byte ProTracker writes

struct ModCell {
  uint16_t period;  // 0..4095, 0 no note
  uint8_t sample;   // 0 none, 1..31 (up to 255 can be written: bits 4-7 of byte 0 hold the top)
  uint8_t effect;   // 0..15
  uint8_t param;
};

struct ModPattern {
  uint16_t channels = 4;
  std::vector<ModCell> cells;  // 64 rows x channels, row-major
};

struct ModSample {
  std::string name;                      // up to 22 characters
  std::vector<int8_t> values;            // the body; an odd count is padded with a zero value
  uint8_t finetune = 0;                  // the header byte (low nibble -8..+7 as 8..15, 0..7)
  uint8_t volume = 64;                   // 0..255 as written
  uint16_t loop_start_words = 0;         // in bytes for a 15-sample module
  uint16_t loop_length_words = 1;        // 1: no loop, as ProTracker writes a one-shot
  std::optional<uint16_t> length_words;  // the length field; default the body's words
};

// The bytes Digital Tracker writes between its tag (FA04, FA06, FA08) and the patterns; the
// writer puts them there for those tags.
constexpr uint8_t mod_writer_digital_tracker_after_tag[4] = {0x00, 0x40, 0x00, 0x00};

struct ModModule {
  std::string title;             // up to 20 characters
  std::string tag = "M.K.";      // four characters at offset 1080 (31-sample layout)
  bool fifteen_samples = false;  // the Soundtracker layout: 15 samples, no tag, 4 channels
  uint8_t restart = mod_writer_restart_protracker;  // the byte after the song length
  std::vector<uint8_t> orders;                      // the first 128 are written, the rest zero
  std::optional<uint8_t> song_length;               // default orders.size()
  std::vector<ModPattern> patterns;                 // stored in order, all of them
  // FLT8: each 8-channel pattern written as two stored 4-channel patterns, the orders
  // doubled, as StarTrekker saves one.
  bool paired_patterns = false;
  std::vector<ModSample> samples;  // up to 31 (15); the slots after them are empty
};

// Where each structure landed, for fixtures that patch or truncate the image.
struct ModLayout {
  size_t song_length_at = 0;
  size_t orders_at = 0;
  size_t patterns_at = 0;  // the first stored pattern
  size_t pattern_bytes = 0;
  std::vector<size_t> sample_headers;  // each slot's 30-byte header
  std::vector<size_t> sample_data;     // each written sample's body
  size_t end = 0;
};

// The module image the description gives; fills *layout when it is not null.
std::vector<uint8_t> mod_write(const ModModule* module, ModLayout* layout = nullptr);

// A pattern of 64 rows of `channels` empty cells, and one of its cells.
ModPattern mod_pattern_make(uint16_t channels);
ModCell& mod_cell(ModPattern* pattern, int row, int channel);

// ProTracker's period of note `index` (0 = C-1 .. 35 = B-3) at a finetune -8..+7.
uint16_t mod_period(int index, int finetune = 0);
