// The S3M writer: builds a Scream Tracker 3 module image in memory from a plain description
// (header, channel settings, pans, orders, patterns, sample and AdLib instruments).  Used
// by the tests' fixtures, the behaviour probes, the dense benchmark modules and the fuzz
// seeds.  No process-wide state.
//
// Values are written as the file carries them: a cell's note is the file's byte (octave in
// the high digit, 254 the cut, 255 none), its volume 0..64 or 255 for none, its command
// the letter's number (music/s3m_effects.h).  Parapointers, the pattern packing and the
// sample data's place are worked out by the writer; counts may be overridden so that a
// fixture may describe a file that lies about itself.  For anything else, patch or
// truncate the returned bytes (S3mLayout gives the offsets).
//
// Example, one pattern with a C-4 on instrument 1:
//
//   S3mModule module;
//   module.channel_settings = {0, 8};
//   module.orders = {0};
//   module.patterns.push_back(s3m_pattern_make(2));
//   s3m_cell(&module.patterns[0], 0, 0) = S3mCell{s3m_file_note(4, 0), 1};
//   S3mInstrumentDescription instrument;
//   instrument.values = {0, 40, 80, 40, 0, -40, -80, -40};
//   instrument.loop = true;
//   instrument.loop_end = 8;
//   module.instruments.push_back(instrument);
//   std::vector<uint8_t> image = s3m_write(module);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// File values of a cell.
constexpr uint8_t s3m_file_note_none = 255;
constexpr uint8_t s3m_file_note_cut = 254;
constexpr uint8_t s3m_file_volume_none = 255;
constexpr int s3m_file_rows = 64;

// The file's note byte for octave 0..9 and semitone 0..11.
constexpr uint8_t s3m_file_note(int octave, int semitone) {
  return static_cast<uint8_t>(octave << 4 | semitone);
}

struct S3mCell {
  uint8_t note = s3m_file_note_none;
  uint8_t instrument = 0;
  uint8_t volume = s3m_file_volume_none;
  uint8_t command = 0;  // 1..26 for A..Z, 0 none
  uint8_t param = 0;
};

struct S3mPattern {
  uint16_t channels = 0;       // cells per row
  std::vector<S3mCell> cells;  // 64 rows x channels, row-major
  bool absent = false;         // a parapointer of 0: an empty pattern without data
};

struct S3mInstrumentDescription {
  uint8_t kind = 1;  // 1 sample, 2 AdLib melody, 3..7 AdLib drums, 0 empty
  std::string name;
  // A sample's values as 16-bit numbers; 8-bit samples keep the high byte.
  std::vector<int16_t> values;
  std::vector<int16_t> right;  // the right channel of a stereo sample (as long as values)
  bool wide = false;           // 16-bit data
  bool loop = false;
  uint32_t loop_start = 0;  // frames
  uint32_t loop_end = 0;    // frames, exclusive
  uint8_t volume = 64;
  uint32_t c2spd = 8363;
  std::array<uint8_t, 12> adlib{};  // an AdLib instrument's register bytes
  std::optional<uint32_t> length;   // the length field, when it should lie
  // The runtime field at 0x28 that Scream Tracker 3 leaves in the files it saves (its sound
  // driver's memory address of the sample); 1 in files saved with its SoundBlaster driver.
  uint16_t runtime_address = 0;
};

struct S3mModule {
  std::string name = "sonovar fixture";
  uint16_t tracker_version = 0x1320;  // Scream Tracker 3.20
  uint16_t flags = 0;
  uint16_t sample_format = 2;  // unsigned samples
  uint8_t global_volume = 64;
  uint8_t speed = 6;
  uint8_t tempo = 125;
  uint8_t master_volume = 0xB0;  // 48, stereo
  // One byte per channel (the rest 255, unused): 0..7 left, 8..15 right, 16..24 AdLib.
  std::vector<uint8_t> channel_settings = {0, 8};
  // The pan table (each 0..15, written with bit 5 set), when the module carries one.
  std::vector<uint8_t> pans;
  std::vector<uint8_t> orders = {0};  // 254 "+++", 255 "---" as stored
  std::vector<S3mPattern> patterns;
  std::vector<S3mInstrumentDescription> instruments;
  std::optional<uint16_t> order_count;       // the header's counts, when they should lie
  std::optional<uint16_t> instrument_count;
  std::optional<uint16_t> pattern_count;
};

// Offsets in the written image (for patching).
struct S3mLayout {
  uint64_t instrument_pointers = 0;  // the parapointer table of instruments
  uint64_t pattern_pointers = 0;
  std::vector<uint64_t> instruments;  // each instrument's 80-byte header
  std::vector<uint64_t> patterns;     // each pattern's length word (0 for an absent one)
  std::vector<uint64_t> samples;      // each instrument's sample data (0 for none)
  uint64_t end = 0;
};

// A pattern of 64 empty rows of `channels` cells.
S3mPattern s3m_pattern_make(uint16_t channels);
// The cell at row, channel.
S3mCell& s3m_cell(S3mPattern* pattern, int row, int channel);

// The module image; `layout` (when not null) receives the offsets.
std::vector<uint8_t> s3m_write(const S3mModule& module, S3mLayout* layout = nullptr);
