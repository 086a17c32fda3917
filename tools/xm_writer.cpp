// The XM writer: module descriptions to image bytes, little-endian fields written byte
// by byte.  No process-wide state; any thread.
#include "tools/xm_writer.h"

#include <algorithm>
#include <cstdio>

namespace {

// The array also holds the literal's terminating zero, an 18th byte, so the writer copies
// xm_id_bytes from it and not the whole array.
constexpr char xm_id_text[] = "Extended Module: ";  // 17 bytes at offset 0
constexpr size_t xm_id_bytes = 17;
constexpr size_t xm_module_name_bytes = 20;
constexpr uint8_t xm_id_end = 0x1A;
constexpr size_t xm_tracker_name_bytes = 20;
// The sum of the fields before it: 17 + 20 + 1 + 20 + 2 = 60. The header size is counted from here
// and so includes its own 4 bytes.
constexpr size_t xm_header_size_at = 60;
constexpr size_t xm_orders = 256;
constexpr size_t xm_instrument_name_bytes = 22;
constexpr size_t xm_sample_name_bytes = 22;
constexpr size_t xm_keymap_notes = 96;
constexpr uint16_t xm_packed_size_max = 0xFFFF;

// Bit 7 marks a byte as a mask; the low five bits then tell which of the cell's fields follow, in
// the order of the constants below.
constexpr uint8_t mask_form = 0x80;
constexpr uint8_t mask_note = 0x01;
constexpr uint8_t mask_instrument = 0x02;
constexpr uint8_t mask_volume = 0x04;
constexpr uint8_t mask_effect = 0x08;
constexpr uint8_t mask_param = 0x10;

void put_u8(std::vector<uint8_t>* out, uint8_t value) {
  out->push_back(value);
}

void put_le16(std::vector<uint8_t>* out, uint16_t value) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}

void put_le32(std::vector<uint8_t>* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

// A text field of exactly `bytes` bytes, cut, or padded with zeros or (FastTracker 2's
// layout) spaces.
void put_text(std::vector<uint8_t>* out, const std::string& text, size_t bytes,
              XmTextLayout layout) {
  // Text that fills or overruns the field gets no terminator. "ab" in a field of 4 becomes 61 62
  // 00 00, or 61 62 20 20 in the ft2 layout.
  const uint8_t pad = layout == XmTextLayout::ft2 ? ' ' : 0;
  for (size_t i = 0; i < bytes; ++i) {
    out->push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : pad);
  }
}

// Grows the buffer with zeros up to `size` and never shortens it. A size override below what has
// been written therefore changes the field in the file but removes no bytes.
void pad_to(std::vector<uint8_t>* out, size_t size) {
  if (out->size() < size) out->resize(size, 0);
}

// A zero field is left out and its mask bit stays clear, so an empty cell is the single byte 80.
// Note 49 with volume 0x40 gives the mask 0x80 | 0x01 | 0x04 and the bytes 85 31 40.
void put_cell_masked(std::vector<uint8_t>* out, const NoteCell& cell) {
  uint8_t mask = mask_form;
  if (cell.note) mask |= mask_note;
  if (cell.instrument) mask |= mask_instrument;
  if (cell.volume) mask |= mask_volume;
  if (cell.effect) mask |= mask_effect;
  if (cell.param) mask |= mask_param;
  out->push_back(mask);
  if (cell.note) out->push_back(cell.note);
  if (cell.instrument) out->push_back(cell.instrument);
  if (cell.volume) out->push_back(cell.volume);
  if (cell.effect) out->push_back(cell.effect);
  if (cell.param) out->push_back(cell.param);
}

// Five bytes with no mask in front. The first one must have bit 7 clear, so callers ask
// cell_plain_writable before coming here.
void put_cell_plain(std::vector<uint8_t>* out, const NoteCell& cell) {
  out->push_back(cell.note);
  out->push_back(cell.instrument);
  out->push_back(cell.volume);
  out->push_back(cell.effect);
  out->push_back(cell.param);
}

