// The in-memory song: header values, order table, unpacked patterns, instruments and their
// fully decoded 16-bit samples.  The loader fills every record once, on the thread that
// loads; afterwards the song is read-only (every engine holds it as const Song*), so any
// number of engines on any threads may play one song at once.  Its play state is each
// engine's own (engine/engine.h, SongClock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct ItInfo;
struct XmInfo;
struct ModInfo;
struct S3mInfo;

constexpr int song_max_orders = 256;         // entries in the order table
constexpr int instrument_max_samples = 16;   // sample slots per instrument
constexpr int instrument_keymap_notes = 96;  // keymap entries, notes 1..96
constexpr int envelope_max_points = 20;      // room per envelope; 12 come from the file
constexpr int envelope_file_points = 12;     // points an XM instrument carries
constexpr uint8_t note_key_off = 255;        // a cell's key-off (the file's note 97)
constexpr int song_name_bytes = 20;          // module and tracker names in the file header
// Room for the longest module name of a format this build reads (IT's 26 bytes).
constexpr int song_title_bytes = 26;
// Channels a song may have: the loader reads modules of 1 to 64; each rule set plays up to
// its own limit (the rule-set table's channel_limit) and refuses more at its start.
constexpr int song_max_channels = 64;
// Room that always holds a whole refusal reason of the loader, terminator included.
constexpr size_t song_reason_bytes = 256;
// What kind of refusal a load ended in, beside its reason's words (the library hands it on
// as its error code).
enum class LoadError : uint8_t {
  none,           // loaded
  not_module,     // the bytes are of no format this build reads
  damaged,        // the format's own, but cut short or holding values no file of it may hold
  unsupported,    // a module of the format that this player does not read (too large, too wide)
  out_of_memory,  // an allocation failed
};
constexpr int item_name_bytes = 22;          // instrument and sample names

// Envelope type bits (volume_type, pan_type).
constexpr uint8_t ENVELOPE_ON = 1;
constexpr uint8_t ENVELOPE_SUSTAIN = 2;
constexpr uint8_t ENVELOPE_LOOP = 4;

// Sample loop modes after loading.
constexpr uint8_t LOOP_NONE = 1;
constexpr uint8_t LOOP_FORWARD = 2;
constexpr uint8_t LOOP_PINGPONG = 4;
// Ping-pong, one value shorter a cycle: the turn at the end lies half a value before the
// loop end and neither turn moves the position the 2^-32 LOOP_PINGPONG's do, so the end
// value is heard twice and the start value once (a loop of L values repeats every 2L - 1).
constexpr uint8_t LOOP_PINGPONG_SHORT = 8;

// Song flag bit 0: the linear frequency table.
constexpr uint16_t SONG_LINEAR_FREQUENCIES = 1;

// The two readings of a file.  The player's: each pattern header is 9 bytes and the next
// pattern starts where the cells end; every sample is delta-coded, one channel of its stated
// length.  The stated (FastTracker 2's, and its successors'): the cells start after the
// header length the file states, the next pattern after the packed size it states, and cells
// past the packed data are empty; a sample marked by another tracker as two channels or as
// ModPlug's ADPCM is read as that tracker stored it.  They agree on every usual file.
constexpr uint8_t SONG_READING_PLAYER = 1;
constexpr uint8_t SONG_READING_STATED = 2;

constexpr size_t song_warnings_bytes = 192;  // room for the damage line, with its zero

// One unpacked pattern cell, five bytes.
struct NoteCell {
  uint8_t note;        // 0 none, 1..96 notes (1 lowest), 255 key-off, others as read
  uint8_t instrument;  // 0 none, 1..128 instrument number
  uint8_t volume;      // volume-column byte as in the file
  uint8_t effect;      // effect number as in the file
  uint8_t param;       // effect parameter as in the file
};
static_assert(sizeof(NoteCell) == 5, "a cell is five contiguous bytes");

struct Pattern {
  int32_t rows;           // row count from the file, or 64 for a pattern the file lacks
  const NoteCell* cells;  // rows x num_channels cells, row-major; all zero where the file has none
};

struct EnvelopePoint {
  uint16_t tick;   // tick at which the point lies
  uint16_t value;  // 0..64, 32 is centre for panning
};
static_assert(sizeof(EnvelopePoint) == 4, "a point is two 16-bit numbers");

