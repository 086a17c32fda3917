// The S3M writer (s3m_writer.h): the header, the order and parapointer tables, the pan
// table, the 80-byte instrument headers, the packed patterns and the sample data, each
// structure on a 16-byte paragraph.  No process-wide state.
#include "tools/s3m_writer.h"

#include <algorithm>
#include <cstring>

namespace {

// The fixed part of the file header. The order table starts right behind it, so every field
// written by constant offset in s3m_write has to stay below this size.
constexpr size_t header_bytes = 0x60;
constexpr size_t paragraph = 16;
constexpr size_t instrument_bytes = 0x50;
constexpr int channel_slots = 32;
constexpr uint8_t unused_channel = 255;
constexpr uint8_t pan_table_mark = 252;
constexpr uint8_t pan_given = 0x20;
constexpr uint8_t cell_has_note = 0x20;
constexpr uint8_t cell_has_volume = 0x40;
constexpr uint8_t cell_has_command = 0x80;
constexpr uint8_t flag_loop = 1;
constexpr uint8_t flag_stereo = 2;
constexpr uint8_t flag_16bit = 4;

void put_u16(std::vector<uint8_t>* image, size_t at, uint16_t value) {
  (*image)[at] = static_cast<uint8_t>(value);
  (*image)[at + 1] = static_cast<uint8_t>(value >> 8);
}

// The value goes out low byte first and overwrites bytes already in the image, so the caller must
// have grown the image past at + 3.
void put_u32(std::vector<uint8_t>* image, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*image)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Text longer than room is cut, and no terminator is written. Shorter text ends in zeros only
// because the target bytes were zero-filled when the image was grown.
void put_text(std::vector<uint8_t>* image, size_t at, const std::string& text, size_t room) {
  std::memcpy(image->data() + at, text.data(), std::min(text.size(), room));
}

// Grows the image to the next paragraph and returns its parapointer.
uint32_t align(std::vector<uint8_t>* image) {
  // A size already on a boundary stays as it is. A size of 0x61 grows to 0x70 and yields
  // parapointer 7.
  image->resize((image->size() + paragraph - 1) / paragraph * paragraph, 0);
  return static_cast<uint32_t>(image->size() / paragraph);
}

void write_pattern(std::vector<uint8_t>* image, const S3mPattern& pattern) {
  const size_t start = image->size();
  // Holds the place of the length word, which is only known once all rows are packed.
  image->resize(start + 2, 0);
  for (int row = 0; row < s3m_file_rows; ++row) {
    for (int channel = 0; channel < pattern.channels; ++channel) {
      const size_t index = static_cast<size_t>(row) * pattern.channels + channel;
      // A cell list shorter than rows times channels reads as empty cells. The break leaves only
      // the channel loop, so the row still gets its end marker.
      if (index >= pattern.cells.size()) break;
      const S3mCell& cell = pattern.cells[index];
      uint8_t what = static_cast<uint8_t>(channel & 31);
      // An instrument number without a note still needs the two-byte note group, and the note byte
      // then carries s3m_file_note_none.
      const bool note = cell.note != s3m_file_note_none || cell.instrument != 0;
      const bool volume = cell.volume != s3m_file_volume_none;
      const bool command = cell.command != 0 || cell.param != 0;
      // An empty cell must not be written: on channel 0 its lead byte would be 0, which is the
      // end-of-row marker. With at least one flag set, the lead byte is never 0. A note with
      // volume on channel 3 gives 0x03 | 0x20 | 0x40 = 0x63.
      if (!note && !volume && !command) continue;
      if (note) what |= cell_has_note;
      if (volume) what |= cell_has_volume;
      if (command) what |= cell_has_command;
      image->push_back(what);
      if (note) {
        image->push_back(cell.note);
        image->push_back(cell.instrument);
      }
      if (volume) image->push_back(cell.volume);
      if (command) {
        image->push_back(cell.command);
        image->push_back(cell.param);
      }
    }
    image->push_back(0);
  }
  // The length counts its own two bytes, so a pattern without any content measures 2 +
  // s3m_file_rows.
  put_u16(image, start, static_cast<uint16_t>(image->size() - start));
}

void write_sample_plane(std::vector<uint8_t>* image, const std::vector<int16_t>& values,
                        size_t frames, bool wide, bool is_unsigned) {
  // Flipping the top bit turns signed values into unsigned ones: -1 (0xFFFF) becomes 0x7FFF and 0
  // becomes 0x8000, the midpoint.
  const uint16_t flip = is_unsigned ? 0x8000 : 0;
  for (size_t i = 0; i < frames; ++i) {
    // Frames past the end of values are filled with silence, and values past frames are dropped,
    // so both planes of a stereo sample come out equally long.
    const uint16_t value = static_cast<uint16_t>((i < values.size() ? values[i] : 0) ^ flip);
    if (wide) {
      image->push_back(static_cast<uint8_t>(value));
      image->push_back(static_cast<uint8_t>(value >> 8));
    } else {
      // Narrow samples keep just the high byte, so the flip above serves both widths.
      image->push_back(static_cast<uint8_t>(value >> 8));
    }
  }
}

}  // namespace