// The plain form only holds a note whose bit 7 is clear (bit 7 announces the mask form).
bool cell_plain_writable(const NoteCell& cell) {
  return (cell.note & mask_form) == 0;
}

void put_cell_shortest(std::vector<uint8_t>* out, const NoteCell& cell) {
  const bool all_fields = cell.note && cell.instrument && cell.volume && cell.effect && cell.param;
  // The mask form takes 1 + (non-zero fields) bytes, the plain form 5: only a cell with
  // all five fields is shorter plain.
  if (all_fields && cell_plain_writable(cell)) {
    put_cell_plain(out, cell);
  } else {
    put_cell_masked(out, cell);
  }
}

// The cells are encoded into a buffer of their own because the pattern header, which goes first,
// carries the data's size.
std::vector<uint8_t> pattern_data(const XmPattern& pattern) {
  std::vector<uint8_t> data;
  switch (pattern.form) {
    case XmPatternForm::packed:
      for (const NoteCell& cell : pattern.cells) put_cell_shortest(&data, cell);
      break;
    case XmPatternForm::unpacked:
      for (const NoteCell& cell : pattern.cells) {
        // The choice is made cell by cell: bit 7 of a cell's first byte tells the two forms apart,
        // so one pattern may mix them.
        if (cell_plain_writable(cell)) {
          put_cell_plain(&data, cell);
        } else {
          put_cell_masked(&data, cell);
        }
      }
      break;
    case XmPatternForm::raw:
      // The bytes go out as given; `cells` is not looked at in this form.
      data = pattern.raw;
      break;
    case XmPatternForm::empty:
      break;
  }
  return data;
}

void put_pattern(std::vector<uint8_t>* out, const XmPattern& pattern) {
  const std::vector<uint8_t> data = pattern_data(pattern);
  // Limited before the cast, which alone would turn a size of 65536 into 0.
  const uint16_t size = static_cast<uint16_t>(std::min<size_t>(data.size(), xm_packed_size_max));
  const size_t start = out->size();
  put_le32(out, pattern.header_length);
  put_u8(out, pattern.packing_type);
  put_le16(out, pattern.rows);
  // The override changes this field only; the data that follows is written in full either way.
  put_le16(out, pattern.packed_size.value_or(size));
  // The header length counts from its own first byte. The fields above take 4 + 1 + 2 + 2 = 9
  // bytes, so a length of 12 adds 3 zeros and one of 9 or less adds none. Without header_padded
  // the data follows the fields directly, whatever the length says.
  if (pattern.header_padded) pad_to(out, start + pattern.header_length);
  out->insert(out->end(), data.begin(), data.end());
}

void put_envelope_points(std::vector<uint8_t>* out, const XmEnvelope& envelope) {
  // The table has a fixed size, so slots without a point are written as tick 0, value 0, and
  // points past the last slot are dropped.
  for (int i = 0; i < xm_envelope_points; ++i) {
    const bool given = static_cast<size_t>(i) < envelope.points.size();
    put_le16(out, given ? envelope.points[i].tick : 0);
    put_le16(out, given ? envelope.points[i].value : 0);
  }
}

// Counts the points given, not the slots written, so that the zero pairs filling the table are not
// taken for points.
uint8_t envelope_count(const XmEnvelope& envelope) {
  return envelope.count.value_or(static_cast<uint8_t>(envelope.points.size()));
}

uint32_t sample_bytes_per_value(const XmSample& sample) {
  return sample.sixteen_bit ? 2 : 1;
}

constexpr uint8_t xm_sample_stereo = 0x20;   // another tracker's two-channel sample
constexpr uint8_t xm_reserved_adpcm = 0xAD;  // ModPlug's ADPCM data
constexpr size_t adpcm_table_size = 16;

