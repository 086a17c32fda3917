// The XM writer: builds a module image in memory from a plain description (header,
// orders, patterns, instruments, samples).  Used by the tests for every fixture, by the
// demo-module composer and by the benchmark's module generator.  No process-wide state.
//
// Every value is written as the file carries it: a cell's note 97 is the key-off, an
// instrument's fadeout is the file's (undoubled) value, sample loops are given in values
// and written in bytes.  Counts and sizes default to what the description holds and can
// each be overridden, so that a fixture may describe a file that lies about itself; for
// anything else, patch or truncate the returned bytes (xm_put_u16/xm_put_u32 and the
// offsets in XmLayout help there).
//
// Example, one pattern with a C-4 on instrument 1 and an 8-bit sample:
//
//   XmModule module;
//   module.channels = 2;
//   module.orders = {0};
//   XmPattern pattern = xm_pattern_make(64, 2);
//   xm_cell(&pattern, 0, 0) = NoteCell{49, 1, 0, 0, 0};
//   module.patterns.push_back(pattern);
//   XmInstrument instrument;
//   XmSample sample;
//   sample.values = {0, 40, 80, 40, 0, -40, -80, -40};
//   sample.loop_type = xm_loop_forward;
//   sample.loop_length = 8;
//   instrument.samples.push_back(sample);
//   module.instruments.push_back(instrument);
//   std::vector<uint8_t> image = xm_write(&module);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "music/song.h"

// File-format values a description uses.
constexpr uint8_t xm_note_key_off = 97;  // the file's key-off note
constexpr uint8_t xm_loop_none = 0;      // sample type bits 0-1
constexpr uint8_t xm_loop_forward = 1;
constexpr uint8_t xm_loop_pingpong = 2;
constexpr uint8_t xm_sample_16bit = 0x10;                // sample type bit 4
constexpr uint32_t xm_header_size_standard = 276;        // the module header's size field
constexpr uint32_t xm_instrument_header_standard = 263;  // with samples (reserved bytes to 263)
constexpr uint32_t xm_instrument_header_empty = 29;      // without samples: through the count
// Without samples as FastTracker 2 saves an instrument: through the sample header size.
constexpr uint32_t xm_instrument_header_empty_ft2 = 33;
constexpr uint32_t xm_sample_header_bytes = 40;
constexpr int xm_envelope_points = 12;

// How a pattern's cells are written.
enum class XmPatternForm : uint8_t {
  packed,    // each cell in its shortest form (a mask byte and the non-zero fields, or the
             // five plain bytes when all five fields are non-zero)
  unpacked,  // each cell as five plain bytes (a note with bit 7 set cannot be written so and
             // falls back to the mask form)
  raw,       // the bytes of `raw` exactly, instead of cells
  empty,     // no cell data; the packed size field is 0
};

struct XmPattern {
  uint16_t rows = 64;           // the row count field
  uint16_t channels = 0;        // cells per row, used by xm_cell only
  std::vector<NoteCell> cells;  // written in order, all of them; file values (97 key-off)
  XmPatternForm form = XmPatternForm::packed;
  std::vector<uint8_t> raw;    // the cell data for XmPatternForm::raw
  uint32_t header_length = 9;  // the header length field (the format's header is 9 bytes)
  // With a header length above 9, zero bytes fill the header up to it, so that the cell
  // data starts where the field says (as a reader that honours the field expects); by
  // default the data follows the 9 bytes whatever the field says.
  bool header_padded = false;
  uint8_t packing_type = 0;    // the packing type field
  // The packed size field; by default the byte count of the data written (65535 at most,
  // which only matters as "not zero"), 0 for the empty form.  Overriding it changes only
  // the field.
  std::optional<uint16_t> packed_size;
};

struct XmEnvelope {
  std::vector<EnvelopePoint> points;  // written into the file's 12 point slots, rest zero
  std::optional<uint8_t> count;       // the point count field; default points.size()
  uint8_t sustain = 0;                // point indexes as in the file
  uint8_t loop_start = 0;
  uint8_t loop_end = 0;
  uint8_t type = 0;  // ENVELOPE_ON | ENVELOPE_SUSTAIN | ENVELOPE_LOOP bits
};

struct XmSample {
  // The sample values (not deltas): -128..127 for 8-bit data (each written modulo 256),
  // -32768..32767 for 16-bit data.  The writer delta-encodes them.
  std::vector<int16_t> values;
  bool sixteen_bit = false;
  uint8_t loop_type = xm_loop_none;  // xm_loop_none, xm_loop_forward, xm_loop_pingpong (or 3)
  uint32_t loop_start = 0;           // in values; written in bytes
  uint32_t loop_length = 0;          // in values; written in bytes
  uint8_t volume = 64;
  int8_t finetune = 0;
  uint8_t pan = 128;
  int8_t relative_note = 0;
  std::string name;  // up to 22 characters
  // Raw header fields for hostile fixtures: each replaces the computed field as written.
  std::optional<uint32_t> raw_length_bytes;
  std::optional<uint32_t> raw_loop_start_bytes;
  std::optional<uint32_t> raw_loop_length_bytes;
  std::optional<uint8_t> raw_type;  // the whole type byte
  // Raw data bytes written instead of the encoded values (for exact deltas).
  std::optional<std::vector<uint8_t>> raw_data;
  // Another tracker's two-channel sample (type bit 5): the second channel's values, as many
  // as `values`; the data holds the first channel's deltas, then the second's, each from 0,
  // and the header's length and loop count both channels' bytes.
  std::vector<int16_t> second;
  // ModPlug's 4-bit ADPCM for an 8-bit one-channel sample (byte 17 0xAD): the values coded
  // with xm_adpcm_table, each index the one whose sum comes nearest the value, so the sample
  // plays as xm_adpcm_decoded(values) gives.
  bool adpcm = false;
};

