// The Scream Tracker 3 module loader: the header, the order table, the parapointer
// tables, the channel settings and pans, the 80-byte instrument headers (samples and AdLib
// instruments), the packed patterns and the unsigned or signed, 8- or 16-bit, mono or
// stereo sample data, into a Song and its S3mInfo record.  Refuses a damaged image, or
// (tolerant) plays what it holds.  A load touches nothing but its song and its caller's
// reason buffer, so any number of threads may load at once.
//
// Every read goes through XmReader (the project's bounds-checked reader), so no file can
// make the loader read or write outside a buffer.  Parapointers count 16-byte paragraphs
// from the start of the image.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "music/s3m_effects.h"
#include "music/s3m_info.h"
#include "music/sample_layout.h"
#include "music/song.h"
#include "music/xm_reader.h"

namespace {

// Module header offsets.
constexpr uint64_t name_at = 0x00;
constexpr uint64_t order_count_at = 0x20;
constexpr uint64_t instrument_count_at = 0x22;
constexpr uint64_t pattern_count_at = 0x24;
constexpr uint64_t flags_at = 0x26;
constexpr uint64_t tracker_version_at = 0x28;
constexpr uint64_t sample_format_at = 0x2A;
constexpr uint64_t global_volume_at = 0x30;
constexpr uint64_t speed_at = 0x31;
constexpr uint64_t tempo_at = 0x32;
constexpr uint64_t master_volume_at = 0x33;
constexpr uint64_t pan_table_flag_at = 0x35;
constexpr uint64_t channel_settings_at = 0x40;
constexpr uint64_t orders_at = 0x60;
constexpr uint64_t header_bytes = 0x60;
constexpr uint64_t paragraph_bytes = 16;

constexpr uint8_t pan_table_present = 252;  // the d.p byte that announces the pan table
constexpr uint8_t pan_given = 0x20;         // a pan table byte's "bits 0-3 hold the pan"
constexpr uint8_t pan_nibble = 0x0F;
constexpr uint8_t pan_left_default = 0x3;
constexpr uint8_t pan_right_default = 0xC;
constexpr uint8_t stereo_bit = 0x80;
constexpr uint8_t master_volume_mask = 0x7F;
constexpr uint8_t global_volume_max = 64;
constexpr uint16_t tracker_st300 = 0x1300;  // Scream Tracker 3.00: fast volume slides always
constexpr int tracker_kind_shift = 12;
constexpr uint16_t signed_samples = 1;  // Ffi 1; 2 (and any other value) is unsigned

constexpr uint8_t order_skip = 254;  // "+++"
constexpr uint8_t order_end = 255;   // "---"

// Instrument header offsets (80 bytes).
constexpr uint64_t instrument_kind_at = 0x00;
constexpr uint64_t instrument_memseg_high_at = 0x0D;
constexpr uint64_t instrument_memseg_low_at = 0x0E;
constexpr uint64_t instrument_length_at = 0x10;
constexpr uint64_t instrument_loop_start_at = 0x14;
constexpr uint64_t instrument_loop_end_at = 0x18;
constexpr uint64_t instrument_adlib_at = 0x10;  // twelve register bytes
constexpr uint64_t instrument_volume_at = 0x1C;
constexpr uint64_t instrument_pack_at = 0x1E;
constexpr uint64_t instrument_flags_at = 0x1F;
constexpr uint64_t instrument_c2spd_at = 0x20;
constexpr uint64_t instrument_runtime_address_at = 0x28;  // the sound driver's, left in the file
constexpr uint16_t sb_runtime_address_max = 1;  // what the SoundBlaster driver leaves there
constexpr uint64_t instrument_name_at = 0x30;
constexpr uint64_t instrument_bytes = 0x50;
constexpr uint8_t sample_flag_loop = 1;
constexpr uint8_t sample_flag_stereo = 2;
constexpr uint8_t sample_flag_16bit = 4;
constexpr uint32_t c2spd_default = 8363;  // a C2SPD of 0 plays at the usual rate
constexpr uint8_t pack_unpacked = 0;

// Packed pattern rows.
constexpr int32_t pattern_rows = 64;
constexpr uint64_t pattern_length_bytes = 2;
constexpr uint8_t cell_channel_mask = 31;
constexpr uint8_t cell_has_note = 0x20;
constexpr uint8_t cell_has_volume = 0x40;
constexpr uint8_t cell_has_command = 0x80;
constexpr uint8_t command_letter_bit = 0x40;  // a command byte | 0x40: its letter's code
constexpr uint8_t command_letter_a = 'A';
constexpr uint8_t file_note_empty = 255;
constexpr uint8_t file_note_cut = 254;

constexpr uint64_t song_memory_limit = uint64_t{256} << 20;  // cells and sample data, bytes
constexpr uint8_t sample_bits = 16;

struct S3mLoad {
  Song* song;
  S3mInfo* info;
  XmReader reader;
  bool tolerant;
  int damaged;
  uint64_t memory_used;
  uint64_t module_end;  // one past the last byte the module's structures name
  Pattern* patterns;
  Instrument* instruments;
  uint64_t sample_at[s3m_instruments_max];  // each instrument's sample data offset
  char* reason;
  size_t reason_bytes;
  LoadError* error;  // the caller's record of the refusal's kind, or null
};

[[gnu::format(printf, 3, 4)]] int s3m_refuse(const S3mLoad* load, LoadError kind,
                                             const char* format, ...) {
  if (load->error != nullptr) *load->error = kind;
  if (load->reason == nullptr || load->reason_bytes == 0) return 0;
  va_list args;
  va_start(args, format);
  std::vsnprintf(load->reason, load->reason_bytes, format, args);
  va_end(args);
  return 0;
}

// A read of `what` past the end of the image: refused by the player's reading (0), noted
// by the tolerant one (1), which reads the missing bytes as zeros.
int s3m_overrun(S3mLoad* load, const char* what) {
  const unsigned long long size = load->reader.image.size();
  if (!load->tolerant) {
    return s3m_refuse(load, LoadError::damaged, "%s: needs bytes %llu..%llu, but the image ends at %llu", what,
                      static_cast<unsigned long long>(load->reader.overrun_offset),
                      static_cast<unsigned long long>(load->reader.overrun_end - 1), size);
  }
  Song* song = load->song;
  ++load->damaged;
  constexpr const char* tail = "; what is missing reads as zeros";
  if (load->damaged == 1) {
    std::snprintf(song->warnings, sizeof song->warnings, "damaged: %s: the file ends at byte %llu%s",
                  what, size, tail);
  } else if (char* end = std::strstr(song->warnings, "; "); end != nullptr) {
    std::snprintf(end, sizeof song->warnings - static_cast<size_t>(end - song->warnings),
                  "; %d more cut off%s", load->damaged - 1, tail);
  }
  load->reader.overrun = false;
  return 1;
}

int s3m_reserve(S3mLoad* load, uint64_t bytes, const char* what) {
  if (bytes > song_memory_limit - load->memory_used) {
    return s3m_refuse(load, LoadError::unsupported, "%s would need %llu more bytes; a song may use at most %llu", what,
                      static_cast<unsigned long long>(bytes),
                      static_cast<unsigned long long>(song_memory_limit));
  }
  load->memory_used += bytes;
  return 1;
}

void s3m_note_end(S3mLoad* load, uint64_t end) {
  const uint64_t size = load->reader.image.size();
  if (end > size) end = size;
  if (end > load->module_end) load->module_end = end;
}

// The tracker's name for front ends, from the Cwt/v field: "Scream Tracker 3.20".
void s3m_name_tracker(Song* song, uint16_t version) {
  const unsigned major = (version >> 8) & 0x0F;
  const unsigned minor = version & 0xFF;
  char text[64];
  switch (song->s3m->writer) {
    case S3mWriter::scream_tracker:
      std::snprintf(text, sizeof text, "Scream Tracker %u.%02X", major, minor);
      break;
    case S3mWriter::imago_orpheus:
      std::snprintf(text, sizeof text, "Imago Orpheus %u.%02X", major, minor);
      break;
    case S3mWriter::impulse_tracker:
      std::snprintf(text, sizeof text, "Impulse Tracker %u.%02X", major, minor);
      break;
    case S3mWriter::schism_tracker:
      std::snprintf(text, sizeof text, "Schism Tracker");
      break;
    case S3mWriter::openmpt:
      std::snprintf(text, sizeof text, "OpenMPT %u.%02X", major, minor);
      break;
    default:
      std::snprintf(text, sizeof text, "S3M writer %04X", version);
      break;
  }
  std::memcpy(song->tracker, text, song_name_bytes);
  song->tracker[song_name_bytes] = '\0';
}

// The 96-byte header, the channel settings and the order table.
int s3m_parse_header(S3mLoad* load, uint16_t* order_count, uint16_t* instrument_count,
                     uint16_t* pattern_count) {
  Song* song = load->song;
  S3mInfo* info = load->info;
  XmReader* r = &load->reader;
  if (r->image.size() < header_bytes) {
    return s3m_refuse(load, LoadError::damaged, "module header: the image holds %llu bytes, the header needs %llu",
                      static_cast<unsigned long long>(r->image.size()),
                      static_cast<unsigned long long>(header_bytes));
  }
  xm_read_text(r, name_at, s3m_name_bytes, info->name);
  xm_read_text(r, name_at, song_name_bytes, song->name);
  *order_count = xm_read_u16(r, order_count_at);
  *instrument_count = xm_read_u16(r, instrument_count_at);
  *pattern_count = xm_read_u16(r, pattern_count_at);
  info->flags = xm_read_u16(r, flags_at);
  info->tracker_version = xm_read_u16(r, tracker_version_at);
  info->sample_format = xm_read_u16(r, sample_format_at);
  const unsigned kind = info->tracker_version >> tracker_kind_shift;
  info->writer = kind <= static_cast<unsigned>(S3mWriter::openmpt) ? static_cast<S3mWriter>(kind)
                                                                   : S3mWriter::other;
  song->version = info->tracker_version;
  s3m_name_tracker(song, info->tracker_version);
  const uint8_t global = xm_read_u8(r, global_volume_at);
  info->global_volume = global > global_volume_max ? global_volume_max : global;
  song->default_global_volume = info->global_volume;
  song->default_speed = xm_read_u8(r, speed_at);
  song->default_bpm = xm_read_u8(r, tempo_at);
  const uint8_t master = xm_read_u8(r, master_volume_at);
  info->master_volume = master & master_volume_mask;
  info->stereo = (master & stereo_bit) != 0;
  info->fast_slides =
      (info->flags & S3M_FLAG_FAST_SLIDES) != 0 || info->tracker_version == tracker_st300;
  info->amiga_limits = (info->flags & S3M_FLAG_AMIGA_LIMITS) != 0;
  info->pan_table = xm_read_u8(r, pan_table_flag_at) == pan_table_present;

  int highest = -1;
  for (int c = 0; c < s3m_channels; ++c) {
    const uint8_t setting = xm_read_u8(r, channel_settings_at + c);
    info->channel_settings[c] = setting;
    if (setting != s3m_channel_unused) highest = c;
  }
  // A song of no channel still plays one, silent.
  song->num_channels = static_cast<int16_t>(highest < 0 ? 1 : highest + 1);

  // Every order as stored: the rules pass over "+++" markers and end the song at a "---"
  // one, which a jump may still leap over.
  const uint16_t orders = *order_count;
  // The header through the order table is read whole, also by the tolerant reading: a
  // shorter image has nothing to play.
  const std::span<const uint8_t> table = xm_read_span(r, orders_at, orders);
  if (r->overrun) {
    return s3m_refuse(load, LoadError::damaged, "order table: needs bytes %llu..%llu, but the image ends at %llu",
                      static_cast<unsigned long long>(orders_at),
                      static_cast<unsigned long long>(orders_at + orders - 1),
                      static_cast<unsigned long long>(r->image.size()));
  }
  int32_t length = 0;
  int32_t highest_pattern = -1;
  for (size_t i = 0; i < table.size() && length < song_max_orders; ++i) {
    const uint8_t entry = table[i];
    song->order_table[length++] = entry;
    if (entry != order_skip && entry != order_end && entry > highest_pattern) {
      highest_pattern = entry;
    }
  }
  if (highest_pattern < 0) {
    return s3m_refuse(load, LoadError::damaged, "order table: no pattern to play among its %u orders", orders);
  }
  song->song_length = static_cast<int16_t>(length);
  song->restart_position = 0;
  song->patterns_referenced = highest_pattern + 1;
  song->pattern_slots =
      *pattern_count > song->patterns_referenced ? *pattern_count : song->patterns_referenced;
  // Tempo and speed as the file gives them; 0 keeps the engine's defaults out of a division.
  if (song->default_bpm < 1) song->default_bpm = 125;
  if (song->default_speed < 1) song->default_speed = 6;
  s3m_note_end(load, orders_at + orders);
  return 1;
}

// The pans at play start: the pan table's where it gives one, else left channels 3 and
// the others 12 in stereo, 7 in mono (libopenmpt's reading: a mono song's given pans and
// pan commands still play, where Scream Tracker 3 itself plays every channel centred).
void s3m_parse_pans(S3mLoad* load, uint64_t pan_table_at) {
  S3mInfo* info = load->info;
  XmReader* r = &load->reader;
  for (int c = 0; c < s3m_channels; ++c) {
    const uint8_t kind = info->channel_settings[c] & s3m_channel_kind_mask;
    const uint8_t side = kind < s3m_channel_right_first ? pan_left_default : pan_right_default;
    // A mono song centres the default pans; a pan the table gives still plays.
    uint8_t pan = info->stereo ? static_cast<uint8_t>(side * s3m_pan_unit) : s3m_pan_centre;
    if (info->pan_table) {
      const uint8_t byte = xm_reader_has(r, pan_table_at + c, 1) ? xm_read_u8(r, pan_table_at + c) : 0;
      if (byte & pan_given) pan = static_cast<uint8_t>((byte & pan_nibble) * s3m_pan_unit);
    }
    info->channel_pans[c] = pan;
  }
  if (info->pan_table) s3m_note_end(load, pan_table_at + s3m_channels);
}

// One packed pattern (64 rows) at paragraph `pointer` into its cells; 0 is an empty pattern.
int s3m_parse_pattern(S3mLoad* load, int32_t index, uint16_t pointer) {
  Song* song = load->song;
  XmReader* r = &load->reader;
  const int32_t channels = song->num_channels;
  const uint64_t count = uint64_t{pattern_rows} * static_cast<uint64_t>(channels);
  char what[96];
  std::snprintf(what, sizeof what, "pattern %d", index);
  if (!s3m_reserve(load, count * sizeof(NoteCell), what)) return 0;
  NoteCell* cells = static_cast<NoteCell*>(std::calloc(static_cast<size_t>(count), sizeof(NoteCell)));
  load->patterns[index].rows = pattern_rows;
  load->patterns[index].cells = cells;
  if (cells == nullptr) return s3m_refuse(load, LoadError::out_of_memory, "%s: out of memory", what);
  if (pointer == 0) return 1;

  const uint64_t start = uint64_t{pointer} * paragraph_bytes;
  uint64_t at = start + pattern_length_bytes;
  // 64 rows, each ended by a zero byte; the length word is not trusted.  Past the end of
  // the image every byte reads 0, which ends the rows.
  for (int32_t row = 0; row < pattern_rows; ++row) {
    for (;;) {
      const uint8_t what_byte = xm_read_u8(r, at++);
      if (what_byte == 0) break;
      const int32_t channel = what_byte & cell_channel_mask;
      // Two entries for one channel in a row: each field the later one carries replaces
      // the earlier's.  Entries for channels past the song's are read and dropped.
      NoteCell ignored{};
      NoteCell& cell =
          channel < channels ? cells[static_cast<size_t>(row) * channels + channel] : ignored;
      if (what_byte & cell_has_note) {
        const uint8_t note = xm_read_u8(r, at++);
        cell.instrument = xm_read_u8(r, at++);
        cell.note = 0;
        if (note == file_note_cut) {
          cell.note = s3m_note_cut;
        } else if (note != file_note_empty) {
          const int value = s3m_note(note >> 4, note & 0x0F);
          cell.note = static_cast<uint8_t>(value > s3m_note_last ? s3m_note_last : value);
        }
      }
      if (what_byte & cell_has_volume) {
        const uint8_t volume = xm_read_u8(r, at++);
        cell.volume = volume == 255 ? s3m_volume_none
                                    : s3m_volume_cell(volume > s3m_volume_max ? s3m_volume_max : volume);
      }
      if (what_byte & cell_has_command) {
        const uint8_t command = xm_read_u8(r, at++);
        // The command's letter is the byte with bit 6 set: 1..26 as the format writes them,
        // and 65..90 (the letters' own codes, which some files hold) alike, as libopenmpt
        // reads Scream Tracker 3's files (MUSIC0.S3M's B and C there end and break its
        // parts).  Any other byte is no command.
        const uint8_t letter = command | command_letter_bit;
        cell.effect = letter >= command_letter_a && letter <= command_letter_a + s3m_fx_last - 1
                          ? static_cast<uint8_t>(letter - command_letter_a + 1)
                          : uint8_t{s3m_fx_none};
        cell.param = xm_read_u8(r, at++);
      }
    }
    if (r->overrun) {
      std::snprintf(what, sizeof what, "pattern %d row %d (at offset %llu)", index, row,
                    static_cast<unsigned long long>(start));
      if (!s3m_overrun(load, what)) return 0;
      break;  // the rows after it are empty
    }
  }
  s3m_note_end(load, at);
  return 1;
}

// One channel's plane of `values` values from `raw` (as far as it holds them) into the
// layout the mixer reads (music/sample_layout.h): the sign bit flipped for unsigned data,
// 8-bit values as the high byte, the guard value after the loop end.  Null when out of memory.
int16_t* s3m_plane(const Sample* sample, std::span<const uint8_t> raw, bool wide, bool is_unsigned) {
  const uint32_t values = sample->length;
  const uint64_t frame_bytes = wide ? 2 : 1;
  const uint64_t held_values = raw.size() / frame_bytes;
  const uint32_t held = static_cast<uint32_t>(held_values < values ? held_values : values);
  int16_t* storage =
      static_cast<int16_t*>(std::calloc(static_cast<size_t>(sample_plane_values(values)), sizeof(int16_t)));
  if (storage == nullptr) return nullptr;
  int16_t* data = storage + sample_lead_values;
  const uint16_t flip = is_unsigned ? 0x8000 : 0;
  for (uint32_t i = 0; i < held; ++i) {
    const uint16_t value = wide ? static_cast<uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8)
                                : static_cast<uint16_t>(raw[i] << 8);
    data[i] = static_cast<int16_t>(value ^ flip);
  }
  sample_write_loop_guard(sample, data);
  return data;
}

