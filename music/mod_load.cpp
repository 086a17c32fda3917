// The MOD loader: the tag at offset 1080 or the 15-sample Soundtracker layout's checks, then
// one pass over the image (header, sample headers, order table, patterns of 64 rows of
// four-byte cells, 8-bit sample bodies) into a Song and its ModInfo, refusing a file the
// end cuts off or (tolerant) reading on past it.  A load touches nothing but its song and
// its caller's reason buffer, so any number of threads may load at once.
//
// Every read goes through XmReader, whose values past the end read as zero; the format is
// big-endian, so its 16-bit fields are assembled here from two bytes.  The song model takes
// each sample slot as an instrument of one sample, each cell's period as the note it
// names (music/amiga_periods.h), its sample number, effect digit and parameter.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "music/amiga_periods.h"
#include "music/mod_effects.h"
#include "music/mod_info.h"
#include "music/sample_layout.h"
#include "music/song.h"
#include "music/xm_reader.h"

namespace {

// The 31-sample layout (header 1084 bytes) and the 15-sample one (600 bytes):
//
//   offset  size  content                            use
//        0    20  title                              name
//       20  30 n  sample headers, n = 31 (or 15)     instruments of one sample each
//      950     1  song length (470 for 15 samples)   song_length, 1..128
//      951     1  restart byte (471: tempo byte)     ModInfo::restart_byte
//      952   128  order table (472)                  order_table
//     1080     4  tag (absent for 15 samples)        ModInfo::tag, channels, dialect
//     1084        patterns (600), then the sample bodies in slot order (Digital
//                 Tracker's four bytes first: its patterns start at 1088)
constexpr uint64_t title_at = 0;
constexpr uint64_t sample_headers_at = 20;
constexpr uint64_t sample_header_bytes = 30;
constexpr int order_entries = 128;
constexpr uint64_t tag_at = 1080;
constexpr uint64_t tagged_header_bytes = 1084;
constexpr uint64_t soundtracker_header_bytes = 600;
// From the end of the sample headers: song length, restart byte, orders.
constexpr uint64_t song_length_after_samples = 0;
constexpr uint64_t restart_after_samples = 1;
constexpr uint64_t orders_after_samples = 2;

// Sample header, 30 bytes:
//
//   offset  size  content                                    use
//        0    22  name                                       name
//       22     2  length in words                            length (values = 2 x words)
//       24     1  finetune: low nibble, signed eighths       finetune x 16 (1/128 semitone)
//       25     1  volume 0..64                               default_volume (above: 64)
//       26     2  loop start in words (bytes: 15 samples)    loop_start
//       28     2  loop length in words, 0 or 1: no loop      loop_length
constexpr uint64_t sample_length_at = 22;
constexpr uint64_t sample_finetune_at = 24;
constexpr uint64_t sample_volume_at = 25;
constexpr uint64_t sample_loop_start_at = 26;
constexpr uint64_t sample_loop_length_at = 28;
constexpr uint32_t values_per_word = 2;
constexpr uint16_t loop_words_least = 2;  // a loop of 0 or 1 word is ProTracker's "no loop"
constexpr uint8_t volume_most = 64;
constexpr uint8_t finetune_mask = 0x0F;
constexpr int finetune_sign = 0x08;
constexpr int finetune_units = 16;  // one eighth of a semitone in 1/128 semitones
constexpr uint8_t centre_pan = 128;
constexpr uint8_t restart_protracker = 0x7F;  // the byte ProTracker writes after the length
constexpr int sample_value_shift = 8;         // 8-bit values as the high byte of 16-bit ones

// Cells: four bytes, ssss pppp / pppp pppp / ssss eeee / parameter.
constexpr uint64_t cell_bytes = 4;
constexpr uint8_t nibble = 0x0F;
constexpr uint8_t high_nibble = 0xF0;
constexpr int period_high_shift = 8;
constexpr int sample_low_shift = 4;

constexpr int channels_most = song_max_channels;
constexpr int speed_default = 6;
constexpr int bpm_default = 125;
constexpr uint8_t global_volume_full = 64;

// The 15-sample layout's checks (the format notes, 1.3): limits of a plausible file.
constexpr uint16_t soundtracker_sample_words_most = 32768;
constexpr uint8_t soundtracker_order_most = 127;
constexpr uint32_t soundtracker_period_least = 100;
constexpr uint32_t soundtracker_period_most = 1000;
constexpr uint64_t soundtracker_tail_most = 4096;  // bytes a file may hold past its samples

// Fixed tags of the 31-sample layout.
struct KnownTag {
  char tag[mod_tag_bytes + 1];
  uint8_t channels;
  uint8_t dialect;
  uint8_t paired;
  const char* tracker;
};
constexpr KnownTag known_tags[] = {
    {"M.K.", 4, mod_dialect_protracker, 0, "ProTracker"},
    {"M!K!", 4, mod_dialect_protracker, 0, "ProTracker"},
    {"M&K!", 4, mod_dialect_protracker, 0, "His Master's Noise"},
    {"FEST", 4, mod_dialect_protracker, 0, "His Master's Noise"},
    {"N.T.", 4, mod_dialect_protracker, 0, "NoiseTracker"},
    {"NSMS", 4, mod_dialect_protracker, 0, "ProTracker"},
    {"LARD", 4, mod_dialect_protracker, 0, "ProTracker"},
    {"FLT4", 4, mod_dialect_protracker, 0, "StarTrekker"},
    {"EXO4", 4, mod_dialect_protracker, 0, "StarTrekker"},
    {"FLT8", 8, mod_dialect_pc, 1, "StarTrekker"},
    {"EXO8", 8, mod_dialect_pc, 0, "StarTrekker"},
    {"CD61", 6, mod_dialect_pc, 0, "Octalyser"},
    {"CD81", 8, mod_dialect_pc, 0, "Octalyser"},
    {"OCTA", 8, mod_dialect_pc, 0, "an 8-channel tracker"},
    {"OKTA", 8, mod_dialect_pc, 0, "an 8-channel tracker"},
};

// A tag's reading: its channels, dialect, pattern pairing and writer, and the bytes its
// writer puts between the tag and the patterns.  channels 0: no tag.
struct TagReading {
  int channels;
  uint8_t dialect;
  uint8_t paired;
  const char* tracker;
  uint64_t after_tag = 0;
};

// Digital Tracker writes four bytes after its tag (00 40 00 00 in every file of it we have
// seen: 64 rows a pattern, then zero), before the patterns: the file sizes show them, and
// the cells read from 1084 fall a channel late.
constexpr uint64_t digital_tracker_after_tag = 4;

bool is_digit(uint8_t c) {
  return c >= '0' && c <= '9';
}

TagReading mod_read_tag(const uint8_t* tag) {
  for (const KnownTag& known : known_tags) {
    if (std::memcmp(tag, known.tag, mod_tag_bytes) == 0) {
      return {known.channels, known.dialect, known.paired, known.tracker};
    }
  }
  constexpr int tens = 10;
  // xCHN: one digit, FastTracker (even counts) or TakeTracker (odd).
  if (is_digit(tag[0]) && tag[0] != '0' && std::memcmp(tag + 1, "CHN", 3) == 0) {
    const int channels = tag[0] - '0';
    return {channels, mod_dialect_pc, 0, channels % 2 == 0 ? "FastTracker" : "TakeTracker"};
  }
  // nnCH (FastTracker 2 and later PC trackers) and nnCN (TakeTracker): two digits.
  if (is_digit(tag[0]) && is_digit(tag[1]) && tag[2] == 'C' && (tag[3] == 'H' || tag[3] == 'N')) {
    const int channels = (tag[0] - '0') * tens + (tag[1] - '0');
    if (channels > 0) {
      return {channels, mod_dialect_pc, 0, tag[3] == 'H' ? "FastTracker 2" : "TakeTracker"};
    }
  }
  // TDZx: TakeTracker's files of 1 to 9 channels.
  if (std::memcmp(tag, "TDZ", 3) == 0 && is_digit(tag[3]) && tag[3] != '0') {
    return {tag[3] - '0', mod_dialect_pc, 0, "TakeTracker"};
  }
  // FA04, FA06, FA08: Digital Tracker.
  if (std::memcmp(tag, "FA0", 3) == 0 && (tag[3] == '4' || tag[3] == '6' || tag[3] == '8')) {
    return {tag[3] - '0', mod_dialect_pc, 0, "Digital Tracker", digital_tracker_after_tag};
  }
  return {0, 0, 0, nullptr};
}

uint16_t mod_read_u16be(XmReader* reader, uint64_t offset) {
  if (!xm_reader_need(reader, offset, 2)) return 0;
  const size_t at = static_cast<size_t>(offset);
  return static_cast<uint16_t>(reader->image[at] << 8 | reader->image[at + 1]);
}

// Where a layout's fields lie and what its tag says.
struct ModLayout {
  int samples;            // 31 or 15
  uint64_t header_bytes;  // the patterns start here
  int channels;
  uint8_t dialect;
  uint8_t paired;
  const char* tracker;
};

uint64_t layout_song_length_at(const ModLayout& layout) {
  return sample_headers_at + sample_header_bytes * static_cast<uint64_t>(layout.samples) +
         song_length_after_samples;
}
uint64_t layout_orders_at(const ModLayout& layout) {
  return sample_headers_at + sample_header_bytes * static_cast<uint64_t>(layout.samples) +
         orders_after_samples;
}
uint64_t sample_header_at(int slot) {
  return sample_headers_at + sample_header_bytes * static_cast<uint64_t>(slot);
}

// The patterns the file holds by ProTracker's count (FLT8's in pairs): one past the highest of
// all 128 order entries, or one past the highest played one where the larger count would put the
// patterns past the end of the image, or only the smaller leaves room for the sample
// bodies (tools left garbage in the entries past the song's length).
int mod_stored_patterns(XmReader* reader, const ModLayout& layout, int song_length,
                        uint64_t sample_bytes) {
  const uint64_t orders_at = layout_orders_at(layout);
  int highest_all = 0;
  int highest_played = 0;
  for (int i = 0; i < order_entries; ++i) {
    int entry = xm_read_u8(reader, orders_at + static_cast<uint64_t>(i));
    if (layout.paired) entry /= 2;
    if (entry > highest_all) highest_all = entry;
    if (i < song_length && entry > highest_played) highest_played = entry;
  }
  const uint64_t pattern_bytes =
      uint64_t{mod_rows} * static_cast<uint64_t>(layout.channels) * cell_bytes;
  const uint64_t size = reader->image.size();
  const uint64_t all_end = layout.header_bytes + pattern_bytes * (highest_all + 1);
  const uint64_t played_end = layout.header_bytes + pattern_bytes * (highest_played + 1);
  if (highest_all != highest_played &&
      (all_end > size || (all_end + sample_bytes > size && played_end + sample_bytes <= size))) {
    return highest_played + 1;
  }
  return highest_all + 1;
}

struct ModLoad {
  Song* song;
  ModInfo* info;
  XmReader reader;
  bool tolerant;
  int damaged;  // structures the end of the image cut off (tolerant)
  Pattern* patterns;
  Instrument* instruments;
  char* reason;
  size_t reason_bytes;
  LoadError* error;  // the caller's record of the refusal's kind, or null
};

[[gnu::format(printf, 3, 4)]] int mod_refuse(const ModLoad* load, LoadError kind,
                                             const char* format, ...) {
  if (load->error != nullptr) *load->error = kind;
  if (load->reason == nullptr || load->reason_bytes == 0) return 0;
  va_list args;
  va_start(args, format);
  std::vsnprintf(load->reason, load->reason_bytes, format, args);
  va_end(args);
  return 0;
}

// A structure the end of the image cuts off: the player's reading refuses the file (0); the
// tolerant one counts the damage in the song's warnings and reads on (1).
int mod_cut_off(ModLoad* load, const char* what, uint64_t needed_end) {
  const unsigned long long size = load->reader.image.size();
  if (!load->tolerant) {
    return mod_refuse(load, LoadError::damaged, "%s: needs bytes up to %llu, but the image ends at %llu", what,
                      static_cast<unsigned long long>(needed_end), size);
  }
  Song* song = load->song;
  ++load->damaged;
  constexpr const char* tail = "; what is missing reads as zeros";
  if (load->damaged == 1) {
    std::snprintf(song->warnings, sizeof song->warnings,
                  "damaged: %s: the file ends at byte %llu%s", what, size, tail);
  } else if (char* end = std::strstr(song->warnings, "; "); end != nullptr) {
    std::snprintf(end, sizeof song->warnings - static_cast<size_t>(end - song->warnings),
                  "; %d more cut off%s", load->damaged - 1, tail);
  }
  load->reader.overrun = false;
  return 1;
}

void* mod_calloc(uint64_t count, uint64_t size) {
  // Every count here is bounded by the format's 8- and 16-bit fields.
  return std::calloc(static_cast<size_t>(count), static_cast<size_t>(size));
}

// The sample headers into instruments of one sample each (the data comes later).
int mod_read_sample_headers(ModLoad* load, const ModLayout& layout) {
  Song* song = load->song;
  XmReader* r = &load->reader;
  song->num_instruments = static_cast<int16_t>(layout.samples);
  load->instruments = static_cast<Instrument*>(
      mod_calloc(static_cast<uint64_t>(layout.samples), sizeof(Instrument)));
  song->instruments = load->instruments;
  if (load->instruments == nullptr) return mod_refuse(load, LoadError::out_of_memory, "sample table: out of memory");
  const bool soundtracker = layout.samples == mod_samples_soundtracker;
  for (int slot = 0; slot < layout.samples; ++slot) {
    Instrument* instrument = &load->instruments[slot];
    Sample* sample = static_cast<Sample*>(mod_calloc(1, sizeof(Sample)));
    if (sample == nullptr) return mod_refuse(load, LoadError::out_of_memory, "sample %d: out of memory", slot + 1);
    instrument->samples[0] = sample;
    instrument->num_samples = 1;
    for (int other = 1; other < instrument_max_samples; ++other) {
      instrument->samples[other] = &empty_sample;
    }
    const uint64_t at = sample_header_at(slot);
    xm_read_text(r, at, item_name_bytes, sample->name);
    std::memcpy(instrument->name, sample->name, sizeof instrument->name);
    const uint32_t words = mod_read_u16be(r, at + sample_length_at);
    const uint8_t fine = xm_read_u8(r, at + sample_finetune_at) & finetune_mask;
    const uint8_t volume = xm_read_u8(r, at + sample_volume_at);
    const uint32_t loop_start = mod_read_u16be(r, at + sample_loop_start_at);
    const uint32_t loop_words = mod_read_u16be(r, at + sample_loop_length_at);
    sample->bits = 16;
    sample->default_pan = centre_pan;
    sample->default_volume = volume > volume_most ? volume_most : volume;
    // The Soundtrackers have no finetune: that byte is no finetune there.
    const int finetune =
        soundtracker ? 0 : (fine & finetune_sign ? fine - 2 * finetune_sign : fine);
    sample->finetune = static_cast<int8_t>(finetune * finetune_units);
    sample->length = words * values_per_word;
    sample->loop_mode = LOOP_NONE;
    sample->loop_start = 0;
    sample->loop_length = sample->length;
    if (loop_words >= loop_words_least) {
      // In words, but in bytes in a 15-sample file.
      const uint64_t start = soundtracker ? loop_start : uint64_t{loop_start} * values_per_word;
      uint64_t length = uint64_t{loop_words} * values_per_word;
      // A loop from at or past the end is no loop; one past the end ends there.
      if (start < sample->length) {
        if (start + length > sample->length) length = sample->length - start;
        if (length >= loop_words_least) {
          sample->loop_mode = LOOP_FORWARD;
          sample->loop_start = static_cast<uint32_t>(start);
          sample->loop_length = static_cast<uint32_t>(length);
        }
      }
    }
  }
  return 1;
}

// One cell's four bytes into the song model's cell.
NoteCell mod_cell(const uint8_t* bytes, int sample_slots) {
  const uint32_t period = static_cast<uint32_t>(bytes[0] & nibble) << period_high_shift | bytes[1];
  int sample = (bytes[0] & high_nibble) | bytes[2] >> sample_low_shift;
  if (sample > sample_slots) sample = 0;  // no such slot: no sample number
  return NoteCell{amiga_period_note(period), static_cast<uint8_t>(sample), 0,
                  static_cast<uint8_t>(bytes[2] & nibble), bytes[3]};
}

// The song's `slots` patterns of 64 rows from the stored ones; FLT8's pairs of four-channel
// halves joined into one eight-channel pattern.
int mod_read_patterns(ModLoad* load, const ModLayout& layout, int slots, uint64_t* position) {
  Song* song = load->song;
  XmReader* r = &load->reader;
  const int channels = layout.channels;
  const int stored_channels = layout.paired ? channels / 2 : channels;
  const int stored = layout.paired ? 2 * slots : slots;
  const uint64_t stored_bytes =
      uint64_t{mod_rows} * static_cast<uint64_t>(stored_channels) * cell_bytes;
  song->pattern_slots = slots;
  load->patterns = static_cast<Pattern*>(mod_calloc(static_cast<uint64_t>(slots), sizeof(Pattern)));
  song->patterns = load->patterns;
  if (load->patterns == nullptr) return mod_refuse(load, LoadError::out_of_memory, "pattern table: out of memory");
  for (int p = 0; p < slots; ++p) {
    NoteCell* cells = static_cast<NoteCell*>(
        mod_calloc(uint64_t{mod_rows} * static_cast<uint64_t>(channels), sizeof(NoteCell)));
    load->patterns[p].cells = cells;
    load->patterns[p].rows = mod_rows;
    if (cells == nullptr) return mod_refuse(load, LoadError::out_of_memory, "pattern %d: out of memory", p);
  }
  for (int s = 0; s < stored; ++s) {
    const uint64_t at = *position + stored_bytes * static_cast<uint64_t>(s);
    const uint64_t size = r->image.size();
    if (at + stored_bytes > size) {
      char what[64];
      std::snprintf(what, sizeof what, "pattern %d at offset %llu", s,
                    static_cast<unsigned long long>(at));
      if (!mod_cut_off(load, what, at + stored_bytes)) return 0;
    }
    const int target = layout.paired ? s / 2 : s;
    const int first_channel = layout.paired ? (s % 2) * stored_channels : 0;
    NoteCell* cells = const_cast<NoteCell*>(load->patterns[target].cells);
    for (int row = 0; row < mod_rows; ++row) {
      for (int c = 0; c < stored_channels; ++c) {
        const uint64_t cell_at =
            at +
            (static_cast<uint64_t>(row) * stored_channels + static_cast<uint64_t>(c)) * cell_bytes;
        if (cell_at + cell_bytes > size) continue;  // past the end: the empty cell it is
        const std::span<const uint8_t> bytes = xm_read_span(r, cell_at, cell_bytes);
        cells[row * channels + first_channel + c] = mod_cell(bytes.data(), layout.samples);
      }
    }
  }
  *position += stored_bytes * static_cast<uint64_t>(stored);
  return 1;
}

// The sample bodies in slot order: 8-bit signed values widened to 16 bits, laid out for the
// mixer (music/sample_layout.h: zero values before the first, guard room after the last,
// the loop's guard value at its end).  In a 15-sample file only the looped part
// of a looped sample is kept: all the Soundtrackers play that part alone.
int mod_read_sample_data(ModLoad* load, const ModLayout& layout, uint64_t* position) {
  XmReader* r = &load->reader;
  const bool soundtracker = layout.samples == mod_samples_soundtracker;
  for (int slot = 0; slot < layout.samples; ++slot) {
    Sample* sample = const_cast<Sample*>(load->instruments[slot].samples[0]);
    const uint64_t bytes = sample->length;
    const uint64_t at = *position;
    *position += bytes;
    if (bytes == 0) continue;
    const uint64_t size = r->image.size();
    const uint64_t held = at >= size ? 0 : (bytes < size - at ? bytes : size - at);
    if (held < bytes) {
      char what[64];
      std::snprintf(what, sizeof what, "sample %d data at offset %llu", slot + 1,
                    static_cast<unsigned long long>(at));
      if (!mod_cut_off(load, what, at + bytes)) return 0;
    }
    uint64_t first = 0;
    if (soundtracker && sample->loop_mode == LOOP_FORWARD) {
      first = sample->loop_start;
      sample->length = sample->loop_length;
      sample->loop_start = 0;
    }
    const uint64_t stored = sample_plane_values(sample->length);
    int16_t* storage = static_cast<int16_t*>(mod_calloc(stored, sizeof(int16_t)));
    if (storage == nullptr) return mod_refuse(load, LoadError::out_of_memory, "sample %d: out of memory", slot + 1);
    int16_t* data = storage + sample_lead_values;
    sample->data = data;
    const std::span<const uint8_t> body =
        held == 0 ? std::span<const uint8_t>() : r->image.subspan(static_cast<size_t>(at), held);
    for (uint64_t i = 0; i < sample->length && first + i < held; ++i) {
      data[i] =
          static_cast<int16_t>(static_cast<int8_t>(body[first + i]) * (1 << sample_value_shift));
    }
    sample_write_loop_guard(sample, data);
  }
  return 1;
}

// Reads the header fields every layout shares; the song's channels, speed, tempo, orders.
int mod_read_header(ModLoad* load, const ModLayout& layout, int* song_length) {
  Song* song = load->song;
  ModInfo* info = load->info;
  XmReader* r = &load->reader;
  if (r->image.size() < layout.header_bytes) {
    return mod_refuse(load, LoadError::damaged, "module header: the image holds %llu bytes, the header needs %llu",
                      static_cast<unsigned long long>(r->image.size()),
                      static_cast<unsigned long long>(layout.header_bytes));
  }
  if (layout.channels < 1 || layout.channels > channels_most) {
    return mod_refuse(load, LoadError::unsupported, "tag \"%s\": %d channels; this player plays 1 to %d", info->tag,
                      layout.channels, channels_most);
  }
  xm_read_text(r, title_at, song_name_bytes, song->name);
  std::snprintf(song->tracker, sizeof song->tracker, "%s", layout.tracker);
  const int length = xm_read_u8(r, layout_song_length_at(layout));
  info->restart_byte = xm_read_u8(r, layout_song_length_at(layout) + restart_after_samples);
  if (length < 1) return mod_refuse(load, LoadError::damaged, "module header: song length 0; a MOD plays 1 to 128");
  // The order table holds 128 entries; a longer song length plays them all.
  *song_length = length > order_entries ? order_entries : length;
  song->song_length = static_cast<int16_t>(*song_length);
  song->num_channels = static_cast<int16_t>(layout.channels);
  song->default_speed = speed_default;
  song->default_bpm = bpm_default;
  song->default_global_volume = global_volume_full;
  song->flags = 0;  // periods: the Amiga's frequency rule
  const uint64_t orders_at = layout_orders_at(layout);
  int highest = 0;
  for (int i = 0; i < order_entries; ++i) {
    int entry = xm_read_u8(r, orders_at + static_cast<uint64_t>(i));
    if (layout.paired) entry /= 2;
    song->order_table[i] = static_cast<uint8_t>(entry);
    if (i < *song_length && entry > highest) highest = entry;
  }
  song->patterns_referenced = highest + 1;
  // ProTracker always starts the song over at order 0; the PC trackers and NoiseTracker
  // take the restart byte where it names an order of the song.
  song->restart_position = 0;
  if (layout.dialect == mod_dialect_pc && info->restart_byte < *song_length) {
    song->restart_position = info->restart_byte;
  }
  return 1;
}

// The layout the image has: its tag's, else the 15-sample one (the probe decided which).
bool mod_layout_of(const uint8_t* image, size_t length, ModLayout* layout, ModInfo* info) {
  if (length >= tagged_header_bytes) {
    const TagReading tag = mod_read_tag(image + tag_at);
    if (tag.channels != 0) {
      *layout = {mod_samples_max, tagged_header_bytes + tag.after_tag, tag.channels,
                 tag.dialect,     tag.paired,                        tag.tracker};
      std::memcpy(info->tag, image + tag_at, mod_tag_bytes);
      info->tag[mod_tag_bytes] = '\0';
      return true;
    }
  }
  if (!mod_probe_soundtracker(image, length)) return false;
  *layout = {mod_samples_soundtracker,
             soundtracker_header_bytes,
             4,
             mod_dialect_soundtracker,
             0,
             "Soundtracker"};
  info->tag[0] = '\0';
  return true;
}

uint64_t mod_sample_bytes(XmReader* reader, int samples) {
  uint64_t bytes = 0;
  for (int slot = 0; slot < samples; ++slot) {
    bytes += uint64_t{mod_read_u16be(reader, sample_header_at(slot) + sample_length_at)} *
             values_per_word;
  }
  return bytes;
}

// What the file's 8xx pans say of themselves: they run to 0x80 where none lies above it
// but 0xA4 ("surround") and one lies below it (a file of 0x80s alone, or of 0xA4s alone,
// pans by the byte: the reference reading plays them so); and whether every one is 800.
struct ModPans {
  bool to_0x80;
  bool all_zero;
};
ModPans mod_pans(const Song* song) {
  bool above = false;
  bool below = false;
  bool nonzero = false;
  bool any = false;
  for (int p = 0; p < song->pattern_slots; ++p) {
    const NoteCell* cells = song->patterns[p].cells;
    const int count = song->patterns[p].rows * song->num_channels;
    for (int i = 0; i < count; ++i) {
      if (cells[i].effect != mod_fx_set_pan) continue;
      const uint8_t param = cells[i].param;
      any = true;
      nonzero |= param != 0;
      if (param > mod_pan_7bit_right && param != mod_pan_surround) above = true;
      if (param < mod_pan_7bit_right) below = true;
    }
  }
  return {!above && below, any && !nonzero};
}

// Whether a played pattern holds a note outside ProTracker's three octaves.
bool mod_notes_beyond_amiga(const Song* song) {
  for (int order = 0; order < song->song_length; ++order) {
    const Pattern& pattern = song->patterns[song->order_table[order]];
    const int count = pattern.rows * song->num_channels;
    for (int i = 0; i < count; ++i) {
      const uint8_t note = pattern.cells[i].note;
      if (note != 0 && (note < amiga_first_note || note >= amiga_first_note + amiga_notes)) {
        return true;
      }
    }
  }
  return false;
}

int mod_parse(ModLoad* load, const uint8_t* image, size_t length) {
  Song* song = load->song;
  ModLayout layout{};
  if (!mod_layout_of(image, length, &layout, load->info)) {
    return mod_refuse(load, LoadError::not_module, "not a MOD: no tag at offset 1080, and not a 15-sample module");
  }
  load->info->dialect = layout.dialect;
  load->info->sample_slots = static_cast<uint8_t>(layout.samples);
  load->info->paired_patterns = layout.paired;
  int song_length = 0;
  if (!mod_read_header(load, layout, &song_length)) return 0;
  if (!mod_read_sample_headers(load, layout)) return 0;
  const uint64_t sample_bytes = mod_sample_bytes(&load->reader, layout.samples);
  const int patterns = mod_stored_patterns(&load->reader, layout, song_length, sample_bytes);
  uint64_t position = layout.header_bytes;
  if (!mod_read_patterns(load, layout, patterns, &position)) return 0;
  if (!mod_read_sample_data(load, layout, &position)) return 0;
  song->module_bytes = position;
  const ModPans pans = mod_pans(song);
  load->info->pan_to_0x80 = pans.to_0x80 ? 1 : 0;
  load->info->pans_all_zero = pans.all_zero ? 1 : 0;
  if (layout.dialect == mod_dialect_protracker && load->info->restart_byte == restart_protracker &&
      mod_notes_beyond_amiga(song)) {
    // ProTracker's restart byte with notes beyond its octaves: Scream Tracker 3 saved it.
    load->info->dialect = mod_dialect_pc;
    std::snprintf(song->tracker, sizeof song->tracker, "%s", "Scream Tracker 3");
  }
  return 1;
}

}  // namespace

