// What an Impulse Tracker module holds beyond the song model every rule set shares: the
// header's mixing values and flags, channel pans and volumes, the samples (each with the two
// records the mixer plays: the sustain loop's and the loop's), the instruments with their
// keyboards and envelopes, the MIDI macros, the message and the other trackers' extensions
// met.  The IT loader (music/it_load.cpp) fills one record per song on the loading thread;
// afterwards it is read-only like the song that points to it (Song::it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "music/it_effects.h"

struct Sample;
struct Song;
enum class SongLoad : uint8_t;   // music/song.h: the player's reading, or tolerant of damage
enum class LoadError : uint8_t;  // music/song.h: the kind of a refusal

constexpr int it_channels = 64;                 // host channels of the format
constexpr int it_name_bytes = 26;               // song, instrument and sample names
constexpr int it_file_name_bytes = 12;          // the DOS file names of instruments and samples
constexpr int it_envelope_nodes = 25;           // nodes an envelope may have
constexpr uint16_t it_c5_speed_default = 8363;  // a sample's C5 speed of 0 plays as this

// Header flags (offset 0x2C).
constexpr uint16_t IT_FLAG_STEREO = 0x0001;
constexpr uint16_t IT_FLAG_INSTRUMENTS = 0x0004;
constexpr uint16_t IT_FLAG_LINEAR = 0x0008;
constexpr uint16_t IT_FLAG_OLD_EFFECTS = 0x0010;
constexpr uint16_t IT_FLAG_COMPATIBLE_GXX = 0x0020;
constexpr uint16_t IT_FLAG_MIDI_PITCH = 0x0040;
constexpr uint16_t IT_FLAG_EMBED_MIDI = 0x0080;
constexpr uint16_t IT_FLAG_EXTENDED_FILTER = 0x1000;  // another tracker's extension
// Special (offset 0x2E).
constexpr uint16_t IT_SPECIAL_MESSAGE = 0x0001;
constexpr uint16_t IT_SPECIAL_HISTORY = 0x0002;
constexpr uint16_t IT_SPECIAL_MIDI = 0x0008;

// A channel pan byte: 0..64, 100 surround, +128 disabled.
constexpr uint8_t it_pan_surround = 100;
constexpr uint8_t it_pan_disabled = 0x80;
constexpr uint8_t it_pan_full = 64;

// Envelope flags as the new instrument layout stores them.
constexpr uint8_t IT_ENV_ON = 0x01;
constexpr uint8_t IT_ENV_LOOP = 0x02;
constexpr uint8_t IT_ENV_SUSTAIN = 0x04;
constexpr uint8_t IT_ENV_CARRY = 0x08;   // a later tracker's extension IT files carry
constexpr uint8_t IT_ENV_FILTER = 0x80;  // the pitch envelope drives the filter instead

struct ItEnvelopeNode {
  int8_t value;   // volume 0..64, pan and pitch -32..32
  uint16_t tick;  // 0..9999, non-decreasing after loading
};

struct ItEnvelope {
  uint8_t flags;       // IT_ENV_*; ON is cleared when fewer than 1 node is valid
  uint8_t nodes;       // valid nodes, 0..25
  uint8_t loop_start;  // node indexes, each below nodes (the loop's bits are cleared
  uint8_t loop_end;    // when the file's are not)
  uint8_t sustain_start;
  uint8_t sustain_end;
  ItEnvelopeNode node[it_envelope_nodes];
};

struct ItSample {
  // The records the mixer plays, sharing one frame numbering: `sustained` loops over the
  // sustain loop while the key is held (it is `released` when the sample has none),
  // `released` over the loop (or not at all).  Both null for a sample without data.
  const Sample* sustained;
  const Sample* released;
  uint32_t length;      // frames
  uint32_t loop_start;  // the loop as kept after loading (start < end <= length), else 0, 0
  uint32_t loop_end;
  uint32_t sustain_start;  // the sustain loop likewise
  uint32_t sustain_end;
  bool loop;  // the loop plays (forward, or ping-pong when loop_pingpong)
  bool loop_pingpong;
  bool sustain;
  bool sustain_pingpong;
  bool stereo;             // two channels (the second in the mixer's second plane)
  uint8_t global_volume;   // 0..64
  uint8_t volume;          // default note volume 0..64
  uint8_t pan;             // 0..64
  bool pan_used;           // the default pan applies to notes of this sample
  uint32_t c5_speed;       // Hz at C-5, 1..9999999 (the file's 0 reads as 8363)
  uint8_t vibrato_speed;   // auto-vibrato: phase step per tick 0..64
  uint8_t vibrato_depth;   // 0..64
  uint8_t vibrato_rate;    // sweep, 1/256 of the depth per tick
  uint8_t vibrato_wave;    // 0 sine, 1 ramp down, 2 square, 3 random
  bool compressed;         // IT 2.14 or 2.15 compression in the file
  bool compressed_215;     // the 2.15 variant (second integration)
  uint32_t decode_faults;  // compressed blocks that ended in corrupt data or short of bits
  char name[it_name_bytes + 1];
  char file_name[it_file_name_bytes + 1];
};

struct ItKey {
  uint8_t note;    // stored note (it_note_first..it_note_last) the key plays
  uint8_t sample;  // 1..n, 0 none
};