// A sample's data at `at`: `length` frames of its (left) channel, and for a stereo sample
// as many of its right channel after them.  Past the end of the image (tolerant) the
// missing values are silent.
int s3m_parse_sample_data(S3mLoad* load, Sample* sample, int index, uint64_t at, bool wide,
                          bool stereo, bool is_unsigned) {
  const uint32_t values = sample->length;
  if (values == 0) return 1;
  const uint64_t plane_bytes = uint64_t{values} * (wide ? 2 : 1);
  const uint64_t planes = stereo ? 2 : 1;
  char what[96];
  std::snprintf(what, sizeof what, "instrument %d sample data at offset %llu", index,
                static_cast<unsigned long long>(at));
  const uint64_t size = load->reader.image.size();
  if (!xm_reader_need(&load->reader, at, plane_bytes * planes) && !s3m_overrun(load, what)) return 0;
  s3m_note_end(load, at + plane_bytes * planes);
  if (!s3m_reserve(load, sample_plane_values(values) * sizeof(int16_t) * planes, what)) return 0;
  for (uint64_t plane = 0; plane < planes; ++plane) {
    const uint64_t from = at + plane * plane_bytes;
    const uint64_t held = from >= size ? 0 : (plane_bytes < size - from ? plane_bytes : size - from);
    const std::span<const uint8_t> raw =
        held == 0 ? std::span<const uint8_t>()
                  : load->reader.image.subspan(static_cast<size_t>(from), static_cast<size_t>(held));
    int16_t* data = s3m_plane(sample, raw, wide, is_unsigned);
    if (data == nullptr) return s3m_refuse(load, LoadError::out_of_memory, "instrument %d: out of memory", index);
    if (plane == 0) {
      sample->data = data;
    } else {
      sample->data_second = data;
    }
  }
  return 1;
}

