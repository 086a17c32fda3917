// The IT writer: builds an Impulse Tracker module image in memory from a plain description
// (header, orders, packed patterns, instruments in the new or old layout with envelopes and
// keyboards, samples plain or compressed, the message, the macros).  Used by the tests, the
// probes, the fuzz seeds and the dense benchmark modules.  No process-wide state.
//
// Values are written as the file carries them: a cell's note is the file's (0..119, 254 cut,
// 255 off, 120..253 fade), its volume column the file's byte or -1 for nothing; sample loops
// are in frames.  Counts default to what the description holds and can be overridden; for
// anything else, patch or truncate the returned bytes (xm_put_u16 / xm_put_u32 of
// tools/xm_writer.h and the offsets in ItLayout help there).
//
//   ItModule module;
//   module.orders = {0};
//   ItPattern pattern = it_pattern_make(64);
//   it_cell(&pattern, 0, 0) = ItCell{60, 1};  // C-5, sample 1
//   module.patterns.push_back(pattern);
//   ItSampleText sample;
//   sample.values = {0, 40, 80, 40, 0, -40, -80, -40};  // 8-bit values
//   sample.loop = true;
//   sample.loop_end = 8;
//   module.samples.push_back(sample);
//   std::vector<uint8_t> image = it_write(&module);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr uint8_t it_file_note_cut = 254;
constexpr uint8_t it_file_note_off = 255;
constexpr uint8_t it_file_note_fade = 246;  // any of 120..253
constexpr int it_writer_channels = 64;

// One cell as the file holds it; the writer packs it with the channel's mask memories.
struct ItCell {
  int16_t note = -1;       // 0..119, 254, 255, 120..253; -1 none
  uint8_t instrument = 0;  // 0 none
  int16_t volume = -1;     // the volume column byte 0..212; -1 none
  uint8_t command = 0;     // 1..26 = A..Z, 0 none
  uint8_t param = 0;
};

struct ItPattern {
  uint16_t rows = 64;
  std::vector<ItCell> cells;  // rows x 64, row-major (it_pattern_make)
  // Use the mask memory (0x10..0x80 bits) where a value repeats the channel's last one.
  bool reuse = true;
  std::optional<std::vector<uint8_t>> raw;  // packed bytes written instead of the cells
  std::optional<uint16_t> length;           // the packed-length field
};

struct ItNode {
  int8_t value;
  uint16_t tick;
};
struct ItEnvelopeText {
  uint8_t flags = 0;  // IT_ENV_* of music/it_info.h: 1 on, 2 loop, 4 sustain, 8 carry, 0x80 filter
  std::vector<ItNode> nodes;
  std::optional<uint8_t> count;
  uint8_t loop_start = 0;
  uint8_t loop_end = 0;
  uint8_t sustain_start = 0;
  uint8_t sustain_end = 0;
};

struct ItInstrumentText {
  std::string name;
  std::string file_name;
  uint8_t nna = 0;
  uint8_t dct = 0;
  uint8_t dca = 0;
  uint16_t fadeout = 0;
  int8_t pitch_pan_separation = 0;
  uint8_t pitch_pan_center = 60;  // file note
  uint8_t global_volume = 128;
  uint8_t pan = 32 | 0x80;  // bit 7 set: not used
  uint8_t random_volume = 0;
  uint8_t random_pan = 0;
  uint8_t cutoff = 0;     // bit 7: apply
  uint8_t resonance = 0;  // bit 7: apply
  // Per key C-0..B-9: (file note, sample).  Default: each key its own note on sample 1.
  std::array<std::pair<uint8_t, uint8_t>, 120> keyboard = []() {
    std::array<std::pair<uint8_t, uint8_t>, 120> keys{};
    for (size_t key = 0; key < keys.size(); ++key) keys[key] = {static_cast<uint8_t>(key), 1};
    return keys;
  }();
  ItEnvelopeText volume;
  ItEnvelopeText pan_envelope;
  ItEnvelopeText pitch;
};

// Every key of an instrument plays its own note on sample `sample`.
void it_keyboard_fill(ItInstrumentText* instrument, uint8_t sample);

