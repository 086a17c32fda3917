// The MOD writer: descriptions to image bytes, big-endian fields written byte by byte.
// No process-wide state; any thread.
#include "tools/mod_writer.h"

#include <algorithm>

#include "music/amiga_periods.h"

namespace {

constexpr size_t title_bytes = 20;
constexpr size_t sample_name_bytes = 22;
constexpr size_t sample_slots = 31;
constexpr size_t sample_slots_soundtracker = 15;
constexpr size_t order_entries = 128;
constexpr size_t tag_bytes = 4;
constexpr size_t cell_bytes = 4;
constexpr uint8_t nibble = 0x0F;
constexpr uint8_t high_nibble = 0xF0;

// High byte first, since the header's length and loop words are big-endian.
void put_be16(std::vector<uint8_t>* out, uint16_t value) {
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value));
}

// Fills a fixed-width field: longer text is cut, shorter text is padded with zeros, so the fields
// after it keep their offsets.
void put_text(std::vector<uint8_t>* out, const std::string& text, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i)
    out->push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

// The sample number is split around the 12-bit period, its high nibble in byte 0 and its low
// nibble in byte 2. Sample 17, period 428 (0x1AC), effect 12 and param 5 give 11 AC 1C 05. Period
// bits above 12 and effect bits above 4 are dropped.
void put_cell(std::vector<uint8_t>* out, const ModCell& cell) {
  out->push_back(static_cast<uint8_t>((cell.sample & high_nibble) | (cell.period >> 8 & nibble)));
  out->push_back(static_cast<uint8_t>(cell.period));
  out->push_back(static_cast<uint8_t>((cell.sample & nibble) << 4 | (cell.effect & nibble)));
  out->push_back(cell.param);
}

// Rounds up to match the zero byte that mod_write appends to an odd body: 7 values give 4 words.
uint16_t body_words(const ModSample& sample) {
  return static_cast<uint16_t>((sample.values.size() + 1) / 2);
}

}  // namespace

ModPattern mod_pattern_make(uint16_t channels) {
  ModPattern pattern;
  pattern.channels = channels;
  pattern.cells.assign(static_cast<size_t>(mod_writer_rows) * channels, ModCell{0, 0, 0, 0});
  return pattern;
}

// Row and channel are not bounds-checked. The reference lasts only until the pattern's cells are
// resized or reassigned.
ModCell& mod_cell(ModPattern* pattern, int row, int channel) {
  return pattern
      ->cells[static_cast<size_t>(row) * pattern->channels + static_cast<size_t>(channel)];
}

// An index outside the table gets its first or last period; the finetune is passed on unchecked.
uint16_t mod_period(int index, int finetune) {
  const int clamped = std::clamp(index, 0, amiga_notes - 1);
  return amiga_period_row(finetune)[clamped];
}

std::vector<uint8_t> mod_write(const ModModule* module, ModLayout* layout) {
  ModLayout where;
  std::vector<uint8_t> out;
  put_text(&out, module->title, title_bytes);
  const size_t slots = module->fifteen_samples ? sample_slots_soundtracker : sample_slots;
  for (size_t slot = 0; slot < slots; ++slot) {
    where.sample_headers.push_back(out.size());
    // Slots past the description still need a header. The default sample supplies empty text and
    // length 0, but its volume default is 64, so finetune and volume are zeroed separately below.
    const ModSample empty;
    const bool present = slot < module->samples.size();
    const ModSample& sample = present ? module->samples[slot] : empty;
    put_text(&out, sample.name, sample_name_bytes);
    put_be16(&out, sample.length_words.value_or(body_words(sample)));
    out.push_back(present ? sample.finetune : 0);
    out.push_back(present ? sample.volume : 0);
    put_be16(&out, sample.loop_start_words);
    put_be16(&out, sample.loop_length_words);
  }
  where.song_length_at = out.size();
  out.push_back(module->song_length.value_or(static_cast<uint8_t>(module->orders.size())));
  out.push_back(module->restart);
  where.orders_at = out.size();
  for (size_t i = 0; i < order_entries; ++i) {
    uint8_t order = i < module->orders.size() ? module->orders[i] : 0;
    // Pattern n is stored as patterns 2n and 2n + 1, so order 3 becomes 6. Orders from 128 up
    // would wrap in the byte.
    if (module->paired_patterns) order = static_cast<uint8_t>(order * 2);
    out.push_back(order);
  }
  if (!module->fifteen_samples) put_text(&out, module->tag, tag_bytes);
  // Digital Tracker's four bytes after its tag, as it saves them.
  if (!module->fifteen_samples && module->tag.compare(0, 3, "FA0") == 0) {
    for (uint8_t byte : mod_writer_digital_tracker_after_tag) out.push_back(byte);
  }
  where.patterns_at = out.size();
  for (const ModPattern& pattern : module->patterns) {
    if (!module->paired_patterns) {
      for (const ModCell& cell : pattern.cells) put_cell(&out, cell);
      continue;
    }
    // Two stored patterns of half the channels each: the left half, then the right.
    const size_t half = pattern.channels / 2;
    // With 8 channels, side 1, row 1, c 2 reads cell 8 + 4 + 2 = 14, which is channel 6.
    for (size_t side = 0; side < 2; ++side) {
      for (int row = 0; row < mod_writer_rows; ++row) {
        for (size_t c = 0; c < half; ++c) {
          put_cell(&out,
                   pattern.cells[static_cast<size_t>(row) * pattern.channels + side * half + c]);
        }
      }
    }
  }
  // Measured on the first pattern as described: 4 channels give 1024 bytes, a paired 8-channel
  // pattern 2048 for both halves.
  if (!module->patterns.empty()) {
    where.pattern_bytes = module->patterns.front().cells.size() * cell_bytes;
  }
  // Bodies follow one another in header order with no offsets stored, so their positions come from
  // the lengths before them.
  for (const ModSample& sample : module->samples) {
    where.sample_data.push_back(out.size());
    for (int8_t value : sample.values) out.push_back(static_cast<uint8_t>(value));
    if (sample.values.size() % 2 != 0) out.push_back(0);
  }
  where.end = out.size();
  if (layout != nullptr) *layout = where;
  return out;
}