// One 80-byte instrument header at paragraph `pointer`, and a sample's data.
int s3m_parse_instrument(S3mLoad* load, int index, uint16_t pointer) {
  S3mInfo* info = load->info;
  XmReader* r = &load->reader;
  Instrument* instrument = &load->instruments[index - 1];
  for (const Sample*& slot : instrument->samples) slot = &empty_sample;
  S3mInstrument* record = &info->instruments[index - 1];
  if (pointer == 0) return 1;
  const uint64_t at = uint64_t{pointer} * paragraph_bytes;
  const uint8_t kind = xm_read_u8(r, at + instrument_kind_at);
  record->kind = kind <= S3M_INSTRUMENT_ADLIB_LAST ? kind : S3M_INSTRUMENT_EMPTY;
  record->volume = xm_read_u8(r, at + instrument_volume_at);
  if (record->volume > s3m_volume_max) record->volume = s3m_volume_max;
  record->flags = xm_read_u8(r, at + instrument_flags_at);
  record->c2spd = xm_read_u32(r, at + instrument_c2spd_at);
  if (record->c2spd == 0) record->c2spd = c2spd_default;
  for (int i = 0; i < s3m_adlib_registers; ++i) {
    record->adlib[i] = xm_read_u8(r, at + instrument_adlib_at + i);
  }
  xm_read_text(r, at + instrument_name_at, item_name_bytes, instrument->name);
  const uint32_t memseg = static_cast<uint32_t>(xm_read_u8(r, at + instrument_memseg_high_at)) << 16 |
                          xm_read_u16(r, at + instrument_memseg_low_at);
  const uint32_t length = xm_read_u32(r, at + instrument_length_at);
  const uint32_t loop_start = xm_read_u32(r, at + instrument_loop_start_at);
  const uint32_t loop_end = xm_read_u32(r, at + instrument_loop_end_at);
  const uint8_t pack = xm_read_u8(r, at + instrument_pack_at);
  const uint16_t runtime_address = xm_read_u16(r, at + instrument_runtime_address_at);
  if (r->overrun) {
    char what[96];
    std::snprintf(what, sizeof what, "instrument %d header at offset %llu", index,
                  static_cast<unsigned long long>(at));
    if (!s3m_overrun(load, what)) return 0;
  }
  s3m_note_end(load, at + instrument_bytes);
  if (record->kind != S3M_INSTRUMENT_SAMPLE) return 1;
  if (info->writer == S3mWriter::scream_tracker && runtime_address > sb_runtime_address_max) {
    info->gus_driver = true;
  }

  Sample* sample = static_cast<Sample*>(std::calloc(1, sizeof(Sample)));
  if (sample == nullptr) return s3m_refuse(load, LoadError::out_of_memory, "instrument %d: out of memory", index);
  instrument->samples[0] = sample;
  instrument->num_samples = 1;
  std::memcpy(sample->name, instrument->name, sizeof sample->name);
  sample->default_volume = record->volume;
  sample->default_pan = 128;
  sample->bits = sample_bits;
  // A packed sample (the format's never-used ADPCM) stays silent.
  sample->length = pack == pack_unpacked ? length : 0;
  sample->loop_mode = LOOP_NONE;
  sample->loop_start = 0;
  sample->loop_length = sample->length;
  // A loop plays when its flag is set and it ends after it starts; its end is cut back to
  // the sample's.
  const uint32_t end = loop_end < sample->length ? loop_end : sample->length;
  if ((record->flags & sample_flag_loop) != 0 && end > loop_start) {
    sample->loop_mode = LOOP_FORWARD;
    sample->loop_start = loop_start;
    sample->loop_length = end - loop_start;
  }
  // The data is read after the patterns, front to back as the file usually lies.
  load->sample_at[index - 1] = uint64_t{memseg} * paragraph_bytes;
  return 1;
}