enum class ItCompression : uint8_t {
  none,
  it214,  // IT 2.14 compression, widths chosen value by value
  it215,  // IT 2.15: the second difference compressed
};

struct ItSampleText {
  std::string name;
  std::string file_name;
  // Values: -128..127 for 8-bit samples, -32768..32767 for 16-bit; a two-channel sample's
  // second channel in `second`.
  std::vector<int16_t> values;
  std::vector<int16_t> second;
  bool sixteen_bit = false;
  bool stereo = false;
  ItCompression compression = ItCompression::none;
  bool is_signed = true;  // convert bit 0; unsigned values are written offset by half
  bool delta = false;     // convert bit 2 on a plain sample: values written as differences
  uint8_t global_volume = 64;
  uint8_t volume = 64;
  uint8_t pan = 32;  // bit 7 set: use it
  bool loop = false;
  bool pingpong = false;
  uint32_t loop_start = 0;
  uint32_t loop_end = 0;
  bool sustain = false;
  bool sustain_pingpong = false;
  uint32_t sustain_start = 0;
  uint32_t sustain_end = 0;
  uint32_t c5_speed = 8363;
  uint8_t vibrato_speed = 0;
  uint8_t vibrato_depth = 0;
  uint8_t vibrato_rate = 0;
  uint8_t vibrato_wave = 0;
  std::optional<uint32_t> length;                // the length field (frames); default values.size()
  std::optional<uint8_t> flags;                  // the whole flags byte
  std::optional<uint8_t> convert;                // the whole convert byte
  std::optional<std::vector<uint8_t>> raw_data;  // bytes written as the data instead
};

struct ItModule {
  std::string name;
  uint8_t highlight_minor = 4;
  uint8_t highlight_major = 16;
  uint16_t created_with = 0x0214;
  uint16_t compatible = 0x0214;
  uint16_t flags = 0x0001 | 0x0008;  // stereo, linear slides
  uint16_t special = 0;              // the writer sets bit 0 with a message, bit 3 with macros
  uint8_t global_volume = 128;
  uint8_t mix_volume = 48;
  uint8_t speed = 6;
  uint8_t tempo = 125;
  uint8_t separation = 128;
  uint8_t pitch_wheel_depth = 0;
  std::array<uint8_t, 64> channel_pan = []() {
    std::array<uint8_t, 64> pans{};
    pans.fill(32);
    return pans;
  }();
  std::array<uint8_t, 64> channel_volume = []() {
    std::array<uint8_t, 64> volumes{};
    volumes.fill(64);
    return volumes;
  }();
  std::vector<uint8_t> orders;  // the writer appends a 255 when the list lacks one
  bool end_marker = true;
  std::vector<ItPattern> patterns;
  std::vector<ItInstrumentText> instruments;
  bool old_instruments = false;  // the layout of compatible < 0x200 (a volume envelope only)
  std::vector<ItSampleText> samples;
  std::string message;                             // lines ended by '\n', written with CR
  std::optional<std::vector<std::string>> macros;  // 153 macro texts (9 + 16 + 128) to embed
  std::optional<uint16_t> history_entries;         // an edit history of this many entries
  std::vector<uint8_t> after_tables;               // bytes after the tables (chunks), as given
  std::vector<uint8_t> trailer;                    // bytes after everything (extension blocks)
  std::optional<uint16_t> order_count;
  std::optional<uint16_t> instrument_count;
  std::optional<uint16_t> sample_count;
  std::optional<uint16_t> pattern_count;
};

struct ItLayout {
  std::vector<size_t> instrument_offsets;
  std::vector<size_t> sample_header_offsets;
  std::vector<size_t> sample_data_offsets;
  std::vector<size_t> pattern_offsets;
  size_t tables_end = 0;
  size_t end = 0;
};

std::vector<uint8_t> it_write(const ItModule* module, ItLayout* layout = nullptr);

// A pattern of `rows` empty rows of 64 channels.
ItPattern it_pattern_make(uint16_t rows);
ItCell& it_cell(ItPattern* pattern, int row, int channel);

// One channel of values compressed as the format's blocks; `values` as ItSampleText holds them.
std::vector<uint8_t> it_compress(const std::vector<int16_t>& values, bool sixteen_bit,
                                 bool second_difference);