// The delta table the writer codes ADPCM samples with.
extern const int8_t xm_adpcm_table[16];
// The values an ADPCM sample of `values` decodes to (what a player plays of it).
std::vector<int16_t> xm_adpcm_decoded(const std::vector<int16_t>& values);

struct XmInstrument {
  std::string name;  // up to 22 characters
  uint8_t type = 0;
  std::array<uint8_t, 96> keymap{};  // sample slot per note, note 1 first
  XmEnvelope volume;
  XmEnvelope pan;
  uint8_t vibrato_type = 0;
  uint8_t vibrato_sweep = 0;
  uint8_t vibrato_depth = 0;
  uint8_t vibrato_rate = 0;
  uint16_t fadeout = 0;                  // the file's value (the loader doubles it)
  std::vector<XmSample> samples;         // any number, also more than 16
  std::optional<uint16_t> sample_count;  // the sample count field; default samples.size()
  uint32_t sample_header_size = xm_sample_header_bytes;  // the sample header size field
  // The header size field; default 263 with samples, 29 without (33 in FastTracker 2's
  // layout, which also writes the sample header size field).  The header is
  // zero-padded up to a larger value; a smaller one changes only the field.
  std::optional<uint32_t> header_size;
};

// How the writer fills what the format leaves to the program that saves a file.
enum class XmTextLayout : uint8_t {
  zeros,  // names padded with zero bytes, each sample header's byte 17 zero (the default)
  ft2,    // as FastTracker 2 saves a file: the module, tracker, instrument and sample names
          // padded with spaces, and each sample header's byte 17 the length of its name
};

// One field of OpenMPT's song extensions (its STPM block): the code as OpenMPT names it
// ("PMM."), written back to front as OpenMPT stores it, and its bytes.
struct XmSongField {
  std::string code;
  std::vector<uint8_t> data;
};

// OpenMPT's two extension blocks as it writes them after the last sample: no instrument
// fields (XTPM alone), then the song fields (STPM and each field).
std::vector<uint8_t> xm_openmpt_blocks(const std::vector<XmSongField>& fields);
// One of ModPlug Tracker's chunks: the four-character id, the data's length, the data.
std::vector<uint8_t> xm_chunk(const std::string& id, const std::vector<uint8_t>& data);
// A field's value as the little-endian bytes of a 32-bit number.
std::vector<uint8_t> xm_field_u32(uint32_t value);

struct XmModule {
  std::string name;                           // up to 20 characters
  std::string tracker = "sonovar xm writer";  // up to 20 characters
  uint16_t version = 0x0104;
  XmTextLayout text = XmTextLayout::zeros;
  // The header size field, counted from offset 60; default 276 (the order table ends at
  // offset 336).  Zero-padded up to a larger value; a smaller one changes only the field.
  std::optional<uint32_t> header_size;
  std::optional<uint16_t> song_length;       // default orders.size()
  uint16_t restart = 0;                      // fields are written as 16-bit patterns: a
  uint16_t channels = 4;                     // negative value is its two's complement
  std::optional<uint16_t> pattern_count;     // default patterns.size()
  std::optional<uint16_t> instrument_count;  // default instruments.size()
  uint16_t flags = SONG_LINEAR_FREQUENCIES;
  uint16_t speed = 6;
  uint16_t bpm = 125;
  std::vector<uint8_t> orders;            // the first 256 are written, the rest zero
  std::vector<XmPattern> patterns;        // all written, whatever pattern_count says
  std::vector<XmInstrument> instruments;  // all written, whatever instrument_count says
  // Bytes after the last sample's data: another tracker's chunks and blocks (xm_chunk,
  // xm_openmpt_blocks), which FastTracker 2 never writes.
  std::vector<uint8_t> trailer;
};

// Where each structure landed in the image, for fixtures that patch or truncate it.
struct XmLayout {
  std::vector<size_t> pattern_offsets;                     // each pattern header
  std::vector<size_t> instrument_offsets;                  // each instrument header
  std::vector<std::vector<size_t>> sample_header_offsets;  // per instrument, per sample
  std::vector<std::vector<size_t>> sample_data_offsets;    // per instrument, per sample
  size_t end = 0;                                          // the image's length
};

// The module image the description gives; fills *layout when it is not null.
std::vector<uint8_t> xm_write(const XmModule* module, XmLayout* layout = nullptr);

// Writes a module image to a file at `path`; true when every byte was written and the file
// closed cleanly.
[[nodiscard]] bool xm_save(const std::string& path, const std::vector<uint8_t>& image);

// A pattern of `rows` rows of `channels` empty cells.
XmPattern xm_pattern_make(uint16_t rows, uint16_t channels);

// The cell of `row` and `channel` in a pattern made by xm_pattern_make.
NoteCell& xm_cell(XmPattern* pattern, int row, int channel);

// Little-endian patches of an image, growing it with zeros when the field lies past its end.
void xm_put_u16(std::vector<uint8_t>* image, size_t offset, uint16_t value);
void xm_put_u32(std::vector<uint8_t>* image, size_t offset, uint32_t value);
