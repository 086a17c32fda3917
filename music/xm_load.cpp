// The module loader: one front-to-back pass over an XM image (header, patterns,
// instruments with their sample headers and sample data, the chunks another tracker stores
// after the last sample) into a Song, by the player's reading of the patterns and samples or
// by the stated one, refusing a damaged image or (tolerant) reading on past its end; on the
// way it feeds the rule that tells the file's writer (music/xm_tracker.h).  Owns empty_sample and empty_instrument (never
// written); a load touches nothing else but its song and its caller's reason buffer, so any
// number of threads may load at once.
//
// Every read goes through XmReader, so a damaged image can make the loader refuse, never
// read or write outside a buffer.  Only bytes that are actually read must exist: a size
// field pointing past the end is harmless until something is read there.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "music/it_info.h"
#include "music/sample_layout.h"
#include "music/song.h"
#include "music/xm_extensions.h"
#include "music/xm_info.h"
#include "music/xm_reader.h"
#include "music/xm_tracker.h"

const Sample empty_sample{};
const Instrument empty_instrument{};

namespace {

// Module header offsets (see the table in xm_parse_header).
constexpr uint64_t module_name_at = 17;
constexpr uint64_t tracker_name_at = 38;
constexpr uint64_t version_at = 58;
constexpr uint64_t header_size_at = 60;
constexpr uint64_t song_length_at = 64;
constexpr uint64_t restart_at = 66;
constexpr uint64_t channels_at = 68;
constexpr uint64_t pattern_count_at = 70;
constexpr uint64_t instrument_count_at = 72;
constexpr uint64_t flags_at = 74;
constexpr uint64_t speed_at = 76;
constexpr uint64_t bpm_at = 78;
constexpr uint64_t order_table_at = 80;
constexpr uint64_t header_fixed_bytes = 336;  // through the end of the order table

// Pattern record offsets.
constexpr uint64_t pattern_rows_at = 5;
constexpr uint64_t pattern_packed_size_at = 7;
constexpr uint64_t pattern_header_bytes = 9;  // whatever the header length field says
constexpr int32_t missing_pattern_rows = 64;  // a pattern the orders name but the file lacks

// Cell packing.
constexpr uint8_t cell_mask_form = 0x80;
constexpr uint8_t cell_has_note = 0x01;
constexpr uint8_t cell_has_instrument = 0x02;
constexpr uint8_t cell_has_volume = 0x04;
constexpr uint8_t cell_has_effect = 0x08;
constexpr uint8_t cell_has_param = 0x10;
constexpr uint8_t file_note_key_off = 97;
constexpr uint8_t cell_max_instrument = 128;
constexpr uint32_t plain_cell_bytes = 5;  // a cell without the mask byte

// Instrument record offsets.
constexpr uint64_t instrument_size_at = 0;
constexpr uint64_t instrument_name_at = 4;
constexpr uint64_t instrument_samples_at = 27;
constexpr uint64_t instrument_keymap_at = 33;
constexpr uint64_t instrument_volume_envelope_at = 129;
constexpr uint64_t instrument_pan_envelope_at = 177;
constexpr uint64_t instrument_block_at = 225;  // volume_points .. fadeout, 16 bytes
constexpr uint64_t envelope_point_bytes = 4;

// Sample header offsets.
constexpr uint64_t sample_length_at = 0;
constexpr uint64_t sample_loop_start_at = 4;
constexpr uint64_t sample_loop_length_at = 8;
constexpr uint64_t sample_volume_at = 12;
constexpr uint64_t sample_finetune_at = 13;
constexpr uint64_t sample_type_at = 14;
constexpr uint64_t sample_pan_at = 15;
constexpr uint64_t sample_relative_note_at = 16;
constexpr uint64_t sample_reserved_at = 17;
constexpr uint64_t sample_name_at = 18;
constexpr uint64_t sample_header_bytes = 40;  // whatever the instrument's field says
constexpr uint8_t sample_type_forward = 0x01;
constexpr uint8_t sample_type_pingpong = 0x02;
constexpr uint8_t sample_type_16bit = 0x10;
// Another tracker's two-channel sample (OpenMPT's; R13): the channels one after the other,
// each delta-coded from 0, the header's lengths counting both.
constexpr uint8_t sample_type_stereo = 0x20;
// ModPlug's 4-bit ADPCM data (R5), in byte 17 of an 8-bit one-channel sample's header: a
// table of 16 signed deltas, then two indexes a byte, the low nibble first.
constexpr uint8_t sample_reserved_adpcm = 0xAD;
constexpr uint64_t adpcm_table_bytes = 16;
constexpr uint8_t adpcm_nibble = 0x0F;
constexpr int adpcm_nibble_bits = 4;
constexpr uint64_t instrument_type_at = 26;

// Limits of what this player carries.
constexpr int max_channels = song_max_channels;              // each rule set plays its own limit
constexpr uint64_t song_memory_limit = uint64_t{256} << 20;  // cells and sample data, bytes

struct LoadState {
  Song* song;
  XmReader reader;
  uint64_t memory_used;  // bytes of cells and sample data taken so far
  uint8_t reading;       // SONG_READING_PLAYER or SONG_READING_STATED: how patterns are read
  bool tolerant;         // read on past the end of the image instead of refusing
  bool readings_agree;   // every pattern read so far lies where both readings put it
  int damaged;           // structures the end of the image cut off (tolerant)
  XmInfo* info;          // the song's XM record, filled as the walk goes
  XmWriterGuess guess;   // the writer as far as the walk has come
  // The player's reading met a sample another tracker coded its own way (read as plain
  // deltas here): instrument and slot of the first, for a refusal's reason; 0 none.
  int foreign_instrument;
  int foreign_slot;
  // The song's tables as the loader fills them (the song holds them read-only).
  Pattern* patterns;
  Instrument* instruments;
  char* reason;  // the caller's buffer for the refusal, or null
  size_t reason_bytes;
  LoadError* error;  // the caller's record of the refusal's kind, or null
};

// Writes the refusal's kind and reason into the caller's records (where there are ones);
// returns 0.
[[gnu::format(printf, 3, 4)]] int load_refuse(const LoadState* state, LoadError kind,
                                              const char* format, ...) {
  if (state->error != nullptr) *state->error = kind;
  if (state->reason == nullptr || state->reason_bytes == 0) return 0;
  va_list args;
  va_start(args, format);
  std::vsnprintf(state->reason, state->reason_bytes, format, args);
  va_end(args);
  return 0;
}

// Damage the tolerant reading reads past, in words: the first one (`what`, a structure
// and how it is cut) and the count of the others, in the song's warnings.
void load_note_damage(LoadState* state, const char* what) {
  Song* song = state->song;
  ++state->damaged;
  constexpr const char* tail = "; what is missing reads as zeros";
  if (state->damaged == 1) {
    std::snprintf(song->warnings, sizeof song->warnings, "damaged: %s%s", what, tail);
  } else if (char* end = std::strstr(song->warnings, "; "); end != nullptr) {
    std::snprintf(end, sizeof song->warnings - static_cast<size_t>(end - song->warnings),
                  "; %d more cut off%s", state->damaged - 1, tail);
  }
  // The structures after it are checked afresh.
  state->reader.overrun = false;
}

// Refuses for a read past the end, naming the structure (already formatted in `what`)
// and the bytes the read wanted.
int load_refuse_overrun(const LoadState* state, const char* what) {
  return load_refuse(state, LoadError::damaged,
                     "%s: needs bytes %llu..%llu, but the image ends at %llu", what,
                     static_cast<unsigned long long>(state->reader.overrun_offset),
                     static_cast<unsigned long long>(state->reader.overrun_end - 1),
                     static_cast<unsigned long long>(state->reader.image.size()));
}

// A read of the structure `what` past the end of the image: the player's reading refuses
// the image (0); the tolerant one notes the damage and reads on (1), the missing bytes zero.
int load_overrun(LoadState* state, const char* what) {
  if (!state->tolerant) return load_refuse_overrun(state, what);
  char text[256];
  std::snprintf(text, sizeof text, "%s: the file ends at byte %llu", what,
                static_cast<unsigned long long>(state->reader.image.size()));
  load_note_damage(state, text);
  return 1;
}

// Takes `bytes` from the song's memory budget; 0 (and the refusal) when it would pass
// 256 MiB, so that no file can make the loader ask for gigabytes.
int load_reserve(LoadState* state, uint64_t bytes, const char* what) {
  if (bytes > song_memory_limit - state->memory_used) {
    return load_refuse(state, LoadError::unsupported,
                       "%s would need %llu more bytes; a song may use at most %llu", what,
                       static_cast<unsigned long long>(bytes),
                       static_cast<unsigned long long>(song_memory_limit));
  }
  state->memory_used += bytes;
  return 1;
}

void* load_calloc(uint64_t count, uint64_t size) {
  // Sizes were checked against the budget (or are bounded by 16-bit counts) beforehand,
  // so they fit size_t even on a 32-bit machine.
  return std::calloc(static_cast<size_t>(count), static_cast<size_t>(size));
}

// Module header, at the start of the image:
//
//   offset size  content                                   use
//        0   17  identification text                       not read
//       17   20  module name                               name
//       37    1  0x1A                                      not read
//       38   20  tracker name                              tracker
//       58    2  version                                   version
//       60    4  header size, unsigned                     patterns begin at 60 + size
//       64    2  song length                               song_length
//       66    2  restart position                          restart_position
//       68    2  number of channels                        num_channels
//       70    2  number of patterns, unsigned              records that follow
//       72    2  number of instruments                     num_instruments
//       74    2  flags (bit 0: linear frequency table)     flags
//       76    2  default tempo (ticks per row)             default_speed
//       78    2  default BPM                               default_bpm
//       80  256  pattern order table                       order_table
//
// Sets *pattern_count and *position (the first pattern record).
int xm_parse_header(LoadState* state, uint16_t* pattern_count, uint64_t* position) {
  Song* song = state->song;
  XmReader* r = &state->reader;
  // The header and its order table are read whole: a shorter image is refused.
  if (r->image.size() < header_fixed_bytes) {
    return load_refuse(state, LoadError::damaged,
                       "module header: the image holds %llu bytes, the header needs %llu",
                       static_cast<unsigned long long>(r->image.size()),
                       static_cast<unsigned long long>(header_fixed_bytes));
  }
  song->default_global_volume = 64;
  xm_read_text(r, module_name_at, song_name_bytes, song->name);
  xm_read_text(r, tracker_name_at, song_name_bytes, song->tracker);
  song->version = xm_read_u16(r, version_at);
  const uint32_t header_size = xm_read_u32(r, header_size_at);
  song->song_length = xm_read_s16(r, song_length_at);
  song->restart_position = xm_read_s16(r, restart_at);
  song->num_channels = xm_read_s16(r, channels_at);
  *pattern_count = xm_read_u16(r, pattern_count_at);
  song->num_instruments = xm_read_s16(r, instrument_count_at);
  song->flags = xm_read_u16(r, flags_at);
  song->default_speed = xm_read_s16(r, speed_at);
  song->default_bpm = xm_read_s16(r, bpm_at);
  const std::span<const uint8_t> orders = xm_read_span(r, order_table_at, song_max_orders);
  if (!orders.empty()) std::memcpy(song->order_table, orders.data(), orders.size());
  *position = header_size_at + header_size;
  // The header is whole here (the refusal above): both name fields lie inside it.
  xm_guess_header(&state->guess, r->image.data() + tracker_name_at,
                  r->image.data() + module_name_at, song->version, header_size, song->flags);

  // The refusals name the header's values as the file holds them, unsigned.
  const unsigned file_channels = xm_read_u16(r, channels_at);
  const unsigned file_song_length = xm_read_u16(r, song_length_at);
  const unsigned file_bpm = xm_read_u16(r, bpm_at);
  // A channel count below 1 or above 64 is refused; each rule set plays up to its own limit
  // and refuses more at its start.
  if (song->num_channels < 1 || song->num_channels > max_channels) {
    // No channel is a damaged header; more than 64 a module this player does not read.
    return load_refuse(state, file_channels == 0 ? LoadError::damaged : LoadError::unsupported,
                       "module header: %u channels; this player plays 1 to %d", file_channels,
                       max_channels);
  }
  // A song length below 1 (32768 and above read as negative) is refused: there would be
  // nothing to play.
  if (song->song_length < 1) {
    return load_refuse(state, LoadError::damaged,
                       "module header: song length %u; this player reads 1 to 32767",
                       file_song_length);
  }
  // A song length above 256 is cut to 256, the size of the order table.
  if (song->song_length > song_max_orders) song->song_length = song_max_orders;
  // A restart position at or past the song length, or negative, becomes 0.
  if (song->restart_position < 0 || song->restart_position >= song->song_length) {
    song->restart_position = 0;
  }
  // A default BPM below 1 is refused: the tick length divides by it.  A default speed of
  // 0 is kept; the clock then makes every tick a row tick.
  if (song->default_bpm < 1) {
    return load_refuse(state, LoadError::damaged,
                       "module header: default BPM %u; this player plays 1 to 32767", file_bpm);
  }

  // Only the played orders count; the length was cut to 256 above.
  int32_t highest = -1;
  for (int i = 0; i < song->song_length; ++i) {
    if (song->order_table[i] > highest) highest = song->order_table[i];
  }
  song->patterns_referenced = highest + 1;
  song->pattern_slots =
      *pattern_count > song->patterns_referenced ? *pattern_count : song->patterns_referenced;
  return 1;
}

// Takes a zero-filled cells array for a pattern of `rows` rows.  A pattern of 0 rows
// still gets one empty row: the clock visits its row 0 once, and row processing then
// reads empty cells instead of memory outside the array.
// *cells_out is the array, for the loader to fill.
int xm_pattern_alloc(LoadState* state, Pattern* pattern, int32_t rows, int32_t index,
                     NoteCell** cells_out) {
  const Song* song = state->song;
  const uint64_t stored_rows = rows > 0 ? static_cast<uint64_t>(rows) : 1;
  const uint64_t count = stored_rows * static_cast<uint64_t>(song->num_channels);
  char what[64];
  std::snprintf(what, sizeof what, "pattern %d", index);
  if (!load_reserve(state, count * sizeof(NoteCell), what)) return 0;
  pattern->rows = rows;
  NoteCell* cells = static_cast<NoteCell*>(load_calloc(count, sizeof(NoteCell)));
  pattern->cells = cells;
  *cells_out = cells;
  if (cells == nullptr)
    return load_refuse(state, LoadError::out_of_memory, "pattern %d: out of memory", index);
  return 1;
}

// Decodes rows x num_channels cells from the reader at *at into `cells`, advancing
// *at by exactly the bytes each cell takes; a byte past the reader's image reads as 0.
//
// Each cell begins with a byte B.  B with bit 7 set is a mask: the fields whose bit is
// set follow, one byte each, in this order (a clear bit leaves the field 0):
//
//   bit 0 note   bit 1 instrument   bit 2 volume   bit 3 effect   bit 4 param
//
// B with bit 7 clear is the note itself, and instrument, volume, effect and param follow.
// Returns the first row a read past the image touched, or rows when none did.
int32_t xm_decode_cells(XmReader* r, uint64_t* position, NoteCell* cells, int32_t rows,
                        int32_t channels) {
  uint64_t at = *position;
  int32_t cut_row = rows;
  for (int32_t row = 0; row < rows; ++row) {
    // Past the end every byte reads 0: each cell left is empty and five bytes long, as
    // the cells array already holds it.
    if (at >= r->image.size()) {
      xm_reader_need(r, at, 1);
      if (cut_row == rows) cut_row = row;
      at += uint64_t{plain_cell_bytes} * static_cast<uint64_t>(rows - row) *
            static_cast<uint64_t>(channels);
      break;
    }
    NoteCell* cell = &cells[static_cast<size_t>(row) * channels];
    for (int32_t channel = 0; channel < channels; ++channel, ++cell) {
      const uint8_t lead = xm_read_u8(r, at++);
      if (lead & cell_mask_form) {
        if (lead & cell_has_note) cell->note = xm_read_u8(r, at++);
        if (lead & cell_has_instrument) cell->instrument = xm_read_u8(r, at++);
        if (lead & cell_has_volume) cell->volume = xm_read_u8(r, at++);
        if (lead & cell_has_effect) cell->effect = xm_read_u8(r, at++);
        if (lead & cell_has_param) cell->param = xm_read_u8(r, at++);
      } else {
        cell->note = lead;
        cell->instrument = xm_read_u8(r, at++);
        cell->volume = xm_read_u8(r, at++);
        cell->effect = xm_read_u8(r, at++);
        cell->param = xm_read_u8(r, at++);
      }
      if (cell->note == file_note_key_off) cell->note = note_key_off;
      if (cell->instrument > cell_max_instrument) cell->instrument = 0;
    }
    if (r->overrun && cut_row == rows) cut_row = row;
  }
  *position = at;
  return cut_row;
}

// Pattern record, repeated for each pattern the header counts, back to back:
//
//   offset size  content                          player's reading     stated reading
//        0    4  pattern header length            not read (9 bytes)   cells start here
//        4    1  packing type                     not read             not read
//        5    2  number of rows, unsigned         rows                 rows
//        7    2  packed data size, unsigned       0: no cell data      the cells' bytes
//        9  var  packed cell data                 rows x num_channels cells
//
// The player's reading decodes the cells right after the 9 bytes and finds the next
// pattern where they end; the stated one decodes them from the packed data after the
// stated header length (cells past its end are empty) and finds the next pattern after
// the stated packed size.  Both agree where the header length is 9 and the cells fill the
// packed data exactly.
int xm_parse_patterns(LoadState* state, uint16_t pattern_count, uint64_t* position) {
  Song* song = state->song;
  XmReader* r = &state->reader;
  state->patterns = static_cast<Pattern*>(load_calloc(song->pattern_slots, sizeof(Pattern)));
  song->patterns = state->patterns;
  if (state->patterns == nullptr)
    return load_refuse(state, LoadError::out_of_memory, "pattern table: out of memory");

  uint64_t at = *position;
  for (int32_t p = 0; p < pattern_count; ++p) {
    const uint64_t header_at = at;
    // Read only where it lies in the image: the player's reading never needs it.
    const uint32_t header_length = xm_reader_has(r, at, 4) ? xm_read_u32(r, at) : 0;
    const int32_t rows = xm_read_u16(r, at + pattern_rows_at);
    const uint16_t packed_size = xm_read_u16(r, at + pattern_packed_size_at);
    char what[128];
    if (r->overrun) {
      std::snprintf(what, sizeof what, "pattern %d header at offset %llu", p,
                    static_cast<unsigned long long>(header_at));
      if (!load_overrun(state, what)) return 0;
    }
    NoteCell* cells = nullptr;
    if (!xm_pattern_alloc(state, &state->patterns[p], rows, p, &cells)) return 0;
    std::snprintf(what, sizeof what, "pattern %d (header at offset %llu)", p,
                  static_cast<unsigned long long>(header_at));
    if (state->reading == SONG_READING_STATED) {
      // The cells from the packed data alone: a view of its bytes in the image.
      const uint64_t data_at = header_at + header_length;
      const uint64_t size = r->image.size();
      const uint64_t held =
          data_at >= size ? 0 : (packed_size < size - data_at ? packed_size : size - data_at);
      XmReader packed = xm_reader_make(
          held == 0 ? std::span<const uint8_t>()
                    : r->image.subspan(static_cast<size_t>(data_at), static_cast<size_t>(held)));
      uint64_t cell_at = 0;
      const int32_t cut_row =
          packed_size == 0 ? rows
                           : xm_decode_cells(&packed, &cell_at, cells, rows, song->num_channels);
      if (held < packed_size) {
        char text[256];
        std::snprintf(text, sizeof text, "%s cell data: the file ends at byte %llu", what,
                      static_cast<unsigned long long>(size));
        if (!state->tolerant) return load_refuse(state, LoadError::damaged, "%s", text);
        load_note_damage(state, text);
      } else if (cut_row < rows) {
        char text[256];
        std::snprintf(text, sizeof text, "%s: its packed data holds %d of its %d rows", what,
                      cut_row, rows);
        if (!state->tolerant) return load_refuse(state, LoadError::damaged, "%s", text);
        load_note_damage(state, text);
      }
      at = data_at + packed_size;
      continue;
    }
    at += pattern_header_bytes;
    // The packed size is not a bound: only zero (no data at all) has a meaning.
    uint64_t consumed = 0;
    if (packed_size != 0) {
      const uint64_t cells_at = at;
      const int32_t cut_row = xm_decode_cells(r, &at, cells, rows, song->num_channels);
      consumed = at - cells_at;
      if (cut_row < rows) {
        char text[256];
        std::snprintf(text, sizeof text, "%s row %d cell data", what, cut_row);
        if (!load_overrun(state, text)) return 0;
      }
    }
    if (header_length != pattern_header_bytes || consumed != packed_size) {
      state->readings_agree = false;
    }
  }
  // Patterns the played orders name but the file lacks: 64 empty rows each.
  for (int32_t p = pattern_count; p < song->patterns_referenced; ++p) {
    NoteCell* cells = nullptr;
    if (!xm_pattern_alloc(state, &state->patterns[p], missing_pattern_rows, p, &cells)) return 0;
  }
  *position = at;
  return 1;
}

// How a sample's data is coded in the file, as the reading being made takes it.
enum class SampleCoding : uint8_t {
  deltas,        // one channel of delta-coded values (the format's own; the player's reading)
  two_channels,  // another tracker's two channels, one after the other, each from 0
  adpcm,         // ModPlug's 4-bit ADPCM
};

// Sample header, 40 bytes, back to back from the instrument's start + its header size:
//
//   offset size  content                                        use
//        0    4  length in bytes, unsigned                      length
//        4    4  loop start in bytes, unsigned                  loop_start
//        8    4  loop length in bytes, unsigned                 loop_length
//       12    1  volume                                         default_volume
//       13    1  finetune, signed                               finetune
//       14    1  type: bits 0-1 loop kind, bit 4 16-bit data,   loop_mode, bits; bit 5 by
//                bit 5 two channels (another tracker's)         the stated reading alone
//       15    1  panning                                        default_pan
//       16    1  relative note, signed                          relative_note
//       17    1  reserved (FastTracker 2: the name's length;    0xAD by the stated reading
//                0xAD: ModPlug's ADPCM data)                    alone; the writer's rule
//       18   22  name                                           name
//
// Returns the coding the reading takes the data in; *reserved is byte 17, *foreign whether
// another tracker coded the data its own way (whatever the reading makes of it).
SampleCoding xm_parse_sample_header(XmReader* r, uint64_t at, Sample* sample, uint8_t reading,
                                    uint8_t* reserved, bool* foreign) {
  sample->length = xm_read_u32(r, at + sample_length_at);
  sample->loop_start = xm_read_u32(r, at + sample_loop_start_at);
  sample->loop_length = xm_read_u32(r, at + sample_loop_length_at);
  sample->default_volume = xm_read_u8(r, at + sample_volume_at);
  sample->finetune = xm_read_s8(r, at + sample_finetune_at);
  const uint8_t type = xm_read_u8(r, at + sample_type_at);
  // Like the name after it, byte 17 is no damage when the image ends before it: then it is
  // FastTracker 2's 0 and the sample's data is cut instead.
  *reserved = xm_reader_has(r, at + sample_reserved_at, 1) ? xm_read_u8(r, at + sample_reserved_at)
                                                           : 0;
  const bool two_channels = (type & sample_type_stereo) != 0;
  // ADPCM is only ever an 8-bit sample of one channel.
  const bool adpcm = *reserved == sample_reserved_adpcm && !two_channels &&
                     (type & sample_type_16bit) == 0;
  *foreign = two_channels || adpcm;
  SampleCoding coding = SampleCoding::deltas;
  if (reading == SONG_READING_STATED && two_channels) coding = SampleCoding::two_channels;
  if (reading == SONG_READING_STATED && adpcm) coding = SampleCoding::adpcm;
  sample->loop_mode = LOOP_NONE;
  sample->bits = 8;
  if (type & sample_type_forward) sample->loop_mode = LOOP_FORWARD;
  if (type & sample_type_pingpong) sample->loop_mode = LOOP_PINGPONG;  // whatever bit 0 says
  if (type & sample_type_16bit) sample->bits = 16;
  // The order of the next steps matters: a 16-bit loop of one byte halves to 0 and so turns
  // into no loop.
  if (sample->loop_mode == LOOP_NONE) {
    sample->loop_start = 0;
    sample->loop_length = sample->length;
  }
  if (sample->bits == 16) {  // from here on all three count 16-bit values
    sample->length >>= 1;
    sample->loop_start >>= 1;
    sample->loop_length >>= 1;
  }
  if (coding == SampleCoding::two_channels) {  // and from here on frames of both channels
    sample->length >>= 1;
    sample->loop_start >>= 1;
    sample->loop_length >>= 1;
  }
  if (sample->loop_length == 0) {
    sample->loop_start = 0;
    sample->loop_mode = LOOP_NONE;
    sample->loop_length = sample->length;
  }
  sample->default_pan = xm_read_u8(r, at + sample_pan_at);
  sample->relative_note = xm_read_s8(r, at + sample_relative_note_at);
  xm_read_text(r, at + sample_name_at, item_name_bytes, sample->name);

  // A loop that starts at or past the end becomes no loop; one that ends past the end
  // (start + length at 64-bit width) is cut back to end there.  So the guard value
  // always lies inside the buffer.
  if (sample->loop_mode != LOOP_NONE) {
    if (sample->loop_start >= sample->length) {
      sample->loop_mode = LOOP_NONE;
      sample->loop_start = 0;
      sample->loop_length = sample->length;
    } else if (uint64_t{sample->loop_start} + sample->loop_length > sample->length) {
      sample->loop_length = sample->length - sample->loop_start;
    }
  }
  return coding;
}

// A zero-filled plane of `values` values from the song's budget (music/sample_layout.h: zero
// values before the first, for the interpolation's look back, and guard room after the
// last); the pointer to its first value, or null with the refusal.
int16_t* xm_plane_alloc(LoadState* state, uint32_t values, const char* what) {
  const uint64_t stored = sample_plane_values(values);
  if (!load_reserve(state, stored * sizeof(int16_t), what)) return nullptr;
  int16_t* storage = static_cast<int16_t*>(load_calloc(stored, sizeof(int16_t)));
  if (storage == nullptr) {
    load_refuse(state, LoadError::out_of_memory, "%s: out of memory", what);
    return nullptr;
  }
  return storage + sample_lead_values;
}

// The first `count` values of a delta-coded plane from `deltas`: a running sum in 16-bit
// wrap-around arithmetic, an 8-bit delta counting as the high byte of a 16-bit one.
void xm_decode_deltas(std::span<const uint8_t> deltas, uint32_t count, bool sixteen_bit,
                      int16_t* plane) {
  uint16_t sum = 0;
  if (sixteen_bit) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint16_t delta = static_cast<uint16_t>(deltas[2 * i] | deltas[2 * i + 1] << 8);
      sum = static_cast<uint16_t>(sum + delta);
      plane[i] = static_cast<int16_t>(sum);
    }
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      sum = static_cast<uint16_t>(sum + (deltas[i] << 8));
      plane[i] = static_cast<int16_t>(sum);
    }
  }
}