struct ItInstrument {
  uint8_t nna;                  // ItNewNoteAction
  uint8_t dct;                  // ItDuplicateCheck
  uint8_t dca;                  // ItDuplicateAction
  uint16_t fadeout;             // per tick from 1024, 0..1024 (the old layout's doubled)
  int8_t pitch_pan_separation;  // -32..32
  uint8_t pitch_pan_center;     // stored note
  uint8_t global_volume;        // 0..128
  uint8_t pan;                  // 0..64
  bool pan_used;
  uint8_t random_volume;  // 0..100 %
  uint8_t random_pan;     // 0..64
  uint8_t cutoff;         // 0..127
  bool cutoff_used;
  uint8_t resonance;  // 0..127
  bool resonance_used;
  ItKey keyboard[it_keys];
  ItEnvelope volume_envelope;
  ItEnvelope pan_envelope;
  ItEnvelope pitch_envelope;  // IT_ENV_FILTER: the filter's
  char name[it_name_bytes + 1];
  char file_name[it_file_name_bytes + 1];
};

// The MIDI macros a file embeds, or the defaults.
constexpr int it_macro_bytes = 32;   // one macro's text, its zero included
constexpr int it_global_macros = 9;  // start, stop, tick, note on, off, volume, pan, bank, program
constexpr int it_parametered_macros = 16;  // SF0..SFF, for Z00..Z7F
constexpr int it_fixed_macros = 128;       // Z80..ZFF
struct ItMacros {
  char global[it_global_macros][it_macro_bytes];
  char parametered[it_parametered_macros][it_macro_bytes];
  char fixed[it_fixed_macros][it_macro_bytes];
};

// Other trackers' additions met in the file (ItInfo::extensions); each is skipped.
constexpr uint32_t IT_EXT_INSTRUMENT_PROPERTIES = 0x01;  // "XTPM" extended instrument properties
constexpr uint32_t IT_EXT_SONG_PROPERTIES = 0x02;        // "STPM" extended song properties
constexpr uint32_t IT_EXT_PLUGINS = 0x04;                // plugin data ("FXnn", "CHFX")
constexpr uint32_t IT_EXT_NAMES = 0x08;         // pattern and channel names ("PNAM", "CNAM")
constexpr uint32_t IT_EXT_FILTER_RANGE = 0x10;  // the extended filter range flag
constexpr uint32_t IT_EXT_MPTM = 0x20;          // the MPTM format's version field
constexpr uint32_t IT_EXT_COMMANDS = 0x40;      // effect numbers past Z
constexpr uint32_t IT_EXT_OTHER_CHUNK = 0x80;   // another chunk after the tables
constexpr int it_extension_marks = 8;           // offsets of found chunk tags kept

struct ItInfo {
  uint16_t created_with;  // Cwt/v
  uint16_t compatible;    // Cmwt: below 0x200 the old instrument layout
  uint16_t flags;         // IT_FLAG_*
  uint16_t special;       // IT_SPECIAL_*
  uint8_t global_volume;  // 0..128
  uint8_t mix_volume;     // 0..128
  uint8_t separation;     // 0..128
  uint8_t pitch_wheel_depth;
  uint8_t channel_pan[it_channels];     // the file's bytes (0..64, 100 surround, +128 disabled)
  uint8_t channel_volume[it_channels];  // 0..64
  int32_t num_samples;
  const ItSample* samples;  // num_samples records; sample n is entry n - 1
  int32_t num_instruments;
  const ItInstrument* instruments;  // num_instruments records
  ItMacros macros;
  bool macros_embedded;  // the file's; else the defaults
  const char* message;   // the song message, lines ended by '\n', or "" (owned)
  uint32_t extensions;   // IT_EXT_*
  // Where the tags of extension chunks lie in the image (the first it_extension_marks).
  uint32_t extension_marks[it_extension_marks];
  int32_t extension_mark_count;
  uint32_t decode_faults;  // over every compressed sample
};

// The format name of IT songs in the format table.
constexpr const char* it_format_name = "IT";

// True when the image starts as an IT module does ("IMPM"), which it_signature_bytes decide.
constexpr size_t it_signature_bytes = 4;
bool it_probe(const uint8_t* image, size_t length);

// Loads an IT image.  The player's reading refuses a damaged file with the reason; the
// tolerant one (SongLoad::tolerant) plays what it holds, what is cut off reading as zeros,
// with the damage in the song's warnings; a file without its 192-byte header is refused in
// both.  Null on a refusal (the reason in `reason` and its kind in `error` when not null).
// Thread-safe.
Song* it_load(const uint8_t* image, size_t length, SongLoad mode, char* reason,
              size_t reason_bytes, LoadError* error = nullptr);

// Releases the record and everything it owns; null is ignored (song_free calls it).
void it_info_free(const ItInfo* info);

// ---- The IT 2.14 and 2.15 sample compression ----

// Decodes one channel's compressed stream from `bytes` into `frames` values (8-bit values
// stored as value << 8).  `sixteen` picks the 16-bit variant, `second_integration` IT 2.15.
// Returns the bytes the stream states it takes (its blocks; more than `size` when the image
// cuts it off, and the frames past the cut stay 0); *faults counts blocks that met corrupt
// data or ran out of bits (the rest of such a block stays 0) and a missing block.  Any thread.
size_t it_decompress(const uint8_t* bytes, size_t size, int16_t* out, uint32_t frames, bool sixteen,
                     bool second_integration, uint32_t* faults);

// The default macros when a file embeds none: SF0 sets the cutoff (F0F000z), Z80..Z8F set
// the resonance in steps of 8.
void it_macros_default(ItMacros* macros);