// Both the sample header and the data writer ask this, which keeps the marker byte and the data's
// form in step. A 16-bit or two-channel sample is written as plain deltas even when `adpcm` is
// set.
bool sample_adpcm(const XmSample& sample) {
  return sample.adpcm && !sample.sixteen_bit && sample.second.empty();
}

// The index of the table entry whose sum with `sum` (an 8-bit value that wraps) comes
// nearest `value`.
uint8_t adpcm_index(int8_t sum, int16_t value) {
  uint8_t best = 0;
  // Larger than any possible distance (at most 127 + 32768), so the first entry is always taken as
  // a start.
  int best_distance = 1 << 16;
  for (uint8_t k = 0; k < adpcm_table_size; ++k) {
    // The sum wraps as 8 bits, which can make a large step a bad one: from 100, +32 gives -124.
    // For the value 127 the best is therefore +16, index 5, reaching 116.
    const int8_t next = static_cast<int8_t>(static_cast<uint8_t>(sum + xm_adpcm_table[k]));
    const int distance = next > value ? next - value : value - next;
    // Strictly less, so of two equally near entries the earlier one wins.
    if (distance < best_distance) {
      best = k;
      best_distance = distance;
    }
  }
  return best;
}

// The table, then the indexes two a byte, the low nibble first.
std::vector<uint8_t> adpcm_bytes(const std::vector<int16_t>& values) {
  // The result is 16 table bytes plus one byte for each started pair of values: 3 values give 18
  // bytes.
  std::vector<uint8_t> out;
  for (int8_t delta : xm_adpcm_table) out.push_back(static_cast<uint8_t>(delta));
  int8_t sum = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const uint8_t index = adpcm_index(sum, values[i]);
    // Follows the sum a decoder will hold, not the true value, so each step also corrects the
    // error left by the one before. Values 20, 21 pick index 5 (sum 16), then index 3 (sum 20).
    sum = static_cast<int8_t>(static_cast<uint8_t>(sum + xm_adpcm_table[index]));
    // An even position starts a byte and an odd one fills its high nibble: indexes 5 and 3 make
    // 0x35. After an odd number of values the last high nibble stays 0.
    if (i % 2 == 0) {
      out.push_back(index);
    } else {
      out.back() = static_cast<uint8_t>(out.back() | index << 4);
    }
  }
  return out;
}

void put_sample_header(std::vector<uint8_t>* out, const XmSample& sample, XmTextLayout layout) {
  // Two channels count twice in the length and the loop.
  const uint32_t channels = sample.second.empty() ? 1 : 2;
  // Bytes per frame, which turns frame counts into the byte counts of the file: 100 frames of
  // 16-bit stereo have a length of 400, and a loop start of 10 becomes 40.
  const uint32_t width = sample_bytes_per_value(sample) * channels;
  const uint32_t length = static_cast<uint32_t>(sample.values.size()) * width;
  const uint8_t type =
      static_cast<uint8_t>(sample.loop_type | (sample.sixteen_bit ? xm_sample_16bit : 0) |
                           (channels == 2 ? xm_sample_stereo : 0));
  // The computed length comes from `values` even when the data is written as ADPCM or replaced by
  // raw_data. The three raw overrides are already in bytes and are not scaled.
  put_le32(out, sample.raw_length_bytes.value_or(length));
  put_le32(out, sample.raw_loop_start_bytes.value_or(sample.loop_start * width));
  put_le32(out, sample.raw_loop_length_bytes.value_or(sample.loop_length * width));
  put_u8(out, sample.volume);
  put_u8(out, static_cast<uint8_t>(sample.finetune));
  // raw_type replaces the whole byte, loop bits included, but does not change how the data is
  // written: that still follows sixteen_bit and `second`.
  put_u8(out, sample.raw_type.value_or(type));
  put_u8(out, sample.pan);
  put_u8(out, static_cast<uint8_t>(sample.relative_note));
  // The byte after the relative note: FastTracker 2 keeps the name's length there.
  const size_t name_length = std::min(sample.name.size(), xm_sample_name_bytes);
  // The marker shares its byte with the name length, so an ADPCM sample carries no name length in
  // either layout.
  if (sample_adpcm(sample)) {
    put_u8(out, xm_reserved_adpcm);
  } else {
    put_u8(out, layout == XmTextLayout::ft2 ? static_cast<uint8_t>(name_length) : 0);
  }
  put_text(out, sample.name, xm_sample_name_bytes, layout);
}