struct Sample {
  // Decoded values; null exactly when length is 0.  The loader takes sample_plane_values
  // (music/sample_layout.h: 8 + length + 8) zero-filled values from calloc and points data
  // 8 values in: data[-8..-1] read 0, data[length..length+7] is guard room.  Free
  // data - sample_lead_values.
  const int16_t* data;
  // The second channel of a two-channel sample, laid out as data (same length, lead, guard
  // room and loop-end guard value); null for a mono sample.  The mixer plays data into
  // slot 0 and this into slot 1.
  const int16_t* data_second;
  uint32_t length;                 // number of 16-bit values
  uint32_t loop_start;             // first value of the loop (0 without loop)
  uint32_t loop_length;            // values in the loop (length without loop)
  uint8_t default_volume;          // 0..64, the channel volume when the instrument is named
  int8_t finetune;                 // -128..127, in 1/128 semitone
  uint32_t default_pan;            // 0..255, the file's panning byte widened without sign
  uint8_t bits;                    // 8 or 16 while loading, 16 once loaded
  uint8_t loop_mode;               // LOOP_NONE, LOOP_FORWARD, LOOP_PINGPONG or _SHORT
  int8_t relative_note;            // semitones added to the cell's note
  char name[item_name_bytes + 1];  // the file's bytes up to the first zero; never played
};

struct Instrument {
  uint32_t num_samples;                     // real samples, 0..16 (not read by playback)
  const Sample* samples[instrument_max_samples];  // slots past num_samples: empty_sample
  uint8_t keymap[instrument_keymap_notes];  // sample slot per note; above 15 selects empty_sample
  EnvelopePoint volume_envelope[envelope_max_points];  // stored, never played
  EnvelopePoint pan_envelope[envelope_max_points];     // values 0..64, 32 centre
  uint8_t volume_points;                               // valid points in volume_envelope
  uint8_t pan_points;                                  // valid points in pan_envelope, at most 12
  uint8_t volume_sustain;                              // point index
  uint8_t volume_loop_start;                           // point index
  uint8_t volume_loop_end;                             // point index
  uint8_t pan_sustain;                                 // point index held until key-off
  uint8_t pan_loop_start;                              // point index jumped back to
  uint8_t pan_loop_end;                                // point index at which the loop jumps
  uint8_t volume_type;                                 // ENVELOPE_* bits; 0 below 2 points
  uint8_t pan_type;                                    // ENVELOPE_* bits; 0 below 2 points
  uint8_t vibrato_type;                                // as in the file
  uint8_t vibrato_sweep;                               // as in the file
  uint8_t vibrato_depth;                               // as in the file
  uint8_t vibrato_rate;                                // as in the file
  uint16_t fadeout;                                    // the file's fadeout doubled, modulo 65536
  char name[item_name_bytes + 1];  // the file's bytes up to the first zero; never played
  // The file's fadeout as stored, 0..65535: the step a rule set that takes it from 32768
  // each tick subtracts (the doubled value above loses the top bit).
  uint16_t fadeout_step;
};
// The file's 16 bytes from "number of volume points" to "fadeout" map onto these fields.
static_assert(offsetof(Instrument, fadeout) - offsetof(Instrument, volume_points) == 14,
              "volume_points..fadeout mirror the instrument header's 16-byte block");