// ModPlug's ADPCM from `bytes` (its table, then the packed indexes) into the first `count`
// values of `plane`: each index picks a delta of the table, added to a signed 8-bit sum that
// wraps, as the high byte of the 16-bit value.
void xm_decode_adpcm(std::span<const uint8_t> bytes, uint32_t count, int16_t* plane) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t packed = bytes[adpcm_table_bytes + i / 2];
    const uint8_t index = (i & 1) == 0 ? packed & adpcm_nibble : packed >> adpcm_nibble_bits;
    sum = static_cast<uint8_t>(sum + bytes[index]);
    plane[i] = static_cast<int16_t>(static_cast<uint16_t>(sum << 8));
  }
}

// Reads one sample's data at *position, coded as `coding` says, into its planes and writes
// the guard value after each plane's loop end; advances *position past the data.
int xm_parse_sample_data(LoadState* state, Sample* sample, SampleCoding coding,
                         uint64_t* position, int instrument, int slot) {
  const uint32_t values = sample->length;
  if (values == 0) {  // no data, no bytes consumed
    sample->bits = 16;
    return 1;
  }
  const uint64_t bytes_per_value = sample->bits == 16 ? 2 : 1;
  const uint64_t channels = coding == SampleCoding::two_channels ? 2 : 1;
  const uint64_t plane_bytes = uint64_t{values} * bytes_per_value;
  const uint64_t bytes = coding == SampleCoding::adpcm
                             ? adpcm_table_bytes + (uint64_t{values} + 1) / 2
                             : plane_bytes * channels;
  std::span<const uint8_t> data_bytes = xm_read_span(&state->reader, *position, bytes);
  if (state->reader.overrun) {
    // Tolerant: the bytes the image holds; past its end the sample is silent.
    char what[128];
    std::snprintf(what, sizeof what, "instrument %d sample %d data at offset %llu", instrument,
                  slot, static_cast<unsigned long long>(*position));
    if (!load_overrun(state, what)) return 0;
    const uint64_t size = state->reader.image.size();
    const uint64_t held = *position < size ? size - *position : 0;
    data_bytes = held == 0 ? std::span<const uint8_t>()
                           : state->reader.image.subspan(static_cast<size_t>(*position),
                                                         static_cast<size_t>(held));
  }
  char what[64];
  std::snprintf(what, sizeof what, "instrument %d sample %d", instrument, slot);
  int16_t* data = xm_plane_alloc(state, values, what);
  if (data == nullptr) return 0;
  sample->data = data;
  if (coding == SampleCoding::adpcm) {
    // The values whose index byte the image holds; without the whole table none.
    const uint64_t held = data_bytes.size() < adpcm_table_bytes
                              ? 0
                              : 2 * (data_bytes.size() - adpcm_table_bytes);
    xm_decode_adpcm(data_bytes, static_cast<uint32_t>(held < values ? held : values), data);
  } else {
    const uint64_t held_first = data_bytes.size() < plane_bytes ? data_bytes.size() : plane_bytes;
    xm_decode_deltas(data_bytes, static_cast<uint32_t>(held_first / bytes_per_value),
                     sample->bits == 16, data);
    if (coding == SampleCoding::two_channels) {
      int16_t* second = xm_plane_alloc(state, values, what);
      if (second == nullptr) return 0;
      sample->data_second = second;
      const std::span<const uint8_t> rest =
          data_bytes.size() > plane_bytes ? data_bytes.subspan(static_cast<size_t>(plane_bytes))
                                          : std::span<const uint8_t>();
      const uint64_t held_second = rest.size() < plane_bytes ? rest.size() : plane_bytes;
      xm_decode_deltas(rest, static_cast<uint32_t>(held_second / bytes_per_value),
                       sample->bits == 16, second);
      sample_write_loop_guard(sample, second);
    }
  }
  sample->bits = 16;
  *position += bytes;

  // The guard value after the loop end, for interpolation across the turn; the loop end
  // was made to lie within the values, so it lies inside the buffer.
  sample_write_loop_guard(sample, data);
  return 1;
}