// Instrument `index`'s sample data, where its header put it.
int s3m_parse_instrument_data(S3mLoad* load, int index) {
  const S3mInstrument* record = &load->info->instruments[index - 1];
  Sample* sample = const_cast<Sample*>(load->instruments[index - 1].samples[0]);
  if (record->kind != S3M_INSTRUMENT_SAMPLE || sample == &empty_sample) return 1;
  const bool wide = (record->flags & sample_flag_16bit) != 0;
  const bool stereo = (record->flags & sample_flag_stereo) != 0;
  const bool is_unsigned = load->info->sample_format != signed_samples;
  return s3m_parse_sample_data(load, sample, index, load->sample_at[index - 1], wide, stereo,
                               is_unsigned);
}

int s3m_parse(S3mLoad* load) {
  Song* song = load->song;
  XmReader* r = &load->reader;
  uint16_t order_count = 0;
  uint16_t instrument_count = 0;
  uint16_t pattern_count = 0;
  if (!s3m_parse_header(load, &order_count, &instrument_count, &pattern_count)) return 0;

  const uint64_t instrument_pointers_at = orders_at + order_count;
  const uint64_t pattern_pointers_at = instrument_pointers_at + 2 * uint64_t{instrument_count};
  const uint64_t pan_table_at = pattern_pointers_at + 2 * uint64_t{pattern_count};
  s3m_parse_pans(load, pan_table_at);

  // Instruments past the 255th no cell can name: not read.
  const int instruments = instrument_count > s3m_instruments_max ? s3m_instruments_max
                                                                 : instrument_count;
  load->info->num_instruments = instruments;
  song->num_instruments = static_cast<int16_t>(instruments);
  if (instruments > 0) {
    load->instruments = static_cast<Instrument*>(std::calloc(instruments, sizeof(Instrument)));
    song->instruments = load->instruments;
    if (load->instruments == nullptr) return s3m_refuse(load, LoadError::out_of_memory, "instrument table: out of memory");
  }
  for (int i = 0; i < instruments; ++i) {
    const uint16_t pointer = xm_read_u16(r, instrument_pointers_at + 2 * uint64_t(i));
    if (r->overrun) {
      char what[64];
      std::snprintf(what, sizeof what, "instrument %d parapointer", i + 1);
      if (!s3m_overrun(load, what)) return 0;
    }
    if (!s3m_parse_instrument(load, i + 1, pointer)) return 0;
  }

  load->patterns = static_cast<Pattern*>(std::calloc(song->pattern_slots, sizeof(Pattern)));
  song->patterns = load->patterns;
  if (load->patterns == nullptr) return s3m_refuse(load, LoadError::out_of_memory, "pattern table: out of memory");
  for (int32_t p = 0; p < song->pattern_slots; ++p) {
    // Patterns the orders name past the file's count are empty.
    uint16_t pointer = 0;
    if (p < pattern_count) {
      pointer = xm_read_u16(r, pattern_pointers_at + 2 * uint64_t(p));
      if (r->overrun) {
        char what[64];
        std::snprintf(what, sizeof what, "pattern %d parapointer", p);
        if (!s3m_overrun(load, what)) return 0;
      }
    }
    if (!s3m_parse_pattern(load, p, pointer)) return 0;
  }
  for (int i = 0; i < instruments; ++i) {
    if (!s3m_parse_instrument_data(load, i + 1)) return 0;
  }
  s3m_note_end(load, pan_table_at);
  song->module_bytes = load->module_end;
  return 1;
}

}  // namespace