S3mPattern s3m_pattern_make(uint16_t channels) {
  S3mPattern pattern;
  pattern.channels = channels;
  pattern.cells.assign(static_cast<size_t>(s3m_file_rows) * channels, S3mCell{});
  return pattern;
}

// Neither index is checked. The row must lie below s3m_file_rows and the channel below
// pattern->channels, and the reference lasts only while the cells are not reallocated.
S3mCell& s3m_cell(S3mPattern* pattern, int row, int channel) {
  return pattern->cells[static_cast<size_t>(row) * pattern->channels + channel];
}

std::vector<uint8_t> s3m_write(const S3mModule& module, S3mLayout* layout) {
  S3mLayout positions;
  std::vector<uint8_t> image(header_bytes, 0);
  put_text(&image, 0x00, module.name, 27);
  image[0x1C] = 0x1A;
  image[0x1D] = 16;
  const uint16_t orders = static_cast<uint16_t>(module.orders.size());
  const uint16_t instruments = static_cast<uint16_t>(module.instruments.size());
  const uint16_t patterns = static_cast<uint16_t>(module.patterns.size());
  // The three counts can be overridden in the header alone; the tables below are still sized from
  // the module's own lists.
  put_u16(&image, 0x20, module.order_count.value_or(orders));
  put_u16(&image, 0x22, module.instrument_count.value_or(instruments));
  put_u16(&image, 0x24, module.pattern_count.value_or(patterns));
  put_u16(&image, 0x26, module.flags);
  put_u16(&image, 0x28, module.tracker_version);
  put_u16(&image, 0x2A, module.sample_format);
  std::memcpy(image.data() + 0x2C, "SCRM", 4);
  image[0x30] = module.global_volume;
  image[0x31] = module.speed;
  image[0x32] = module.tempo;
  image[0x33] = module.master_volume;
  image[0x34] = 16;
  image[0x35] = module.pans.empty() ? 0 : pan_table_mark;
  for (int c = 0; c < channel_slots; ++c) {
    image[0x40 + c] = c < static_cast<int>(module.channel_settings.size())
                          ? module.channel_settings[static_cast<size_t>(c)]
                          : unused_channel;
  }
  image.insert(image.end(), module.orders.begin(), module.orders.end());
  // Positions are kept as offsets, not pointers, because the image reallocates as it grows. Both
  // pointer tables are reserved as zeros here and patched once each structure has its place.
  positions.instrument_pointers = image.size();
  image.resize(image.size() + 2 * size_t{instruments}, 0);
  positions.pattern_pointers = image.size();
  image.resize(image.size() + 2 * size_t{patterns}, 0);
  if (!module.pans.empty()) {
    for (int c = 0; c < channel_slots; ++c) {
      const uint8_t pan = c < static_cast<int>(module.pans.size()) ? module.pans[static_cast<size_t>(c)] : 0;
      // The table has an entry for all 32 slots, whatever the number of pans given. A pan of 7 is
      // stored as 0x27, a missing one as 0x20.
      image.push_back(static_cast<uint8_t>(pan_given | (pan & 0x0F)));
    }
  }

  // All instrument headers are reserved before the patterns and samples, which keeps them near the
  // start, within reach of 16-bit parapointers. Their fields are filled in the last loop.
  for (size_t i = 0; i < module.instruments.size(); ++i) {
    const uint16_t pointer = static_cast<uint16_t>(align(&image));
    put_u16(&image, positions.instrument_pointers + 2 * i, pointer);
    positions.instruments.push_back(image.size());
    image.resize(image.size() + instrument_bytes, 0);
  }
  for (size_t p = 0; p < module.patterns.size(); ++p) {
    if (module.patterns[p].absent) {
      // The pointer table entry stays zero, and the 0 in the layout keeps its list parallel to
      // module.patterns.
      positions.patterns.push_back(0);
      continue;
    }
    const uint16_t pointer = static_cast<uint16_t>(align(&image));
    put_u16(&image, positions.pattern_pointers + 2 * p, pointer);
    positions.patterns.push_back(image.size());
    write_pattern(&image, module.patterns[p]);
  }
  const bool is_unsigned = module.sample_format != 1;
  for (size_t i = 0; i < module.instruments.size(); ++i) {
    const S3mInstrumentDescription& instrument = module.instruments[i];
    const size_t at = positions.instruments[i];
    image[at] = instrument.kind;
    // Twelve bytes fill 0x01 to 0x0C and stop just short of the sample pointer at 0x0D.
    put_text(&image, at + 0x01, instrument.name, 12);
    put_text(&image, at + 0x30, instrument.name, 27);
    image[at + 0x1C] = instrument.volume;
    put_u32(&image, at + 0x20, instrument.c2spd);
    // Only kind 1 carries sample data; any other kind gets the adlib bytes where the length and
    // loop fields would be.
    if (instrument.kind != 1) {
      std::memcpy(image.data() + at + 0x10, instrument.adlib.data(), instrument.adlib.size());
      std::memcpy(image.data() + at + 0x4C, "SCRI", 4);
      positions.samples.push_back(0);
      continue;
    }
    std::memcpy(image.data() + at + 0x4C, "SCRS", 4);
    put_u16(&image, at + 0x28, instrument.runtime_address);
    const bool stereo = !instrument.right.empty();
    // The left plane sets the frame count for both channels. Length and loop points are in frames,
    // not bytes, so the sample width does not change them.
    const size_t frames = instrument.values.size();
    put_u32(&image, at + 0x10, instrument.length.value_or(static_cast<uint32_t>(frames)));
    put_u32(&image, at + 0x14, instrument.loop_start);
    put_u32(&image, at + 0x18, instrument.loop_end);
    image[at + 0x1F] = static_cast<uint8_t>((instrument.loop ? flag_loop : 0) |
                                            (stereo ? flag_stereo : 0) |
                                            (instrument.wide ? flag_16bit : 0));
    // Without frames the sample pointer stays zero and no padding is added, though the header
    // still carries the given length and loop fields.
    if (frames == 0) {
      positions.samples.push_back(0);
      continue;
    }
    const uint32_t pointer = align(&image);
    // The sample parapointer has 24 bits, stored high byte first and then the low word in
    // little-endian order: 0x012345 becomes 01 45 23.
    image[at + 0x0D] = static_cast<uint8_t>(pointer >> 16);
    put_u16(&image, at + 0x0E, static_cast<uint16_t>(pointer));
    positions.samples.push_back(image.size());
    write_sample_plane(&image, instrument.values, frames, instrument.wide, is_unsigned);
    // The right plane follows the left one whole, not interleaved, and has no pointer or alignment
    // of its own.
    if (stereo) write_sample_plane(&image, instrument.right, frames, instrument.wide, is_unsigned);
  }
  positions.end = image.size();
  if (layout != nullptr) *layout = positions;
  return image;
}