// Reads 12 envelope points (tick, then value, both unsigned 16-bit).
void xm_parse_envelope(XmReader* r, uint64_t at, EnvelopePoint* points) {
  for (int i = 0; i < envelope_file_points; ++i) {
    points[i].tick = xm_read_u16(r, at + i * envelope_point_bytes);
    points[i].value = xm_read_u16(r, at + i * envelope_point_bytes + 2);
  }
}

void xm_instrument_clear_slots(Instrument* instrument, uint32_t from) {
  for (uint32_t slot = from; slot < instrument_max_samples; ++slot) {
    instrument->samples[slot] = &empty_sample;
  }
}

// Instrument record, repeated num_instruments times after the last pattern:
//
//   offset size  content                                  use
//        0    4  instrument header size, unsigned         sample headers at start + size
//        4   22  name                                     name
//       26    1  type                                     not read
//       27    2  number of samples, unsigned              num_samples, at most 16
//       29    4  sample header size                       not read; headers are 40 bytes
//       33   96  sample slot for each of the 96 notes     keymap
//      129   48  volume envelope, 12 points               volume_envelope
//      177   48  panning envelope, 12 points              pan_envelope
//      225    1  number of volume points                  volume_points
//      226    1  number of panning points                 pan_points
//      227    1  volume sustain point                     volume_sustain
//      228    1  volume loop start point                  volume_loop_start
//      229    1  volume loop end point                    volume_loop_end
//      230    1  panning sustain point                    pan_sustain
//      231    1  panning loop start point                 pan_loop_start
//      232    1  panning loop end point                   pan_loop_end
//      233    1  volume type                              volume_type
//      234    1  panning type                             pan_type
//      235    1  vibrato type                             vibrato_type
//      236    1  vibrato sweep                            vibrato_sweep
//      237    1  vibrato depth                            vibrato_depth
//      238    1  vibrato rate                             vibrato_rate
//      239    2  volume fadeout, unsigned                 fadeout, doubled; fadeout_step
//
// Offsets 29 to 240 are read only when the instrument has samples.  The sample headers
// follow at start + header size, then the data of each sample in slot order.
int xm_parse_instrument(LoadState* state, Instrument* instrument, uint64_t* position, int index) {
  XmReader* r = &state->reader;
  const uint64_t start = *position;
  const uint32_t header_size = xm_read_u32(r, start + instrument_size_at);
  const uint16_t sample_count = xm_read_u16(r, start + instrument_samples_at);
  char what[96];
  std::snprintf(what, sizeof what, "instrument %d header at offset %llu", index,
                static_cast<unsigned long long>(start));
  if (r->overrun && !load_overrun(state, what)) return 0;
  xm_read_text(r, start + instrument_name_at, item_name_bytes, instrument->name);
  // More than 16 samples refuses the module: no half-built song reaches playback.  Where the
  // player's reading took another tracker's sample coding for plain deltas before, that is
  // most likely why it lost its way.
  if (sample_count > instrument_max_samples) {
    if (state->foreign_instrument != 0) {
      return load_refuse(state, LoadError::damaged,
                         "%s: %u samples; an instrument holds at most %d (instrument %d sample "
                         "%d before it is coded as another tracker's, two channels or ADPCM, "
                         "which this reading takes for plain deltas)",
                         what, sample_count, instrument_max_samples, state->foreign_instrument,
                         state->foreign_slot);
    }
    return load_refuse(state, LoadError::damaged, "%s: %u samples; an instrument holds at most %d",
                       what, sample_count, instrument_max_samples);
  }
  {
    // The writer's rule reads the type byte and, without samples, whether the rest is blank.
    const uint8_t type = xm_reader_has(r, start + instrument_type_at, 1)
                             ? xm_read_u8(r, start + instrument_type_at)
                             : 0;
    bool blank = true;
    const uint64_t size = r->image.size();
    const uint64_t end = start + header_size < size ? start + header_size : size;
    for (uint64_t at = start + instrument_type_at; blank && at < end; ++at) {
      blank = r->image[static_cast<size_t>(at)] == 0;
    }
    xm_guess_instrument(&state->guess, index, header_size, sample_count, type, blank);
  }
  instrument->num_samples = sample_count;
  if (sample_count == 0) {  // nothing else of the record is read
    xm_instrument_clear_slots(instrument, 0);
    *position = start + header_size;
    return 1;
  }

  const std::span<const uint8_t> keymap =
      xm_read_span(r, start + instrument_keymap_at, instrument_keymap_notes);
  if (!keymap.empty()) std::memcpy(instrument->keymap, keymap.data(), keymap.size());
  xm_parse_envelope(r, start + instrument_volume_envelope_at, instrument->volume_envelope);
  xm_parse_envelope(r, start + instrument_pan_envelope_at, instrument->pan_envelope);
  const uint64_t block = start + instrument_block_at;
  instrument->volume_points = xm_read_u8(r, block + 0);
  instrument->pan_points = xm_read_u8(r, block + 1);
  instrument->volume_sustain = xm_read_u8(r, block + 2);
  instrument->volume_loop_start = xm_read_u8(r, block + 3);
  instrument->volume_loop_end = xm_read_u8(r, block + 4);
  instrument->pan_sustain = xm_read_u8(r, block + 5);
  instrument->pan_loop_start = xm_read_u8(r, block + 6);
  instrument->pan_loop_end = xm_read_u8(r, block + 7);
  instrument->volume_type = xm_read_u8(r, block + 8);
  instrument->pan_type = xm_read_u8(r, block + 9);
  instrument->vibrato_type = xm_read_u8(r, block + 10);
  instrument->vibrato_sweep = xm_read_u8(r, block + 11);
  instrument->vibrato_depth = xm_read_u8(r, block + 12);
  instrument->vibrato_rate = xm_read_u8(r, block + 13);
  instrument->fadeout_step = xm_read_u16(r, block + 14);
  instrument->fadeout = static_cast<uint16_t>(instrument->fadeout_step * 2);  // modulo 65536
  if (r->overrun && !load_overrun(state, what)) return 0;

  // The volume envelope is stored as read; nothing plays it.
  if (instrument->volume_points < 2) instrument->volume_type = 0;
  // pan_points above 12 becomes 12: the file carries 12 points.
  if (instrument->pan_points > envelope_file_points) instrument->pan_points = envelope_file_points;
  // The loop bit is cleared when the loop start lies at or past the point count.  With
  // this and the 12-point cap the stepper reaches only points below pan_points: a loop
  // jump lands below it, the next segment is read only below the last point, and a
  // sustain or loop-end index at or past the count is simply never met.
  if (instrument->pan_loop_start >= instrument->pan_points) instrument->pan_type &= ~ENVELOPE_LOOP;
  if (instrument->pan_points < 2) instrument->pan_type = 0;

  uint64_t at = start + header_size;
  // The instrument's samples as the loader fills them, and how each one's data is coded.
  Sample* samples[instrument_max_samples] = {};
  SampleCoding codings[instrument_max_samples] = {};
  for (uint32_t slot = 0; slot < sample_count; ++slot) {
    Sample* sample = static_cast<Sample*>(load_calloc(1, sizeof(Sample)));
    if (sample == nullptr)
      return load_refuse(state, LoadError::out_of_memory, "%s: out of memory", what);
    instrument->samples[slot] = sample;
    samples[slot] = sample;
    uint8_t reserved = 0;
    bool foreign = false;
    codings[slot] = xm_parse_sample_header(r, at, sample, state->reading, &reserved, &foreign);
    if (r->overrun) {
      std::snprintf(what, sizeof what, "instrument %d sample %u header at offset %llu", index, slot,
                    static_cast<unsigned long long>(at));
      if (!load_overrun(state, what)) return 0;
    }
    xm_guess_sample(&state->guess, index, static_cast<int>(slot), reserved,
                    foreign && reserved == sample_reserved_adpcm);
    if (foreign) {
      // The two readings take this sample's data differently.
      state->readings_agree = false;
      if (state->foreign_instrument == 0) {
        state->foreign_instrument = index;
        state->foreign_slot = static_cast<int>(slot);
      }
    }
    if (codings[slot] == SampleCoding::adpcm) ++state->info->adpcm_samples;
    if (codings[slot] == SampleCoding::two_channels) ++state->info->stereo_samples;
    at += sample_header_bytes;
  }
  xm_instrument_clear_slots(instrument, sample_count);
  for (uint32_t slot = 0; slot < sample_count; ++slot) {
    if (!xm_parse_sample_data(state, samples[slot], codings[slot], &at, index, slot)) return 0;
  }
  *position = at;
  return 1;
}

}  // namespace