bool mod_probe_tagged(const uint8_t* image, size_t length) {
  return image != nullptr && length >= tag_at + mod_tag_bytes &&
         mod_read_tag(image + tag_at).channels != 0;
}

bool mod_probe_soundtracker(const uint8_t* image, size_t length) {
  if (image == nullptr) return false;
  XmReader reader = xm_reader_make(std::span<const uint8_t>(image, length));
  XmReader* r = &reader;
  const ModLayout layout{mod_samples_soundtracker, soundtracker_header_bytes, 4, 0, 0, nullptr};
  constexpr uint64_t pattern_bytes = uint64_t{mod_rows} * 4 * cell_bytes;
  if (length < soundtracker_header_bytes + pattern_bytes) return false;
  const int song_length = xm_read_u8(r, layout_song_length_at(layout));
  if (song_length < 1 || song_length > order_entries) return false;
  int highest_all = 0;
  int highest_played = 0;
  for (int i = 0; i < order_entries; ++i) {
    const int entry = xm_read_u8(r, layout_orders_at(layout) + static_cast<uint64_t>(i));
    if (entry > soundtracker_order_most) return false;
    if (entry > highest_all) highest_all = entry;
    if (i < song_length && entry > highest_played) highest_played = entry;
  }
  uint64_t sample_bytes = 0;
  for (int slot = 0; slot < mod_samples_soundtracker; ++slot) {
    const uint64_t at = sample_header_at(slot);
    const uint16_t words = mod_read_u16be(r, at + sample_length_at);
    if (words > soundtracker_sample_words_most) return false;
    if (xm_read_u8(r, at + sample_volume_at) > volume_most) return false;
    sample_bytes += uint64_t{words} * values_per_word;
  }
  const uint64_t played_end =
      soundtracker_header_bytes + pattern_bytes * static_cast<uint64_t>(highest_played + 1);
  if (played_end > length) return false;
  // Every cell of the played patterns names one of the 15 samples, and no note or a
  // period of the Soundtrackers' range.
  for (int pattern = 0; pattern <= highest_played; ++pattern) {
    const uint64_t at = soundtracker_header_bytes + pattern_bytes * static_cast<uint64_t>(pattern);
    for (uint64_t cell = 0; cell < pattern_bytes; cell += cell_bytes) {
      const uint8_t b0 = xm_read_u8(r, at + cell);
      const uint32_t period =
          static_cast<uint32_t>(b0 & nibble) << period_high_shift | xm_read_u8(r, at + cell + 1);
      if ((b0 & high_nibble) != 0) return false;
      if (period != 0 &&
          (period < soundtracker_period_least || period > soundtracker_period_most)) {
        return false;
      }
    }
  }
  const uint64_t described = soundtracker_header_bytes +
                             pattern_bytes * static_cast<uint64_t>(highest_all + 1) + sample_bytes;
  return length <= described + soundtracker_tail_most;
}