// Every record a Song points to is read-only once loaded: the loader writes them through
// pointers of its own before it stores them here, and song_free releases them.
struct Song {
  const Pattern* patterns;        // pattern_slots records, indexed by pattern number
  const Instrument* instruments;  // num_instruments records; instrument n is entry n - 1
  int16_t song_length;          // order entries played, 1..256
  int16_t restart_position;     // order index after the last one, 0..song_length-1
  int16_t num_channels;         // channels per row, 1..song_max_channels
  int32_t patterns_referenced;  // 1 + highest pattern among the played orders (loading only)
  int32_t pattern_slots;        // records in patterns
  int16_t num_instruments;      // 0..128
  uint16_t flags;               // bit 0: linear frequency table
  int16_t default_speed;        // ticks per row at play start
  int16_t default_bpm;          // beats per minute at play start
  uint8_t order_table[song_max_orders];  // pattern number per order index
  uint8_t default_global_volume;         // always 64 (the file has no such value)
  // What the file says of itself, for front ends; no rule set reads these.  The bytes as
  // stored, up to the first zero (trailing blanks kept; a front end trims and cleans them).
  char name[song_title_bytes + 1];    // module name
  char tracker[song_name_bytes + 1];  // name of the program that saved it
  uint16_t version;                   // format version field, 0x0104 for the usual files
  // Bytes of the image that the format describes, header through the last sample's data;
  // what follows is another tracker's extension chunks (read into `xm`).
  uint64_t module_bytes;
  // Which reading of the file this record holds (song_reading), and the damage it met; all
  // zero for a whole file whose two readings agree, the usual file.
  uint8_t reading_misses;     // SONG_READING_* bits of the readings this record is not
  const Song* other_reading;  // the file's other reading where the two differ (owned), or null
  char warnings[song_warnings_bytes];  // the damage, one line; empty for a whole file
  // The format the module was read as, by its name in the format table ("XM", "MOD", "S3M",
  // "IT").
  const char* format;
  // What an XM file holds beyond this record: its writer, another tracker's settings and
  // samples (music/xm_info.h), owned; null for a song built by hand.
  const XmInfo* xm;
  // What a MOD says of itself beyond the model (music/mod_info.h), owned; null otherwise.
  const ModInfo* mod;
  // A Scream Tracker 3 module's own fields (music/s3m_info.h), owned; null for other formats.
  const S3mInfo* s3m;
  // What an IT module holds beyond this record (music/it_info.h), owned; null for others.
  const ItInfo* it;
};

static_assert(std::is_trivially_copyable_v<Song> && std::is_trivially_copyable_v<Instrument> &&
                  std::is_trivially_copyable_v<Sample>,
              "the song model is plain data, zero-filled by calloc");

// All-zero fallbacks: no data, no loop, envelope off, fadeout 0.  Constant.
extern const Sample empty_sample;
extern const Instrument empty_instrument;

// The format name xm_parse gives its songs (the format table's name for XM).
constexpr const char* xm_format_name = "XM";

// The format name of the song: its own, or XM for one a test built by hand (which names none).
const char* song_format(const Song* song);

// Fills the zero-filled song from the image by the player's reading; 1 when the whole
// module was read and is playable, 0 when it was refused.  On a refusal one line naming why
// goes to `reason` (a terminated string of at most reason_bytes - 1 bytes; song_reason_bytes
// always hold it) when it is not null; on success `reason` is set to "".  A refused song
// still owns what was taken so far and must not be played; release it with song_free.
// Touches nothing but the song and the reason: any number of threads may load at once.  The
// refusal's kind goes to `error` when it is not null (LoadError::none on success).
[[nodiscard]] int xm_parse(Song* song, const uint8_t* image, size_t length, char* reason = nullptr,
                           size_t reason_bytes = 0, LoadError* error = nullptr);

// How a front end that plays any file loads it.
enum class SongLoad : uint8_t {
  player,    // song_load: the player's reading of a whole file
  tolerant,  // damaged files too, and both readings of a file on which they differ
};

// Loads an XM image into a new song by the player's reading; null when the module cannot be
// played, also when the image ends before the module does (with the reason and kind as
// xm_parse gives them).  The song holds no reference into the image.  Thread-safe.
[[nodiscard]] Song* song_load(const uint8_t* image, size_t length, char* reason = nullptr,
                              size_t reason_bytes = 0, LoadError* error = nullptr);

// song_load, or (tolerant) a load that plays what a damaged file holds: what lies past
// the end of the image reads as zero bytes (empty cells, zero header fields) and a sample
// cut off sounds silent where its data is missing, with the damage in `warnings`.  Only a
// file without a whole module header (through the order table) or with header values no
// song can have is refused: nothing of it could play.  Where the two readings differ, the
// song is the player's when that reading is whole (with the stated one as other_reading),
// else the stated one.  The reason and kind as song_load gives them.  Thread-safe.
[[nodiscard]] Song* song_load_as(const uint8_t* image, size_t length, SongLoad mode,
                                 char* reason = nullptr, size_t reason_bytes = 0,
                                 LoadError* error = nullptr);

// The song as `reading` (SONG_READING_*) reads its file: the record itself, its
// other_reading, or null when the load did not keep that reading.
const Song* song_reading(const Song* song, uint8_t reading);

// 1 when the record is `reading`'s reading of a whole file: what a rule set defined on
// that reading alone may play.
int song_reads_whole(const Song* song, uint8_t reading);

// Releases a song and everything it owns, also one that xm_parse refused; null is
// ignored.  For tests and tools: the player never frees.
void song_free(Song* song);