namespace {

// One reading of the image into the state's zero-filled song; 1 when it is playable
// (whole, or tolerant of damage), 0 with the refusal.
// After the last sample: the chunks and blocks another tracker stores there, and the writer
// the walk has found.
void xm_parse_end(LoadState* state, uint64_t position) {
  // A copy of the reader: nothing read there is damage.
  XmReader tail = state->reader;
  const XmExtensionsFound found =
      xm_read_extensions(&tail, position, state->song->num_instruments, state->info);
  xm_guess_end(&state->guess, found.any ? found.first_id : nullptr, found.openmpt_blocks);
  xm_guess_finish(&state->guess, state->info);
}

int xm_parse_state(LoadState* state) {
  Song* song = state->song;
  uint16_t pattern_count = 0;
  uint64_t position = 0;
  state->info = static_cast<XmInfo*>(load_calloc(1, sizeof(XmInfo)));
  song->xm = state->info;
  if (state->info == nullptr) return load_refuse(state, LoadError::out_of_memory, "out of memory");
  if (!xm_parse_header(state, &pattern_count, &position)) return 0;
  if (!xm_parse_patterns(state, pattern_count, &position)) return 0;
  song->module_bytes = position;
  if (song->num_instruments > 0) {
    // At most 32767 records of a few hundred bytes each: bounded by the 16-bit count.
    state->instruments =
        static_cast<Instrument*>(load_calloc(song->num_instruments, sizeof(Instrument)));
    song->instruments = state->instruments;
    if (state->instruments == nullptr)
      return load_refuse(state, LoadError::out_of_memory, "instrument table: out of memory");
    for (int i = 0; i < song->num_instruments; ++i) {
      if (!xm_parse_instrument(state, &state->instruments[i], &position, i + 1)) return 0;
    }
    song->module_bytes = position;
  }
  xm_parse_end(state, position);
  return 1;
}

// xm_parse_state by `reading` over the image; *agree: the two readings read the same
// patterns; *memory_used: the load's budget spent, before and after (one budget for both
// readings of a file).  A refusal's reason goes to `reason` as xm_parse gives it.
int xm_parse_reading(Song* song, const uint8_t* image, size_t length, uint8_t reading,
                     bool tolerant, bool* agree, uint64_t* memory_used, char* reason,
                     size_t reason_bytes, LoadError* error) {
  if (reason != nullptr && reason_bytes != 0) reason[0] = '\0';
  if (error != nullptr) *error = LoadError::none;
  if (image == nullptr) length = 0;
  song->format = xm_format_name;
  LoadState state{};
  state.song = song;
  state.reader = xm_reader_make(std::span<const uint8_t>(image, length));
  state.memory_used = *memory_used;
  state.reading = reading;
  state.tolerant = tolerant;
  state.readings_agree = true;
  state.reason = reason;
  state.reason_bytes = reason_bytes;
  state.error = error;
  const int ok = xm_parse_state(&state);
  *agree = state.readings_agree;
  *memory_used = state.memory_used;
  return ok;
}

Song* song_alloc(char* reason, size_t reason_bytes, LoadError* error) {
  Song* song = static_cast<Song*>(std::calloc(1, sizeof(Song)));
  if (song == nullptr && error != nullptr) *error = LoadError::out_of_memory;
  if (song == nullptr && reason != nullptr && reason_bytes != 0) {
    std::snprintf(reason, reason_bytes, "song record: out of memory");
  }
  return song;
}

// Copies a reason of the load's own into the caller's buffer (when there is one).
void load_give_reason(const char* text, char* reason, size_t reason_bytes) {
  if (reason != nullptr && reason_bytes != 0) std::snprintf(reason, reason_bytes, "%s", text);
}

// The tolerant load: the player's reading, and where the readings differ the stated one.
Song* song_load_tolerant(const uint8_t* image, size_t length, char* reason, size_t reason_bytes,
                         LoadError* error) {
  Song* player = song_alloc(reason, reason_bytes, error);
  if (player == nullptr) return nullptr;
  bool agree = true;
  uint64_t memory_used = 0;
  char player_reason[song_reason_bytes];
  LoadError player_error = LoadError::none;
  const int player_ok =
      xm_parse_reading(player, image, length, SONG_READING_PLAYER, true, &agree, &memory_used,
                       player_reason, sizeof player_reason, &player_error);
  if (error != nullptr) *error = player_error;
  if (agree) {
    load_give_reason(player_reason, reason, reason_bytes);
    if (player_ok) return player;
    song_free(player);
    return nullptr;
  }
  Song* stated = song_alloc(reason, reason_bytes, error);
  if (stated == nullptr) {
    song_free(player);
    return nullptr;
  }
  const int stated_ok = xm_parse_reading(stated, image, length, SONG_READING_STATED, true, &agree,
                                         &memory_used, nullptr, 0, nullptr);
  stated->reading_misses = SONG_READING_PLAYER;
  load_give_reason("", reason, reason_bytes);
  if (error != nullptr) *error = LoadError::none;
  if (player_ok && player->warnings[0] == '\0') {
    // A whole file the player reads otherwise than its stated sizes say: both readings.
    player->reading_misses = SONG_READING_STATED;
    if (stated_ok) {
      player->other_reading = stated;
    } else {
      song_free(stated);
    }
    return player;
  }
  if (stated_ok || !player_ok) {
    song_free(player);
    if (stated_ok) return stated;
    // Neither reading can play it: the player's reason.
    load_give_reason(player_reason, reason, reason_bytes);
    if (error != nullptr) *error = player_error;
    song_free(stated);
    return nullptr;
  }
  // Only the player's reading plays it, and that with damage.
  song_free(stated);
  player->reading_misses = SONG_READING_STATED;
  return player;
}

}  // namespace