// Each value is written as its difference from the one before (the first from 0),
// modulo 256 or 65536.
void put_deltas(std::vector<uint8_t>* out, const std::vector<int16_t>& values, bool sixteen_bit) {
  // Unsigned, so that differences wrap instead of overflowing.
  uint16_t previous = 0;
  for (int16_t value : values) {
    const uint16_t current = static_cast<uint16_t>(value);
    const uint16_t delta = static_cast<uint16_t>(current - previous);
    if (sixteen_bit) {
      put_le16(out, delta);
    } else {
      // The low byte of the difference depends only on the low bytes of the two values. For 100,
      // -100 the bytes are 100 and 56, and 100 + 56 = 156 is -100 again in 8 bits.
      put_u8(out, static_cast<uint8_t>(delta));
    }
    previous = current;
  }
}

void put_sample_data(std::vector<uint8_t>* out, const XmSample& sample) {
  // Ready-made bytes take precedence over every other form, ADPCM included.
  if (sample.raw_data) {
    out->insert(out->end(), sample.raw_data->begin(), sample.raw_data->end());
    return;
  }
  if (sample_adpcm(sample)) {
    const std::vector<uint8_t> bytes = adpcm_bytes(sample.values);
    out->insert(out->end(), bytes.begin(), bytes.end());
    return;
  }
  put_deltas(out, sample.values, sample.sixteen_bit);
  // The second channel on its own, from 0 again.
  if (!sample.second.empty()) put_deltas(out, sample.second, sample.sixteen_bit);
}