Song* mod_load(const uint8_t* image, size_t length, SongLoad mode, char* reason,
               size_t reason_bytes, LoadError* error) {
  if (reason != nullptr && reason_bytes != 0) reason[0] = '\0';
  if (error != nullptr) *error = LoadError::none;
  if (image == nullptr) length = 0;
  Song* song = static_cast<Song*>(std::calloc(1, sizeof(Song)));
  ModInfo* info = static_cast<ModInfo*>(std::calloc(1, sizeof(ModInfo)));
  if (song == nullptr || info == nullptr) {
    std::free(song);
    std::free(info);
    if (error != nullptr) *error = LoadError::out_of_memory;
    if (reason != nullptr && reason_bytes != 0) {
      std::snprintf(reason, reason_bytes, "song record: out of memory");
    }
    return nullptr;
  }
  song->format = mod_format_name;
  song->mod = info;
  ModLoad load{};
  load.song = song;
  load.info = info;
  load.reader = xm_reader_make(std::span<const uint8_t>(image, length));
  load.tolerant = mode == SongLoad::tolerant;
  load.reason = reason;
  load.reason_bytes = reason_bytes;
  load.error = error;
  if (!mod_parse(&load, image, length)) {
    song_free(song);
    return nullptr;
  }
  return song;
}

const ModInfo* mod_info(const Song* song) {
  return song != nullptr ? song->mod : nullptr;
}