int xm_parse(Song* song, const uint8_t* image, size_t length, char* reason, size_t reason_bytes,
             LoadError* error) {
  bool agree = true;
  uint64_t memory_used = 0;
  const int ok = xm_parse_reading(song, image, length, SONG_READING_PLAYER, false, &agree,
                                  &memory_used, reason, reason_bytes, error);
  // The stated reading was not taken: this record is not it where the two differ.
  if (!agree) song->reading_misses = SONG_READING_STATED;
  return ok;
}

Song* song_load(const uint8_t* image, size_t length, char* reason, size_t reason_bytes,
                LoadError* error) {
  return song_load_as(image, length, SongLoad::player, reason, reason_bytes, error);
}

Song* song_load_as(const uint8_t* image, size_t length, SongLoad mode, char* reason,
                   size_t reason_bytes, LoadError* error) {
  if (mode == SongLoad::tolerant) {
    return song_load_tolerant(image, length, reason, reason_bytes, error);
  }
  Song* song = song_alloc(reason, reason_bytes, error);
  if (song == nullptr) return nullptr;
  if (!xm_parse(song, image, length, reason, reason_bytes, error)) {
    song_free(song);
    return nullptr;
  }
  return song;
}

const char* song_format(const Song* song) {
  return song->format != nullptr ? song->format : xm_format_name;
}