void put_instrument(std::vector<uint8_t>* out, const XmInstrument& instrument, XmTextLayout text,
                    XmLayout* layout) {
  const size_t start = out->size();
  const uint16_t count =
      instrument.sample_count.value_or(static_cast<uint16_t>(instrument.samples.size()));
  // Either a non-zero count or real samples bring in the long header. A count overridden to 0 thus
  // keeps it when samples exist, and a non-zero count without samples writes it with no sample
  // after it.
  const bool extended = count != 0 || !instrument.samples.empty();
  const uint32_t empty_size =
      text == XmTextLayout::ft2 ? xm_instrument_header_empty_ft2 : xm_instrument_header_empty;
  const uint32_t header_size =
      instrument.header_size.value_or(extended ? xm_instrument_header_standard : empty_size);
  put_le32(out, header_size);
  put_text(out, instrument.name, xm_instrument_name_bytes, text);
  put_u8(out, instrument.type);
  put_le16(out, count);
  // A header size overridden to less than the ft2 empty size has no room for this field, so it is
  // left out.
  if (!extended && text == XmTextLayout::ft2 && header_size >= xm_instrument_header_empty_ft2) {
    put_le32(out, instrument.sample_header_size);
  }
  if (extended) {
    put_le32(out, instrument.sample_header_size);
    out->insert(out->end(), instrument.keymap.begin(), instrument.keymap.end());
    // The map is inserted without a length, and the fields after it sit at fixed offsets, so its
    // size must be exactly 96.
    static_assert(std::tuple_size_v<decltype(instrument.keymap)> == xm_keymap_notes);
    put_envelope_points(out, instrument.volume);
    put_envelope_points(out, instrument.pan);
    // The file interleaves the two envelopes: both point tables, both counts, then sustain and
    // loop of each, then both types. The order of these calls is the format.
    put_u8(out, envelope_count(instrument.volume));
    put_u8(out, envelope_count(instrument.pan));
    put_u8(out, instrument.volume.sustain);
    put_u8(out, instrument.volume.loop_start);
    put_u8(out, instrument.volume.loop_end);
    put_u8(out, instrument.pan.sustain);
    put_u8(out, instrument.pan.loop_start);
    put_u8(out, instrument.pan.loop_end);
    put_u8(out, instrument.volume.type);
    put_u8(out, instrument.pan.type);
    put_u8(out, instrument.vibrato_type);
    put_u8(out, instrument.vibrato_sweep);
    put_u8(out, instrument.vibrato_depth);
    put_u8(out, instrument.vibrato_rate);
    put_le16(out, instrument.fadeout);
    pad_to(out, start + xm_instrument_header_standard);  // reserved bytes
  }
  // Adds bytes only when the header size exceeds what is already there.
  pad_to(out, start + header_size);

  std::vector<size_t> header_offsets;
  std::vector<size_t> data_offsets;
  // All sample headers come before the first sample's data, hence two passes over the samples.
  for (const XmSample& sample : instrument.samples) {
    header_offsets.push_back(out->size());
    put_sample_header(out, sample, text);
  }
  for (const XmSample& sample : instrument.samples) {
    data_offsets.push_back(out->size());
    put_sample_data(out, sample);
  }
  // One entry per instrument goes into each list, an empty one for an instrument without samples,
  // so the lists share the instrument's index.
  if (layout != nullptr) {
    layout->instrument_offsets.push_back(start);
    layout->sample_header_offsets.push_back(header_offsets);
    layout->sample_data_offsets.push_back(data_offsets);
  }
}

}  // namespace

// Module header: identification text (17), module name (20), 0x1A, tracker name (20),
// version (2), then from offset 60 the header size (4), song length, restart, channels,
// patterns, instruments, flags, speed, BPM (2 each) and the 256-byte order table.
std::vector<uint8_t> xm_write(const XmModule* module, XmLayout* layout) {
  std::vector<uint8_t> out;
  // The offsets are only ever appended below, so a layout used before has to be emptied first.
  if (layout != nullptr) *layout = XmLayout{};
  out.insert(out.end(), xm_id_text, xm_id_text + xm_id_bytes);
  put_text(&out, module->name, xm_module_name_bytes, module->text);
  put_u8(&out, xm_id_end);
  put_text(&out, module->tracker, xm_tracker_name_bytes, module->text);
  put_le16(&out, module->version);
  const uint32_t header_size = module->header_size.value_or(xm_header_size_standard);
  put_le32(&out, header_size);
  // The count overrides here and below change the header fields alone; the orders, patterns and
  // instruments written are still those in the module.
  put_le16(&out, module->song_length.value_or(static_cast<uint16_t>(module->orders.size())));
  put_le16(&out, module->restart);
  put_le16(&out, module->channels);
  put_le16(&out, module->pattern_count.value_or(static_cast<uint16_t>(module->patterns.size())));
  put_le16(&out,
           module->instrument_count.value_or(static_cast<uint16_t>(module->instruments.size())));
  put_le16(&out, module->flags);
  put_le16(&out, module->speed);
  put_le16(&out, module->bpm);
  // The table always takes 256 bytes: missing orders are 0 and those past 256 are dropped.
  for (size_t i = 0; i < xm_orders; ++i) {
    put_u8(&out, i < module->orders.size() ? module->orders[i] : 0);
  }
  // The fields above take 4 + 8 x 2 + 256 = 276 bytes from offset 60, so only a larger header size
  // adds zeros.
  pad_to(&out, xm_header_size_at + header_size);

  for (const XmPattern& pattern : module->patterns) {
    if (layout != nullptr) layout->pattern_offsets.push_back(out.size());
    put_pattern(&out, pattern);
  }
  for (const XmInstrument& instrument : module->instruments) {
    put_instrument(&out, instrument, module->text, layout);
  }
  out.insert(out.end(), module->trailer.begin(), module->trailer.end());
  if (layout != nullptr) layout->end = out.size();
  return out;
}