bool s3m_probe(const uint8_t* image, size_t length) {
  constexpr size_t mark_at = 0x2C;
  constexpr char mark[] = "SCRM";
  constexpr size_t mark_bytes = sizeof(mark) - 1;
  return image != nullptr && length >= mark_at + mark_bytes &&
         std::memcmp(image + mark_at, mark, mark_bytes) == 0;
}

Song* s3m_load(const uint8_t* image, size_t length, SongLoad mode, char* reason,
               size_t reason_bytes, LoadError* error) {
  if (reason != nullptr && reason_bytes != 0) reason[0] = '\0';
  if (error != nullptr) *error = LoadError::none;
  Song* song = static_cast<Song*>(std::calloc(1, sizeof(Song)));
  S3mInfo* info = static_cast<S3mInfo*>(std::calloc(1, sizeof(S3mInfo)));
  if (song == nullptr || info == nullptr) {
    std::free(song);
    std::free(info);
    if (reason != nullptr && reason_bytes != 0) std::snprintf(reason, reason_bytes, "song record: out of memory");
    if (error != nullptr) *error = LoadError::out_of_memory;
    return nullptr;
  }
  song->s3m = info;
  song->format = s3m_format_name;
  S3mLoad load{};
  load.song = song;
  load.info = info;
  load.reader = xm_reader_make(std::span<const uint8_t>(image, image == nullptr ? 0 : length));
  load.tolerant = mode == SongLoad::tolerant;
  load.reason = reason;
  load.reason_bytes = reason_bytes;
  load.error = error;
  if (!s3m_parse(&load)) {
    song_free(song);
    return nullptr;
  }
  return song;
}