const Song* song_reading(const Song* song, uint8_t reading) {
  if (song == nullptr) return nullptr;
  if ((song->reading_misses & reading) == 0) return song;
  const Song* other = song->other_reading;
  if (other != nullptr && (other->reading_misses & reading) == 0) return other;
  return nullptr;
}

int song_reads_whole(const Song* song, uint8_t reading) {
  return song != nullptr && (song->reading_misses & reading) == 0 && song->warnings[0] == '\0';
}

namespace {
// A record the loader took from calloc, released; the song holds it read-only.
void song_release(const void* allocation) {
  std::free(const_cast<void*>(allocation));
}
}  // namespace

void song_free(Song* song) {
  if (song == nullptr) return;
  // The other reading is the song's own, taken by the same load.
  song_free(const_cast<Song*>(song->other_reading));
  it_info_free(song->it);
  if (song->patterns != nullptr) {
    for (int32_t p = 0; p < song->pattern_slots; ++p) song_release(song->patterns[p].cells);
    song_release(song->patterns);
  }
  if (song->instruments != nullptr) {
    for (int i = 0; i < song->num_instruments; ++i) {
      for (const Sample* sample : song->instruments[i].samples) {
        if (sample == nullptr || sample == &empty_sample) continue;
        if (sample->data != nullptr) song_release(sample->data - sample_lead_values);
        if (sample->data_second != nullptr) song_release(sample->data_second - sample_lead_values);
        song_release(sample);
      }
    }
    song_release(song->instruments);
  }
  song_release(song->xm);
  song_release(song->mod);
  song_release(song->s3m);
  std::free(song);
}
