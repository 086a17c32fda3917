// What a Scream Tracker 3 module says beyond the shared song model: its header fields, the
// channel settings and pans, each instrument's C2SPD, kind and AdLib registers.  One flat
// record the S3M loader fills once (Song::s3m) and song_free releases; read-only after the
// load, by the st3 rules and the tools, on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int s3m_channels = 32;           // channel settings in the header
constexpr int s3m_instruments_max = 255;   // the most a cell can name
constexpr int s3m_name_bytes = 28;         // the song name field
constexpr int s3m_adlib_registers = 12;    // an AdLib instrument's register bytes
constexpr uint8_t s3m_channel_unused = 255;  // a setting of a channel not in the song
constexpr uint8_t s3m_channel_disabled = 0x80;  // bit 7: the channel is muted
constexpr uint8_t s3m_channel_kind_mask = 0x7F;
constexpr uint8_t s3m_channel_left_first = 0;     // L1..L8
constexpr uint8_t s3m_channel_right_first = 8;    // R1..R8
constexpr uint8_t s3m_channel_adlib_first = 16;   // A1..A9 melody, then the five drums
constexpr uint8_t s3m_channel_adlib_melody_last = 24;
constexpr uint8_t s3m_channel_adlib_last = 29;
// Order table markers, kept in the song's order table as stored.
constexpr uint8_t s3m_order_skip = 254;  // "+++": passed over
constexpr uint8_t s3m_order_end = 255;   // "---": the song ends there
constexpr uint8_t s3m_pan_unit = 17;      // a pan of 0..15 on the 0..255 scale
constexpr uint8_t s3m_pan_centre = 128;   // a mono song's default pan

// Header flags (offset 0x26).
constexpr uint16_t S3M_FLAG_ST2_VIBRATO = 1;
constexpr uint16_t S3M_FLAG_ST2_TEMPO = 2;
constexpr uint16_t S3M_FLAG_AMIGA_SLIDES = 4;
constexpr uint16_t S3M_FLAG_ZERO_VOLUME = 8;
constexpr uint16_t S3M_FLAG_AMIGA_LIMITS = 16;
constexpr uint16_t S3M_FLAG_FAST_SLIDES = 64;

// The tracker that saved the file, from the high digit of the Cwt/v field.
enum class S3mWriter : uint8_t {
  unknown,
  scream_tracker,   // 1xyy
  imago_orpheus,    // 2xyy
  impulse_tracker,  // 3xyy
  schism_tracker,   // 4xyy
  openmpt,          // 5xyy
  other,            // 6xyy and above: BeRoTracker, CreamTracker, ...
};

// An instrument's kind (byte 0 of its header).
constexpr uint8_t S3M_INSTRUMENT_EMPTY = 0;
constexpr uint8_t S3M_INSTRUMENT_SAMPLE = 1;
constexpr uint8_t S3M_INSTRUMENT_ADLIB_MELODY = 2;
constexpr uint8_t S3M_INSTRUMENT_ADLIB_DRUM_FIRST = 3;  // 3..7: bass drum .. hi-hat
constexpr uint8_t S3M_INSTRUMENT_ADLIB_LAST = 7;

struct S3mInstrument {
  uint8_t kind;     // S3M_INSTRUMENT_*; a kind the format lacks reads as empty
  uint8_t volume;   // default volume 0..64
  uint8_t flags;    // the header's flag byte (1 loop, 2 stereo, 4 16-bit)
  uint32_t c2spd;   // Hz of C-4, the low 16 bits as Scream Tracker 3 reads them; 0 silent
  uint8_t adlib[s3m_adlib_registers];  // AdLib instruments: the twelve register bytes
};

struct S3mInfo {
  char name[s3m_name_bytes + 1];  // the whole song name, up to its first zero
  uint16_t tracker_version;       // Cwt/v as stored
  S3mWriter writer;
  uint16_t flags;                 // S3M_FLAG_* as stored
  uint16_t sample_format;         // 1 signed, 2 unsigned samples
  uint8_t global_volume;          // 0..64 as played (a larger value plays as 64)
  uint8_t master_volume;          // bits 0..6 of the m.v byte
  bool stereo;                    // bit 7 of the m.v byte: pans play
  bool fast_slides;               // flag 64, or a file saved by Scream Tracker 3.00
  bool amiga_limits;              // flag 16
  bool pan_table;                 // the file carries the channel pan table
  // Scream Tracker 3 saved the file with its Gravis UltraSound driver: a sample header's
  // runtime field at 0x28 holds a GUS memory address (above 1; the SoundBlaster driver
  // leaves 0 or 1), as libopenmpt tells the two apart.
  bool gus_driver;
  uint8_t channel_settings[s3m_channels];  // as stored
  // Each channel's pan at play start, 0 (left) .. 255 (right): a given pan p of 0..15 as
  // 17 p, the defaults 3 and 12 of the left and right channels alike, a mono song's
  // default the exact centre, 128.
  uint8_t channel_pans[s3m_channels];
  int32_t num_instruments;                 // records in instruments, 0..255
  S3mInstrument instruments[s3m_instruments_max];  // instrument n is entry n - 1
};

// True for a channel setting of an AdLib channel (enabled or muted).
constexpr bool s3m_channel_is_adlib(uint8_t setting) {
  const uint8_t kind = setting & s3m_channel_kind_mask;
  return setting != s3m_channel_unused && kind >= s3m_channel_adlib_first &&
         kind <= s3m_channel_adlib_last;
}
// True for an AdLib instrument kind.
constexpr bool s3m_instrument_is_adlib(uint8_t kind) {
  return kind >= S3M_INSTRUMENT_ADLIB_MELODY && kind <= S3M_INSTRUMENT_ADLIB_LAST;
}

struct Song;
enum class SongLoad : uint8_t;
enum class LoadError : uint8_t;

// The format name the S3M loader gives its songs (the format table's name).
constexpr const char* s3m_format_name = "S3M";

// True when the image carries "SCRM" at offset 44; it decides on the first 48 bytes.
bool s3m_probe(const uint8_t* image, size_t length);
constexpr size_t s3m_probe_bytes = 48;

// Loads an S3M image into a new song (with its S3mInfo), read as `mode` says: the
// player's reading refuses a damaged image, the tolerant one reads what lies past the end
// as zeros and names the damage in the song's warnings.  Null with the reason in `reason`
// (song_reason_bytes always hold it).  Thread-safe.
// The refusal's kind goes to `error` when it is not null (LoadError::none on success).
[[nodiscard]] Song* s3m_load(const uint8_t* image, size_t length, SongLoad mode, char* reason,
                             size_t reason_bytes, LoadError* error);