// A spread of steps for 8-bit sounds: small ones both ways and the large ones a sharp edge
// needs.
const int8_t xm_adpcm_table[16] = {0,  1,  2,  4,  8,   16,  32,  64,
                                   -1, -2, -4, -8, -16, -32, -64, -128};

// Makes the same index choices as adpcm_bytes, so it returns what decoding those bytes yields,
// which may differ from the input: 20, 21 come back as 16, 20.
std::vector<int16_t> xm_adpcm_decoded(const std::vector<int16_t>& values) {
  std::vector<int16_t> decoded;
  int8_t sum = 0;
  for (int16_t value : values) {
    sum = static_cast<int8_t>(static_cast<uint8_t>(sum + xm_adpcm_table[adpcm_index(sum, value)]));
    decoded.push_back(sum);
  }
  return decoded;
}

std::vector<uint8_t> xm_chunk(const std::string& id, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(id.begin(), id.end());
  // An id shorter than 4 characters is filled with spaces, a longer one cut. The size that follows
  // counts the data only, not these 8 bytes.
  out.resize(4, ' ');
  put_le32(&out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<uint8_t> xm_openmpt_blocks(const std::vector<XmSongField>& fields) {
  // The instrument block's marker with no fields, then the song block's.
  const std::string markers = "XTPMSTPM";
  std::vector<uint8_t> out(markers.begin(), markers.end());
  for (const XmSongField& field : fields) {
    std::string code = field.code;
    // Made exactly 4 characters before it is reversed, so the filling dots of a short code come
    // out first: "ab" is written as "..ba".
    code.resize(4, '.');
    out.insert(out.end(), code.rbegin(), code.rend());  // back to front
    // A 16-bit size that covers the field's data only, without the code or itself.
    put_le16(&out, static_cast<uint16_t>(field.data.size()));
    out.insert(out.end(), field.data.begin(), field.data.end());
  }
  return out;
}

std::vector<uint8_t> xm_field_u32(uint32_t value) {
  std::vector<uint8_t> out;
  put_le32(&out, value);
  return out;
}

XmPattern xm_pattern_make(uint16_t rows, uint16_t channels) {
  XmPattern pattern;
  pattern.rows = rows;
  pattern.channels = channels;
  // Widened before multiplying, since the product of two 16-bit counts can overflow an int. Zero
  // in all five fields makes every cell empty.
  pattern.cells.assign(static_cast<size_t>(rows) * channels, NoteCell{0, 0, 0, 0, 0});
  return pattern;
}

NoteCell& xm_cell(XmPattern* pattern, int row, int channel) {
  // `at` throws for an index past the last cell but checks only the combined index, so `channel`
  // must be below the pattern's width: with 4 channels, row 0 channel 4 is row 1 channel 0.
  return pattern->cells.at(static_cast<size_t>(row) * pattern->channels +
                           static_cast<size_t>(channel));
}

void xm_put_u16(std::vector<uint8_t>* image, size_t offset, uint16_t value) {
  // Overwrites in place; an offset past the end first grows the image, with zeros in the gap.
  pad_to(image, offset + 2);
  (*image)[offset] = static_cast<uint8_t>(value);
  (*image)[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void xm_put_u32(std::vector<uint8_t>* image, size_t offset, uint32_t value) {
  pad_to(image, offset + 4);
  for (int i = 0; i < 4; ++i) (*image)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

bool xm_save(const std::string& path, const std::vector<uint8_t>& image) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, as buffered bytes may fail to reach the disk only then.
  return std::fclose(file) == 0 && written;
}
