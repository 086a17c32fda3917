// The Impulse Tracker module loader: the 192-byte header and the tables after it (orders,
// the offsets of instruments, sample headers and patterns, the edit history, the MIDI
// macros, other trackers' chunks), then every structure the offsets name (instruments in
// the old and new layouts, sample headers and their data, plain, delta-coded or compressed,
// packed patterns), the message, into a Song and its ItInfo.  Refuses a damaged image by the
// player's reading, or (tolerant) reads on with what is cut off as zeros.  No state of its
// own; a load touches only its song and its caller's reason buffer, so any thread may load.
//
// Every read goes through XmReader (bounds-checked); the file's offsets may point anywhere,
// in any order, and structures may share bytes.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "music/it_effects.h"
#include "music/it_info.h"
#include "music/sample_layout.h"
#include "music/song.h"
#include "music/xm_reader.h"

namespace {

// ---- Header ----
constexpr uint64_t header_bytes = 0xC0;  // through the channel volumes; the orders follow
// These offsets count from the start of the file, while the smp_, ins_, old_ and env_ offsets
// further down count from the start of the structure they belong to.
constexpr uint64_t name_at = 0x04;
constexpr uint64_t order_count_at = 0x20;
constexpr uint64_t instrument_count_at = 0x22;
constexpr uint64_t sample_count_at = 0x24;
constexpr uint64_t pattern_count_at = 0x26;
constexpr uint64_t created_with_at = 0x28;
constexpr uint64_t compatible_at = 0x2A;
constexpr uint64_t flags_at = 0x2C;
constexpr uint64_t special_at = 0x2E;
constexpr uint64_t global_volume_at = 0x30;
constexpr uint64_t mix_volume_at = 0x31;
constexpr uint64_t speed_at = 0x32;
constexpr uint64_t tempo_at = 0x33;
constexpr uint64_t separation_at = 0x34;
constexpr uint64_t pitch_wheel_at = 0x35;
constexpr uint64_t message_length_at = 0x36;
constexpr uint64_t message_offset_at = 0x38;
constexpr uint64_t reserved_at = 0x3C;
constexpr uint64_t channel_pan_at = 0x40;
constexpr uint64_t channel_volume_at = 0x80;
constexpr uint64_t orders_at = 0xC0;

constexpr int speed_default = 6;
constexpr int tempo_default = 125;
constexpr int tempo_least = 31;  // a tempo below this plays as the default
// Also the ceiling for the mix volume, the separation and an instrument's global volume, which
// share the 0..128 range.
constexpr uint8_t global_volume_max = 128;
constexpr uint8_t channel_volume_max = 64;
// Counts past what cells and keyboards can name are read no further.
constexpr int instruments_max = 255;
constexpr int samples_max = 255;
constexpr int patterns_max = 256;
// A compatible value below this picks the old instrument layout in load_instrument. The test is on
// the header's compatible field, not on created_with, so one file holds instruments of one layout.
constexpr uint16_t compatible_new_instruments = 0x200;
constexpr uint16_t mptm_first = 0x0889;  // Cwt/v of the MPTM format
constexpr uint16_t mptm_last = 0x0FFF;

// ---- After the tables ----
constexpr uint64_t history_entry_bytes = 8;
// 32 x (9 + 16 + 128) = 4896 bytes. load_after_tables copies the block in one piece over ItMacros,
// so this size and the struct's must stay equal.
constexpr uint64_t macro_block_bytes =
    uint64_t{it_macro_bytes} * (it_global_macros + it_parametered_macros + it_fixed_macros);
constexpr uint64_t chunk_header_bytes = 8;  // four-letter tag and a 32-bit size
constexpr int chunks_max = 64;              // chunks walked after the tables

// ---- Samples ----
constexpr uint64_t sample_header_bytes = 0x50;
constexpr uint64_t smp_file_name_at = 0x04;
constexpr uint64_t smp_global_volume_at = 0x11;
constexpr uint64_t smp_flags_at = 0x12;
constexpr uint64_t smp_volume_at = 0x13;
constexpr uint64_t smp_name_at = 0x14;
constexpr uint64_t smp_convert_at = 0x2E;
constexpr uint64_t smp_pan_at = 0x2F;
constexpr uint64_t smp_length_at = 0x30;
constexpr uint64_t smp_loop_start_at = 0x34;
constexpr uint64_t smp_loop_end_at = 0x38;
constexpr uint64_t smp_c5_at = 0x3C;
constexpr uint64_t smp_sustain_start_at = 0x40;
constexpr uint64_t smp_sustain_end_at = 0x44;
constexpr uint64_t smp_data_at = 0x48;
constexpr uint64_t smp_vibrato_at = 0x4C;  // speed, depth, rate, wave
constexpr uint8_t smp_has_data = 0x01;
constexpr uint8_t smp_16bit = 0x02;
constexpr uint8_t smp_stereo = 0x04;
constexpr uint8_t smp_compressed = 0x08;
constexpr uint8_t smp_loop = 0x10;
constexpr uint8_t smp_sustain = 0x20;
constexpr uint8_t smp_loop_pingpong = 0x40;
constexpr uint8_t smp_sustain_pingpong = 0x80;
constexpr uint8_t cvt_signed = 0x01;
constexpr uint8_t cvt_big_endian = 0x02;
// The same bit has two meanings: on plain data it asks decode_plain for a running sum, on
// compressed data it selects the second integration.
constexpr uint8_t cvt_delta = 0x04;  // on a compressed sample: the 2.15 variant
constexpr uint8_t cvt_byte_delta = 0x08;
// Compared with the whole convert byte, not tested as a bit. Since 0xFF has every other convert
// bit set, the comparison has to come before the tests of single bits.
constexpr uint8_t cvt_adpcm = 0xFF;  // on an 8-bit sample: 4-bit deltas from a table
constexpr uint8_t smp_pan_used = 0x80;
constexpr uint8_t pan_value_mask = 0x7F;
constexpr uint8_t sample_volume_max = 64;
constexpr uint32_t c5_speed_max = 9999999;
constexpr uint8_t vibrato_value_max = 64;
constexpr uint8_t vibrato_wave_last = 3;
constexpr uint64_t adpcm_table_bytes = 16;
constexpr int shift_8_to_16 = 8;
// 268435456 bytes. load_reserve charges pattern cells and sample planes against it; the
// instrument, sample and pattern tables and the message are not counted.
constexpr uint64_t song_memory_limit = uint64_t{256} << 20;  // cells and sample data, bytes
// A compressed stream's block of at most this many frames needs its 2-byte count at least.
constexpr uint64_t compressed_block_frames_most = 0x8000;
constexpr uint64_t compressed_block_least_bytes = 2;

// ---- Instruments ----
constexpr uint64_t ins_file_name_at = 0x04;
constexpr uint64_t ins_nna_at = 0x11;
constexpr uint64_t ins_dct_at = 0x12;
constexpr uint64_t ins_dca_at = 0x13;
constexpr uint64_t ins_fadeout_at = 0x14;
constexpr uint64_t ins_pps_at = 0x16;
constexpr uint64_t ins_ppc_at = 0x17;
constexpr uint64_t ins_global_volume_at = 0x18;
constexpr uint64_t ins_pan_at = 0x19;
constexpr uint64_t ins_random_volume_at = 0x1A;
constexpr uint64_t ins_random_pan_at = 0x1B;
constexpr uint64_t ins_name_at = 0x20;
constexpr uint64_t ins_cutoff_at = 0x3A;
constexpr uint64_t ins_resonance_at = 0x3B;
constexpr uint64_t ins_keyboard_at = 0x40;
constexpr uint64_t ins_volume_envelope_at = 0x130;
constexpr uint64_t ins_pan_envelope_at = 0x182;
constexpr uint64_t ins_pitch_envelope_at = 0x1D4;
constexpr uint64_t ins_padding_at = 0x226;
constexpr uint64_t ins_bytes = 0x22A;  // 554 as written
constexpr uint64_t env_nodes_at = 6;
constexpr uint64_t env_node_bytes = 3;
// The opposite sense of smp_pan_used: a set bit 7 turns an instrument's pan off but turns a
// sample's pan on.
constexpr uint8_t ins_pan_unused = 0x80;  // the instrument's pan bit 7: do not use it
constexpr uint8_t ins_filter_used = 0x80;
constexpr uint8_t filter_value_mask = 0x7F;
constexpr uint16_t fadeout_max = 1024;
constexpr int8_t pitch_pan_max = 32;
constexpr uint8_t random_volume_max = 100;
constexpr uint8_t random_pan_max = 64;
constexpr int8_t envelope_value_max = 32;  // pan and pitch nodes lie in -32..32
constexpr uint16_t envelope_tick_max = 9999;
// The old layout.
constexpr uint64_t old_flags_at = 0x11;
constexpr uint64_t old_loop_start_at = 0x12;
constexpr uint64_t old_loop_end_at = 0x13;
constexpr uint64_t old_sustain_start_at = 0x14;
constexpr uint64_t old_sustain_end_at = 0x15;
constexpr uint64_t old_fadeout_at = 0x18;
constexpr uint64_t old_nna_at = 0x1A;
constexpr uint64_t old_dnc_at = 0x1B;
constexpr uint64_t old_nodes_at = 0x1F8;
constexpr uint64_t old_bytes = 0x22A;
// As a tick this value closes the node list, so an old envelope's ticks reach 254 at most.
constexpr uint8_t old_node_end = 0xFF;
constexpr uint8_t old_env_on = 0x01;
constexpr uint8_t old_env_loop = 0x02;
constexpr uint8_t old_env_sustain = 0x04;
constexpr uint16_t old_fadeout_scale = 2;  // a 512 count against the new layout's 1024

// ---- Patterns ----
constexpr uint64_t pattern_header_bytes = 8;
constexpr uint64_t pattern_rows_at = 2;
constexpr int32_t pattern_rows_max = 1024;
constexpr int32_t missing_pattern_rows = 64;
constexpr uint8_t cell_new_mask = 0x80;
constexpr uint8_t cell_channel_mask = 0x3F;
// The low four mask bits say that new bytes follow in the packed data, in this order: note,
// instrument, volume, then effect and parameter. The high four bits take no bytes and repeat what
// the channel last had.
constexpr uint8_t mask_note = 0x01;
constexpr uint8_t mask_instrument = 0x02;
constexpr uint8_t mask_volume = 0x04;
constexpr uint8_t mask_command = 0x08;
constexpr uint8_t mask_last_note = 0x10;
constexpr uint8_t mask_last_instrument = 0x20;
constexpr uint8_t mask_last_volume = 0x40;
constexpr uint8_t mask_last_command = 0x80;

// ---- Message ----
constexpr char message_line_end = '\r';

// A byte range of the image that a structure the loader read covers.
struct Covered {
  uint64_t start;
  // Exclusive. It may lie past the end of the image, because a structure is entered with its
  // stated size; those who use the ranges clip them.
  uint64_t end;
};

// The state of one load, passed to every step. The steps share the reader with its overrun flag,
// the memory budget and the covered ranges, so each step has to leave the overrun flag cleared for
// the next one.
struct ItLoad {
  Song* song;
  LoadError error;  // the refusal's kind (damaged unless another was named)
  ItInfo* info;
  XmReader reader;
  bool tolerant;
  // Structures cut off so far in a tolerant load; load_cut words the warning by this count.
  int damaged;
  // Bytes charged by load_reserve. It never exceeds song_memory_limit, which the subtraction there
  // relies on.
  uint64_t memory_used;
  char* reason;
  size_t reason_bytes;
  // The song's tables as the loader fills them (the song holds them read-only).
  Pattern* patterns;
  ItSample* samples;
  ItInstrument* instruments;
  // Each structure read adds its range. At the end the ranges give the module's size and the gaps
  // that are searched for extension tags.
  std::vector<Covered> covered;
  uint64_t first_structure;  // the lowest offset a structure lies at past the tables
};

// Returns 0 in every case, so that a step can end with "return load_refuse(...)". The kind is set
// before the buffer is looked at, so a caller without a reason buffer still learns it, and a kind
// that was named earlier stays.
[[gnu::format(printf, 2, 3)]] int load_refuse(ItLoad* load, const char* format, ...) {
  if (load->error == LoadError::none) load->error = LoadError::damaged;
  if (load->reason == nullptr || load->reason_bytes == 0) return 0;
  va_list args;
  va_start(args, format);
  std::vsnprintf(load->reason, load->reason_bytes, format, args);
  va_end(args);
  return 0;
}

// A refusal for want of memory.
[[gnu::format(printf, 2, 3)]] int load_refuse_memory(ItLoad* load, const char* format, ...) {
  // Overwrites a kind set earlier, unlike load_refuse, which sets one only when there is none yet.
  load->error = LoadError::out_of_memory;
  if (load->reason == nullptr || load->reason_bytes == 0) return 0;
  va_list args;
  va_start(args, format);
  std::vsnprintf(load->reason, load->reason_bytes, format, args);
  va_end(args);
  return 0;
}

// A structure the image cuts off: the refusal by the player's reading, else the damage
// noted in the warnings (the first in words, the others counted) and 1.
int load_cut(ItLoad* load, const char* what) {
  // The player's reading stops at the first cut, so the counting below happens in tolerant loads
  // only.
  if (!load->tolerant) {
    return load_refuse(load, "the file ends inside %s (%llu bytes)", what,
                       static_cast<unsigned long long>(load->reader.image.size()));
  }
  Song* song = load->song;
  ++load->damaged;
  constexpr const char* tail = "; what is missing reads as zeros";
  if (load->damaged == 1) {
    // The text is written anew each time, not appended. After one cut it names the structure; from
    // the second on it holds the number alone, such as "damaged: 3 structures cut off".
    std::snprintf(song->warnings, sizeof song->warnings, "damaged: %s cut off%s", what, tail);
  } else {
    std::snprintf(song->warnings, sizeof song->warnings, "damaged: %d structures cut off%s",
                  load->damaged, tail);
  }
  return 1;
}

// Reads through a structure: 1 when it was whole (or tolerated), 0 with the refusal.
int load_checked(ItLoad* load, const char* what) {
  // The reader's flag covers all reads since it was last cleared, so a step can read a whole
  // structure field by field and ask once at its end. Clearing it here keeps one cut structure
  // from being blamed on the next.
  if (!load->reader.overrun) return 1;
  load->reader.overrun = false;
  return load_cut(load, what);
}

// Null means either an empty request or no memory. Callers that treat null as out of memory must
// therefore ask for at least one element. The zeroed memory is relied on: fields and frames that
// are not filled read as 0.
void* load_calloc(uint64_t count, uint64_t size) {
  if (count == 0 || size == 0) return nullptr;
  return std::calloc(static_cast<size_t>(count), static_cast<size_t>(size));
}

// Charges bytes to the song before they are allocated. Nothing is charged when it refuses. The
// kind is set to unsupported first, since load_refuse would otherwise call the file damaged.
int load_reserve(ItLoad* load, uint64_t bytes, const char* what) {
  // Comparing with what is left, instead of adding first, cannot wrap for a huge request: with 200
  // MiB used, a request over 56 MiB is refused.
  if (bytes > song_memory_limit - load->memory_used) {
    load->error = LoadError::unsupported;
    return load_refuse(load, "%s: more than the %llu MiB a song may hold", what,
                       static_cast<unsigned long long>(song_memory_limit >> 20));
  }
  load->memory_used += bytes;
  return 1;
}

// Ranges may overlap, repeat and arrive in any order. Empty ones are dropped, so an absent
// structure leaves no mark.
void load_cover(ItLoad* load, uint64_t start, uint64_t bytes) {
  if (bytes != 0) load->covered.push_back({start, start + bytes});
}

// Text of at most `count` bytes, cut at the first zero; trailing blanks removed.
void load_text(const XmReader* reader, uint64_t at, uint64_t count, char* out) {
  xm_read_text(reader, at, count, out);
  // Trailing blanks are taken off after the cut at the zero, so a name of blanks alone becomes the
  // empty string. The buffer needs one byte more than the count for the closing zero.
  size_t n = std::strlen(out);
  while (n > 0 && out[n - 1] == ' ') out[--n] = '\0';
}

// The top four bits choose the program, the next four are the major number and the low byte is the
// minor, printed in hexadecimal: 0x0214 gives "Impulse Tracker 2.14" and 0x5129 gives "OpenMPT
// 1.29".
void load_tracker_name(uint16_t cwt, char* out, size_t bytes) {
  const unsigned major = (cwt >> 8) & 0x0F;
  const unsigned minor = cwt & 0xFF;
  switch (cwt >> 12) {
    case 0x0:
      std::snprintf(out, bytes, "Impulse Tracker %x.%02x", major, minor);
      break;
    case 0x1:
      std::snprintf(out, bytes, "Schism Tracker");
      break;
    case 0x4:
      std::snprintf(out, bytes, "pyIT %u.%02x", major, minor);
      break;
    case 0x5:
      std::snprintf(out, bytes, "OpenMPT %u.%02x", major, minor);
      break;
    case 0x6:
      std::snprintf(out, bytes, "BeRoTracker %u.%02x", major, minor);
      break;
    default:
      // A program number not listed above is shown with the raw value, so the information is kept.
      std::snprintf(out, bytes, "IT writer 0x%04x", cwt);
      break;
  }
}

// ---- Samples ----

// Storage for `frames` values and their zero lead and guard room, from the budget.
int16_t* sample_storage(ItLoad* load, uint64_t frames, const char* what) {
  // The charged size is that of the whole plane, lead and guard room included, so it is larger
  // than the frames alone.
  const uint64_t stored = sample_plane_values(frames);
  if (!load_reserve(load, stored * sizeof(int16_t), what)) return nullptr;
  int16_t* storage = static_cast<int16_t*>(load_calloc(stored, sizeof(int16_t)));
  if (storage == nullptr) {
    load_refuse_memory(load, "%s: out of memory", what);
    return nullptr;
  }
  // The caller gets the address of frame 0, with the zeroed lead values before it. The allocation
  // starts earlier, so this pointer must go back through sample_release and never straight to
  // free.
  return storage + sample_lead_values;
}

// Steps back over the lead to the address that calloc returned. Takes only pointers that
// sample_storage handed out, or null.
void sample_release(const int16_t* data) {
  if (data != nullptr) std::free(const_cast<int16_t*>(data - sample_lead_values));
}

// One channel's plain values: 8- or 16-bit, either byte order, delta-coded or not, signed
// or not.  Frames past the image stay 0.  Returns the bytes the channel takes.
uint64_t decode_plain(const XmReader* reader, uint64_t at, int16_t* out, uint32_t frames,
                      bool sixteen, uint8_t convert) {
  const std::span<const uint8_t> image = reader->image;
  const uint64_t size = image.size();
  const uint64_t width = sixteen ? 2 : 1;
  const uint64_t bytes = uint64_t{frames} * width;
  // The bytes of the channel that the image holds, 0 when it starts past the end. Testing at <
  // size first keeps size - at from wrapping.
  const uint64_t held_bytes = at < size ? std::min<uint64_t>(bytes, size - at) : 0;
  // A lone last byte of a 16-bit channel is dropped by the division, so the loop can read p + 1
  // without a further check.
  const uint32_t held = static_cast<uint32_t>(held_bytes / width);
  const bool big_endian = sixteen && (convert & cvt_big_endian) != 0;
  const bool delta = (convert & cvt_delta) != 0;
  const bool is_signed = (convert & cvt_signed) != 0;
  uint16_t sum = 0;
  for (uint32_t i = 0; i < held; ++i) {
    uint16_t raw;
    if (sixteen) {
      const size_t p = static_cast<size_t>(at + 2 * uint64_t{i});
      raw = big_endian ? static_cast<uint16_t>(image[p] << 8 | image[p + 1])
                       : static_cast<uint16_t>(image[p] | image[p + 1] << 8);
    } else {
      // 8-bit values sit in the high byte, so both widths share the steps below. A 16-bit sum of
      // such values wraps just as an 8-bit one would: 0x01 then 0xFF gives 0x0100, then 0x0000.
      raw = static_cast<uint16_t>(image[static_cast<size_t>(at + i)] << shift_8_to_16);
    }
    if (delta) {
      sum = static_cast<uint16_t>(sum + raw);
      raw = sum;
    }
    // Comes after the delta sum, because the stored differences are summed first and only the
    // result is unsigned. Flipping the top bit moves the middle to zero: the unsigned byte 0x80
    // arrives as 0x8000 and becomes 0.
    if (!is_signed) raw ^= 0x8000;
    out[i] = static_cast<int16_t>(raw);
  }
  // The stated size even when the image held less. The caller uses it to find the next channel and
  // to notice the cut.
  return bytes;
}

// A 16-bit channel whose bytes are delta-coded one by one (8-bit wrap), then paired.
uint64_t decode_byte_delta(const XmReader* reader, uint64_t at, int16_t* out, uint32_t frames) {
  const std::span<const uint8_t> image = reader->image;
  const uint64_t size = image.size();
  const uint64_t bytes = uint64_t{frames} * 2;
  const uint64_t held = at < size ? std::min<uint64_t>(bytes, size - at) : 0;
  uint8_t sum = 0;
  uint8_t low = 0;
  for (uint64_t i = 0; i < held; ++i) {
    sum = static_cast<uint8_t>(sum + image[static_cast<size_t>(at + i)]);
    // The sum runs on from low byte to high byte: the bytes 0x10, 0x02 sum to 0x10, 0x12 and make
    // the frame 0x1210. A last low byte without its partner writes nothing, so that frame stays 0.
    if ((i & 1) == 0) {
      low = sum;
    } else {
      out[i / 2] = static_cast<int16_t>(static_cast<uint16_t>(low | sum << 8));
    }
  }
  return bytes;
}

// ModPlug's 4-bit deltas: a table of 16 signed steps, then two frames a byte, low nibble first.
uint64_t decode_adpcm(const XmReader* reader, uint64_t at, int16_t* out, uint32_t frames) {
  const std::span<const uint8_t> image = reader->image;
  const uint64_t size = image.size();
  // Two frames share a byte and an odd one takes a byte of its own: 5 frames need 16 + 3 = 19
  // bytes.
  const uint64_t bytes = adpcm_table_bytes + (uint64_t{frames} + 1) / 2;
  // Without a whole table no step can be looked up, so all frames stay 0. The stated size is still
  // returned, which lets the caller see the cut.
  if (at >= size || size - at < adpcm_table_bytes) return bytes;
  int8_t table[adpcm_table_bytes];
  for (uint64_t i = 0; i < adpcm_table_bytes; ++i)
    table[i] = static_cast<int8_t>(image[static_cast<size_t>(at + i)]);
  const uint64_t data_at = at + adpcm_table_bytes;
  int8_t sum = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    const uint64_t p = data_at + i / 2;
    if (p >= size) break;
    const uint8_t byte = image[static_cast<size_t>(p)];
    // With the byte 0x21 the even frame adds table[1] and the odd frame after it adds table[2].
    const uint8_t nibble = (i & 1) ? byte >> 4 : byte & 0x0F;
    sum = static_cast<int8_t>(sum + table[nibble]);
    // Goes through unsigned types so that the sign lands in the top bit: a sum of -1 is 0xFF, then
    // 0xFF00, which is -256.
    out[i] =
        static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(sum)) << shift_8_to_16);
  }
  return bytes;
}

// A loop as the file gives it, kept only when it lies inside the data and is not empty.
void sample_loop(uint32_t start, uint32_t end, uint32_t length, bool on, bool* kept,
                 uint32_t* kept_start, uint32_t* kept_end) {
  // An end past the data is pulled back, not rejected: with 1000 frames, 200..1200 is kept as
  // 200..1000, while 1000..1200 becomes empty and is dropped. The inputs are copies, so a caller
  // may pass a sample's own fields both as input and as output.
  if (end > length) end = length;
  *kept = on && start < end;
  *kept_start = *kept ? start : 0;
  *kept_end = *kept ? end : 0;
}

// The record the mixer plays over `first` (and `second` for two channels): looping over
// [start, end) when `loop`.
Sample* sample_record(ItLoad* load, const int16_t* first, const int16_t* second, uint32_t length,
                      bool loop, bool pingpong, uint32_t start, uint32_t end, const ItSample* of) {
  // The planes become the record's only when it is returned. On null they still belong to the
  // caller, who has to release them.
  Sample* record = static_cast<Sample*>(load_calloc(1, sizeof(Sample)));
  if (record == nullptr) {
    load_refuse_memory(load, "sample record: out of memory");
    return nullptr;
  }
  record->data = first;
  record->data_second = second;
  record->length = length;
  record->bits = 16;
  record->default_volume = of->volume;
  record->default_pan = of->pan;
  // Copies no more than either name field holds. The line after it closes the text when the
  // record's field is the shorter one.
  std::memcpy(record->name, of->name, std::min<size_t>(sizeof record->name - 1, it_name_bytes));
  record->name[sizeof record->name - 1] = '\0';
  if (loop) {
    // Impulse Tracker's software mixer turns a ping-pong loop one value short a cycle.
    record->loop_mode = pingpong ? LOOP_PINGPONG_SHORT : LOOP_FORWARD;
    record->loop_start = start;
    // The mixer's record holds a start and a length, while ItSample keeps a start and an exclusive
    // end.
    record->loop_length = end - start;
  } else {
    record->loop_mode = LOOP_NONE;
    record->loop_start = 0;
    // Without a loop the fields span the whole sample instead of staying 0.
    record->loop_length = length;
  }
  return record;
}

// Frees both planes with the record; the second is null for a mono sample. A record shared by two
// pointers must come here once only.
void sample_record_free(const Sample* record) {
  if (record == nullptr) return;
  sample_release(record->data);
  sample_release(record->data_second);
  std::free(const_cast<Sample*>(record));
}

// A record of its own planes (copies of the decoded channels, each with the guard value
// after its loop's end, which must not overwrite a frame another record plays).
const Sample* sample_planes(ItLoad* load, const ItSample* sample, const int16_t* decoded,
                            bool loop, bool pingpong, uint32_t start, uint32_t end,
                            const char* what) {
  // The channels in `decoded` lie this many frames apart, so sample->length must already be the
  // count that was decoded, not the one the header states.
  const uint32_t length = sample->length;
  int16_t* planes[2] = {nullptr, nullptr};
  const int channels = sample->stereo ? 2 : 1;
  for (int c = 0; c < channels; ++c) {
    planes[c] = sample_storage(load, length, what);
    if (planes[c] == nullptr) {
      // Only the first plane can exist at this point; when the first allocation failed, this
      // releases null, which does nothing.
      sample_release(planes[0]);
      return nullptr;
    }
    std::memcpy(planes[c], decoded + static_cast<size_t>(c) * length, sizeof(int16_t) * length);
  }
  Sample* record = sample_record(load, planes[0], planes[1], length, loop, pingpong, start, end, sample);
  if (record == nullptr) {
    sample_release(planes[0]);
    sample_release(planes[1]);
    return nullptr;
  }
  // Has to follow both the copy and the making of the record: the guard goes into the finished
  // plane and is written for the loop stored in the record.
  for (int c = 0; c < channels; ++c) sample_write_loop_guard(record, planes[c]);
  return record;
}

// Works out how many frames the image can supply, decodes the channels into one buffer, settles
// the loops against the real length and builds the mixer records. Returns 0 only with a refusal
// noted; a sample that ends up empty is a success. Expects a stated length above 0 and the format
// flags already set in `sample`.
int load_sample_data(ItLoad* load, ItSample* sample, uint8_t flags, uint8_t convert,
                     uint64_t data_at, int number) {
  char what[96];
  std::snprintf(what, sizeof what, "sample %d data at offset %llu", number,
                static_cast<unsigned long long>(data_at));
  const bool sixteen = (flags & smp_16bit) != 0;
  const int channels = sample->stereo ? 2 : 1;
  const uint64_t size = load->reader.image.size();
  uint64_t frames = sample->length;
  // The frames the image can give: a stream no more than blocks it has room for, plain
  // values no more than the bytes left.  Fewer than stated is damage: the player's reading
  // refuses it, the tolerant one plays what there is (never a silence of the stated
  // length: a hostile header could ask for gigabytes).
  const uint64_t room = data_at < size ? size - data_at : 0;
  // An upper limit on the frames, worked out before anything is allocated from the length that the
  // header states.
  uint64_t held = frames;
  if (sample->compressed) {
    // Every block costs at least its 2-byte count and yields at most 32768 frames, and one more is
    // allowed for a part block: 10 bytes left allow 6 x 32768 = 196608 frames. This is a bound
    // only; whether the blocks are really there shows while decoding.
    held = (room / compressed_block_least_bytes + 1) * compressed_block_frames_most;
  } else if (!sixteen && convert == cvt_adpcm) {
    // A table that is itself cut off gives no frames. Past it, each byte left holds two.
    held = room < adpcm_table_bytes ? 0 : 2 * (room - adpcm_table_bytes);
  } else {
    // For 16-bit stereo with 1001 bytes left: 500 values, so 250 frames in each channel.
    held = room / (sixteen ? 2 : 1) / channels;
  }
  if (held < frames) {
    if (!load_cut(load, what)) return 0;
    frames = held;
  }
  // Both channels one after the other in one buffer while decoding.
  std::vector<int16_t> decoded;
  const uint64_t decoded_bytes = frames * channels * sizeof(int16_t);
  if (!load_reserve(load, decoded_bytes, what)) return 0;
  // The reservation serves as the size test before the vector is allocated. Taking it back at once
  // leaves the budget for the planes, which stay with the song.
  load->memory_used -= decoded_bytes;  // a passing buffer: given back below
  decoded.assign(static_cast<size_t>(frames * channels), 0);
  // Fits, because frames starts as a 32-bit length and can only have been lowered.
  const uint32_t n = static_cast<uint32_t>(frames);
  // Moves on by what each decoder reports. The second channel of a compressed sample can be found
  // in no other way, since a stream's size is known only once its blocks have been walked.
  uint64_t at = data_at;
  bool cut = false;
  for (int c = 0; c < channels; ++c) {
    int16_t* out = decoded.data() + static_cast<size_t>(c) * n;
    uint64_t bytes;
    if (sample->compressed) {
      const uint8_t* base = at < size ? load->reader.image.data() + at : nullptr;
      const size_t room = at < size ? static_cast<size_t>(size - at) : 0;
      uint32_t faults = 0;
      // A channel that starts past the end counts as one block that is not there: its 2-byte count
      // moves `at` beyond the image, so the cut is noticed below, and one fault is added.
      bytes = base == nullptr
                  ? compressed_block_least_bytes
                  : it_decompress(base, room, out, n, sixteen, sample->compressed_215, &faults);
      if (base == nullptr) ++faults;
      sample->decode_faults += faults;
    } else if (!sixteen && convert == cvt_adpcm) {
      bytes = decode_adpcm(&load->reader, at, out, n);
    } else if (sixteen && (convert & cvt_byte_delta) != 0) {
      bytes = decode_byte_delta(&load->reader, at, out, n);
    } else {
      bytes = decode_plain(&load->reader, at, out, n, sixteen, convert);
    }
    if (at + bytes > size) cut = true;
    // Only the part inside the image is entered here, and nothing at all when the channel starts
    // past its end.
    load_cover(load, at, at + bytes > size ? (at < size ? size - at : 0) : bytes);
    at += bytes;
  }
  // A stream whose blocks the image cuts off (its frames were bounded above, not found).
  if (cut && sample->compressed && held >= sample->length && !load_cut(load, what)) return 0;
  // Reached only in a tolerant load, as the stated length was above 0. Both record pointers stay
  // null, which marks a sample without data.
  if (frames == 0) {
    sample->length = 0;
    return 1;
  }
  // Must come before the loops are checked and the planes are copied: both work from
  // sample->length, and it may have shrunk since the header was read.
  sample->length = static_cast<uint32_t>(frames);
  const uint32_t length = sample->length;
  sample_loop(sample->loop_start, sample->loop_end, length, sample->loop, &sample->loop,
              &sample->loop_start, &sample->loop_end);
  sample_loop(sample->sustain_start, sample->sustain_end, length, sample->sustain, &sample->sustain,
              &sample->sustain_start, &sample->sustain_end);
  // A loop that was dropped loses its direction too, so loop_pingpong is set only together with
  // loop.
  if (!sample->loop) sample->loop_pingpong = false;
  if (!sample->sustain) sample->sustain_pingpong = false;

  sample->released = sample_planes(load, sample, decoded.data(), sample->loop,
                                   sample->loop_pingpong, sample->loop_start, sample->loop_end,
                                   what);
  if (sample->released == nullptr) return 0;
  // Without a sustain loop both pointers name one record. it_info_free compares them to free it
  // once, so this sharing has to be kept.
  sample->sustained = sample->released;
  if (!sample->sustain) return 1;
  // A second full copy of the frames, charged to the budget again, because each record needs its
  // own guard value after its own loop's end.
  sample->sustained = sample_planes(load, sample, decoded.data(), true, sample->sustain_pingpong,
                                    sample->sustain_start, sample->sustain_end, what);
  if (sample->sustained == nullptr) {
    // Goes back to the shared record, so that `sustained` is not left null beside a valid
    // `released`.
    sample->sustained = sample->released;
    return 0;
  }
  return 1;
}

// Reads one sample header and then its data. The slot must come in zeroed with the default C5
// speed set, since a header without the right tag leaves it as it is. Returns 0 only with a
// refusal noted.
int load_sample(ItLoad* load, ItSample* sample, uint64_t at, int number) {
  XmReader* r = &load->reader;
  char what[64];
  std::snprintf(what, sizeof what, "sample %d header at offset %llu", number,
                static_cast<unsigned long long>(at));
  static constexpr char magic[] = "IMPS";
  const std::span<const uint8_t> tag = xm_read_span(r, at, 4);
  if (tag.empty()) {
    // Clears the flag by hand because this path skips load_checked; otherwise the next structure
    // would seem cut too.
    r->overrun = false;
    return load_cut(load, what);
  }
  // A header that is no sample header (another structure, stray bytes) is an empty slot.
  if (std::memcmp(tag.data(), magic, 4) != 0) return 1;
  load_cover(load, at, sample_header_bytes);
  load_text(r, at + smp_file_name_at, it_file_name_bytes, sample->file_name);
  load_text(r, at + smp_name_at, it_name_bytes, sample->name);
  sample->global_volume = std::min(xm_read_u8(r, at + smp_global_volume_at), sample_volume_max);
  const uint8_t flags = xm_read_u8(r, at + smp_flags_at);
  sample->volume = std::min(xm_read_u8(r, at + smp_volume_at), sample_volume_max);
  const uint8_t convert = xm_read_u8(r, at + smp_convert_at);
  const uint8_t pan = xm_read_u8(r, at + smp_pan_at);
  // Bit 7 says whether the pan applies and the low seven bits are its value: 0xA0 is pan 32 in
  // use, 0x20 is pan 32 ignored. Values from 65 to 127 become 64.
  sample->pan = std::min<uint8_t>(pan & pan_value_mask, it_pan_full);
  sample->pan_used = (pan & smp_pan_used) != 0;
  sample->length = xm_read_u32(r, at + smp_length_at);
  sample->loop_start = xm_read_u32(r, at + smp_loop_start_at);
  sample->loop_end = xm_read_u32(r, at + smp_loop_end_at);
  const uint32_t c5 = xm_read_u32(r, at + smp_c5_at);
  // A speed of 0 would give no pitch to play at, so it takes the default; all others are capped at
  // 9999999.
  sample->c5_speed = c5 == 0 ? it_c5_speed_default : std::min(c5, c5_speed_max);
  sample->sustain_start = xm_read_u32(r, at + smp_sustain_start_at);
  sample->sustain_end = xm_read_u32(r, at + smp_sustain_end_at);
  const uint64_t data_at = xm_read_u32(r, at + smp_data_at);
  sample->vibrato_speed = std::min(xm_read_u8(r, at + smp_vibrato_at), vibrato_value_max);
  sample->vibrato_depth = std::min(xm_read_u8(r, at + smp_vibrato_at + 1), vibrato_value_max);
  sample->vibrato_rate = xm_read_u8(r, at + smp_vibrato_at + 2);
  // Keeps the low two bits, so the number always names one of the four waves.
  sample->vibrato_wave = xm_read_u8(r, at + smp_vibrato_at + 3) & vibrato_wave_last;
  // One question for all the reads above. Fields past the end of the file came back as 0, which a
  // tolerant load keeps.
  if (!load_checked(load, what)) return 0;
  sample->loop = (flags & smp_loop) != 0;
  sample->loop_pingpong = (flags & smp_loop_pingpong) != 0;
  sample->sustain = (flags & smp_sustain) != 0;
  sample->sustain_pingpong = (flags & smp_sustain_pingpong) != 0;
  sample->stereo = (flags & smp_stereo) != 0;
  sample->compressed = (flags & smp_compressed) != 0;
  sample->compressed_215 = sample->compressed && (convert & cvt_delta) != 0;
  // A header without data keeps its names, volumes and vibrato, but has length 0, no loops and no
  // records. Its data offset is not looked at.
  if ((flags & smp_has_data) == 0 || sample->length == 0) {
    sample->length = 0;
    sample->loop = sample->sustain = false;
    return 1;
  }
  return load_sample_data(load, sample, flags, convert, data_at, number);
}

// ---- Instruments ----

void envelope_clean(ItEnvelope* envelope, int8_t low, int8_t high) {
  // Has to be first: the count is a byte from the file, up to 255, and the loop below indexes the
  // node array with it.
  if (envelope->nodes > it_envelope_nodes) envelope->nodes = it_envelope_nodes;
  uint16_t previous = 0;
  for (int i = 0; i < envelope->nodes; ++i) {
    ItEnvelopeNode& node = envelope->node[i];
    node.value = std::clamp(node.value, low, high);
    // Capped before it is compared with the node before, so no later tick can pass 9999 either.
    // Ticks 0, 10, 5 come out as 0, 10, 10.
    if (node.tick > envelope_tick_max) node.tick = envelope_tick_max;
    // Ticks never go back: a node before the one ahead of it lies at that one's tick.
    if (node.tick < previous) node.tick = previous;
    previous = node.tick;
  }
  // An envelope without nodes gets 0 here, because taking 1 from 0 would give 255 as a byte and
  // let every loop through.
  const uint8_t last = envelope->nodes == 0 ? 0 : static_cast<uint8_t>(envelope->nodes - 1);
  // A loop on a single node, start equal to end, is kept. When the test fails only the flag goes;
  // the indexes keep the file's values, so they may be used only while the flag is set.
  if (envelope->loop_start > envelope->loop_end || envelope->loop_end > last)
    envelope->flags &= static_cast<uint8_t>(~IT_ENV_LOOP);
  if (envelope->sustain_start > envelope->sustain_end || envelope->sustain_end > last)
    envelope->flags &= static_cast<uint8_t>(~IT_ENV_SUSTAIN);
  // Still needed after the two tests above: with no nodes, a loop from 0 to 0 passes them.
  if (envelope->nodes == 0)
    envelope->flags &= static_cast<uint8_t>(~(IT_ENV_ON | IT_ENV_LOOP | IT_ENV_SUSTAIN));
}

// Reads all 25 node places whatever the count says, as the layout is fixed, and then lets
// envelope_clean bring the result into range. The limits are 0..64 for volume and -32..32 for pan
// and pitch.
void load_envelope(XmReader* r, uint64_t at, ItEnvelope* envelope, int8_t low, int8_t high) {
  envelope->flags = xm_read_u8(r, at);
  envelope->nodes = xm_read_u8(r, at + 1);
  envelope->loop_start = xm_read_u8(r, at + 2);
  envelope->loop_end = xm_read_u8(r, at + 3);
  envelope->sustain_start = xm_read_u8(r, at + 4);
  envelope->sustain_end = xm_read_u8(r, at + 5);
  for (int i = 0; i < it_envelope_nodes; ++i) {
    // Nodes are packed in 3 bytes, a signed value and then a 16-bit tick, so every second tick
    // lies at an odd offset. They are read piece by piece for that reason.
    const uint64_t node = at + env_nodes_at + env_node_bytes * static_cast<uint64_t>(i);
    envelope->node[i].value = xm_read_s8(r, node);
    envelope->node[i].tick = xm_read_u16(r, node + 1);
  }
  envelope_clean(envelope, low, high);
}

// Two bytes a key, the note and then the sample, at the same place in both instrument layouts. A
// note past 119 makes the key play itself: key 60 with the byte 200 stores 61. The sample number
// is not checked against the number of samples here.
void load_keyboard(XmReader* r, uint64_t at, ItInstrument* instrument) {
  for (int key = 0; key < it_keys; ++key) {
    const uint8_t note = xm_read_u8(r, at + 2 * static_cast<uint64_t>(key));
    instrument->keyboard[key].note = note < it_keys ? static_cast<uint8_t>(note + it_note_first)
                                                    : static_cast<uint8_t>(key + it_note_first);
    instrument->keyboard[key].sample = xm_read_u8(r, at + 2 * static_cast<uint64_t>(key) + 1);
  }
}

// Reads either instrument layout into the same record. load_module must have set the defaults
// first: an offset without the right tag returns 1 and keeps them, which leaves a silent but valid
// slot. Returns 0 only with a refusal noted.
int load_instrument(ItLoad* load, ItInstrument* instrument, uint64_t at, int number) {
  XmReader* r = &load->reader;
  ItInfo* info = load->info;
  char what[64];
  std::snprintf(what, sizeof what, "instrument %d at offset %llu", number,
                static_cast<unsigned long long>(at));
  static constexpr char magic[] = "IMPI";
  const std::span<const uint8_t> tag = xm_read_span(r, at, 4);
  if (tag.empty()) {
    r->overrun = false;
    return load_cut(load, what);
  }
  if (std::memcmp(tag.data(), magic, 4) != 0) return 1;
  load_text(r, at + ins_file_name_at, it_file_name_bytes, instrument->file_name);
  load_text(r, at + ins_name_at, it_name_bytes, instrument->name);
  load_keyboard(r, at + ins_keyboard_at, instrument);
  // The old layout has neither of these two fields, so they are set before the split. The new
  // layout overwrites both further down.
  instrument->pitch_pan_center = it_note_c5;
  instrument->global_volume = global_volume_max;
  // The old layout has one envelope, for volume. The pan and pitch envelopes, the filter values
  // and the random ranges stay zero from the table's allocation, and so are off.
  if (info->compatible < compatible_new_instruments) {
    load_cover(load, at, old_bytes);
    const uint8_t flags = xm_read_u8(r, at + old_flags_at);
    ItEnvelope* envelope = &instrument->volume_envelope;
    envelope->flags = static_cast<uint8_t>(((flags & old_env_on) ? IT_ENV_ON : 0) |
                                           ((flags & old_env_loop) ? IT_ENV_LOOP : 0) |
                                           ((flags & old_env_sustain) ? IT_ENV_SUSTAIN : 0));
    envelope->loop_start = xm_read_u8(r, at + old_loop_start_at);
    envelope->loop_end = xm_read_u8(r, at + old_loop_end_at);
    envelope->sustain_start = xm_read_u8(r, at + old_sustain_start_at);
    envelope->sustain_end = xm_read_u8(r, at + old_sustain_end_at);
    // Doubled in 32 bits before the cap, so a large value cannot wrap: 300 becomes 600, and 600
    // would be 1200 and stops at 1024.
    instrument->fadeout = static_cast<uint16_t>(
        std::min<uint32_t>(xm_read_u16(r, at + old_fadeout_at) * old_fadeout_scale, fadeout_max));
    instrument->nna = xm_read_u8(r, at + old_nna_at) & 3;
    // The old layout has one switch for duplicates. Any value but 0 means: compare notes, and cut
    // the older one.
    if (xm_read_u8(r, at + old_dnc_at) != 0) {
      instrument->dct = it_dct_note;
      instrument->dca = it_dca_cut;
    }
    int nodes = 0;
    // The list has no count, so it ends at the 0xFF tick or after 25 nodes. In a file cut off here
    // the remaining bytes read as zeros, which make nodes at tick 0 with value 0.
    for (; nodes < it_envelope_nodes; ++nodes) {
      const uint8_t tick = xm_read_u8(r, at + old_nodes_at + 2 * static_cast<uint64_t>(nodes));
      if (tick == old_node_end) break;
      envelope->node[nodes].tick = tick;
      // Limited while still unsigned. Turned to a signed byte first, 200 would be negative and end
      // up as 0 instead of 64.
      envelope->node[nodes].value = static_cast<int8_t>(std::min<uint8_t>(
          xm_read_u8(r, at + old_nodes_at + 2 * static_cast<uint64_t>(nodes) + 1), 64));
    }
    envelope->nodes = static_cast<uint8_t>(nodes);
    envelope_clean(envelope, 0, 64);
    return load_checked(load, what);
  }
  load_cover(load, at, ins_bytes);
  instrument->nna = xm_read_u8(r, at + ins_nna_at) & 3;
  instrument->dct = xm_read_u8(r, at + ins_dct_at) & 3;
  instrument->dca = xm_read_u8(r, at + ins_dca_at);
  // Only 0, 1 and 2 are actions. A mask of two bits, as used for the fields above, would let 3
  // through, so larger values become a cut instead.
  if (instrument->dca > it_dca_fade) instrument->dca = it_dca_cut;
  instrument->fadeout = std::min(xm_read_u16(r, at + ins_fadeout_at), fadeout_max);
  instrument->pitch_pan_separation = std::clamp(xm_read_s8(r, at + ins_pps_at),
                                                static_cast<int8_t>(-pitch_pan_max), pitch_pan_max);
  const uint8_t center = xm_read_u8(r, at + ins_ppc_at);
  instrument->pitch_pan_center =
      center < it_keys ? static_cast<uint8_t>(center + it_note_first) : it_note_c5;
  instrument->global_volume = std::min(xm_read_u8(r, at + ins_global_volume_at), global_volume_max);
  const uint8_t pan = xm_read_u8(r, at + ins_pan_at);
  instrument->pan = std::min<uint8_t>(pan & pan_value_mask, it_pan_full);
  instrument->pan_used = (pan & ins_pan_unused) == 0;
  instrument->random_volume = std::min(xm_read_u8(r, at + ins_random_volume_at), random_volume_max);
  instrument->random_pan = std::min(xm_read_u8(r, at + ins_random_pan_at), random_pan_max);
  const uint8_t cutoff = xm_read_u8(r, at + ins_cutoff_at);
  const uint8_t resonance = xm_read_u8(r, at + ins_resonance_at);
  instrument->cutoff = cutoff & filter_value_mask;
  instrument->cutoff_used = (cutoff & ins_filter_used) != 0;
  instrument->resonance = resonance & filter_value_mask;
  instrument->resonance_used = (resonance & ins_filter_used) != 0;
  load_envelope(r, at + ins_volume_envelope_at, &instrument->volume_envelope, 0, 64);
  load_envelope(r, at + ins_pan_envelope_at, &instrument->pan_envelope, -envelope_value_max,
                envelope_value_max);
  load_envelope(r, at + ins_pitch_envelope_at, &instrument->pitch_envelope, -envelope_value_max,
                envelope_value_max);
  // Only the pitch envelope may drive the filter; carry is the one extension bit IT files
  // use beside it.
  instrument->volume_envelope.flags &= static_cast<uint8_t>(~IT_ENV_FILTER);
  instrument->pan_envelope.flags &= static_cast<uint8_t>(~IT_ENV_FILTER);
  // Stands before the look at the padding, so that a file ending right after the last envelope
  // still counts as whole.
  if (!load_checked(load, what)) return 0;
  // Another tracker's tag in the padding after the envelopes (which a file may lack).
  const std::span<const uint8_t> padding = xm_read_span(r, at + ins_padding_at, 4);
  if (!padding.empty() && (std::memcmp(padding.data(), "MPTX", 4) == 0 ||
                           std::memcmp(padding.data(), "XTPM", 4) == 0)) {
    info->extensions |= IT_EXT_INSTRUMENT_PROPERTIES;
  }
  // The read of the padding may have run past the end, which is allowed, so its overrun is
  // forgotten.
  r->overrun = false;
  return 1;
}

// ---- Patterns ----

// The last channel that the packed data of one pattern names (-1 for none); the same walk
// as the decoder's, without cells.
int32_t pattern_last_channel(XmReader* r, uint64_t at, uint64_t end, int32_t rows) {
  // A channel's mask holds until the packed data gives it a new one, so it must be kept here just
  // as decode_pattern keeps it, or the two walks would lose step.
  uint8_t masks[it_channels] = {};
  int32_t last = -1;
  int32_t row = 0;
  uint64_t p = at;
  while (row < rows && p < end) {
    const uint8_t cv = xm_read_u8(r, p++);
    // A zero byte ends the row. Past the end of a cut image the reads give zeros, so the rest
    // counts as empty rows.
    if (cv == 0) {
      ++row;
      continue;
    }
    // Bits 0..5 of the byte less one are the channel and bit 7 announces a new mask: 0x81 is
    // channel 0 and 0xC0 is channel 63, each followed by a mask byte.
    const int channel = (cv - 1) & cell_channel_mask;
    if (cv & cell_new_mask) masks[channel] = xm_read_u8(r, p++);
    const uint8_t mask = masks[channel];
    if (mask & mask_note) ++p;
    if (mask & mask_instrument) ++p;
    if (mask & mask_volume) ++p;
    if (mask & mask_command) p += 2;
    // An entry with an empty mask names a channel but puts nothing in it, so it does not widen the
    // song.
    if (mask & (mask_note | mask_instrument | mask_volume | mask_command | mask_last_note |
                mask_last_instrument | mask_last_volume | mask_last_command)) {
      last = std::max(last, channel);
    }
  }
  // Overruns are of no interest here: load_patterns reports a pattern that ends past the image by
  // comparing its end with the size.
  r->overrun = false;
  return last;
}

// What the first pass in load_patterns learns about one pattern, kept for the second. `present`
// stays false for an offset of 0, a cut header or a pattern of no rows.
struct PatternPlace {
  uint64_t at;
  uint64_t data_end;
  int32_t rows;
  bool present;
};

// Unpacks one pattern into zeroed cells of `channels` columns a row. Masks and remembered values
// start empty for each pattern, so nothing carries over from the one before, and a repeat bit with
// nothing to repeat gives an empty field.
void decode_pattern(XmReader* r, const PatternPlace& place, NoteCell* cells, int32_t channels,
                    uint32_t* extensions) {
  uint8_t masks[it_channels] = {};
  NoteCell last[it_channels] = {};
  int32_t row = 0;
  uint64_t p = place.at + pattern_header_bytes;
  while (row < place.rows && p < place.data_end) {
    const uint8_t cv = xm_read_u8(r, p++);
    if (cv == 0) {
      ++row;
      continue;
    }
    const int channel = (cv - 1) & cell_channel_mask;
    if (cv & cell_new_mask) masks[channel] = xm_read_u8(r, p++);
    const uint8_t mask = masks[channel];
    NoteCell cell{0, 0, 0, 0, 0};
    NoteCell& memory = last[channel];
    // New bytes go to the channel's memory first and the cell is filled from the memory below, so
    // fresh and repeated values take one path. The mask 0x21 reads a note and repeats the last
    // instrument.
    if (mask & mask_note) memory.note = it_stored_note(xm_read_u8(r, p++));
    if (mask & mask_instrument) memory.instrument = xm_read_u8(r, p++);
    if (mask & mask_volume) memory.volume = it_stored_volume(xm_read_u8(r, p++));
    if (mask & mask_command) {
      memory.effect = xm_read_u8(r, p++);
      memory.param = xm_read_u8(r, p++);
    }
    if (mask & (mask_note | mask_last_note)) cell.note = memory.note;
    if (mask & (mask_instrument | mask_last_instrument)) cell.instrument = memory.instrument;
    if (mask & (mask_volume | mask_last_volume)) cell.volume = memory.volume;
    if (mask & (mask_command | mask_last_command)) {
      cell.effect = memory.effect;
      cell.param = memory.param;
      // The number is kept as it is in the cell; only the mark is set.
      if (cell.effect > it_fx_last) *extensions |= IT_EXT_COMMANDS;
    }
    // The channel count comes from the same walk, so the test leaves out only entries with an
    // empty mask on higher channels. A second entry for one channel in a row replaces the whole
    // earlier cell.
    if (channel < channels) cells[static_cast<size_t>(row) * channels + channel] = cell;
  }
}

// Two passes, because a cell's place depends on the song's channel count, and that is known only
// once every pattern has been walked. The first pass checks and measures, the second allocates and
// decodes. Returns 0 with a refusal noted.
int load_patterns(ItLoad* load, const std::vector<uint32_t>& offsets) {
  XmReader* r = &load->reader;
  Song* song = load->song;
  const size_t count = offsets.size();
  std::vector<PatternPlace> places(count);
  int32_t last_channel = 0;
  const uint64_t size = r->image.size();
  for (size_t i = 0; i < count; ++i) {
    PatternPlace& place = places[i];
    place.at = offsets[i];
    // Offset 0 is an empty pattern: it gets 64 rows and no cells in the second pass.
    if (place.at == 0) continue;
    char what[64];
    std::snprintf(what, sizeof what, "pattern %zu at offset %llu", i,
                  static_cast<unsigned long long>(place.at));
    const uint16_t length = xm_read_u16(r, place.at);
    const uint16_t rows = xm_read_u16(r, place.at + pattern_rows_at);
    // Asked after the two reads, which have set the overrun flag by then if the header is cut;
    // hence the reset.
    if (!xm_reader_has(r, place.at, pattern_header_bytes)) {
      r->overrun = false;
      if (!load_cut(load, what)) return 0;
      continue;
    }
    if (rows == 0) continue;  // no rows: played as a missing pattern
    place.present = true;
    place.rows = std::min<int32_t>(rows, pattern_rows_max);
    // The end comes from the stated length of the packed data, so decoding stops there even when
    // rows are still to come.
    place.data_end = place.at + pattern_header_bytes + length;
    load_cover(load, place.at, pattern_header_bytes + length);
    if (place.data_end > size) {
      // What the image holds is read; the rows after it stay empty.
      if (!load_cut(load, what)) return 0;
    }
    last_channel = std::max(last_channel, pattern_last_channel(r, place.at + pattern_header_bytes,
                                                               place.data_end, place.rows));
  }
  // From here on this is the row stride of every pattern. last_channel began at 0, so it is at
  // least 1 even when no pattern holds anything.
  song->num_channels = static_cast<int16_t>(last_channel + 1);
  const int32_t channels = song->num_channels;
  song->pattern_slots = static_cast<int32_t>(count);
  // Needed before the allocation, since load_calloc gives null for a count of 0 and that would
  // pass for a lack of memory.
  if (count == 0) return 1;
  load->patterns = static_cast<Pattern*>(load_calloc(count, sizeof(Pattern)));
  song->patterns = load->patterns;
  if (load->patterns == nullptr) return load_refuse_memory(load, "pattern table: out of memory");
  for (size_t i = 0; i < count; ++i) {
    Pattern* pattern = &load->patterns[i];
    const PatternPlace& place = places[i];
    // A pattern without data has rows but null cells, so a reader of the song must check the cells
    // before using them.
    pattern->rows = place.present ? place.rows : missing_pattern_rows;
    if (!place.present) continue;
    // Widened to 64 bits before multiplying. 64 rows of 4 channels make 256 cells.
    const uint64_t cells = uint64_t{static_cast<uint32_t>(place.rows)} * channels;
    if (!load_reserve(load, cells * sizeof(NoteCell), "pattern cells")) return 0;
    NoteCell* data = static_cast<NoteCell*>(load_calloc(cells, sizeof(NoteCell)));
    if (data == nullptr) return load_refuse_memory(load, "pattern %zu: out of memory", i);
    pattern->cells = data;
    decode_pattern(r, place, data, channels, &load->info->extensions);
    r->overrun = false;  // a cut pattern was reported above
  }
  return 1;
}

// ---- The tables after the header ----

// The lowest structure offset at or after `from` (the file's end when none).
uint64_t first_offset_from(const std::vector<uint32_t>& offsets, uint64_t from, uint64_t size) {
  // Empty slots hold offset 0 and fall below `from`, and offsets past the file's end never beat
  // the starting value. With 0, 500 and 900 searched from 400, the result is 500.
  uint64_t lowest = size;
  for (uint32_t offset : offsets) {
    if (offset >= from && offset < lowest) lowest = offset;
  }
  return lowest;
}

// The edit history, the embedded macros and other trackers' chunks from `at` on.  Returns 0
// on a refusal.
int load_after_tables(ItLoad* load, uint64_t at, const std::vector<uint32_t>& all_offsets) {
  XmReader* r = &load->reader;
  ItInfo* info = load->info;
  const uint64_t size = r->image.size();
  // The space between the tables and the first structure. The history and the chunks must fit in
  // it, so bytes of an instrument or a sample are not taken for them.
  const uint64_t limit = first_offset_from(all_offsets, at, size);
  if (info->special & IT_SPECIAL_HISTORY) {
    const uint64_t entries = xm_read_u16(r, at);
    // A 2-byte count, then 8 bytes an entry: 3 entries take 26 bytes. When that does not fit, `at`
    // stays put and the next block is looked for at the same place.
    const uint64_t end = at + 2 + entries * history_entry_bytes;
    // A bit without its table: the next bytes are something else.
    if (end <= limit && end <= size) {
      load_cover(load, at, end - at);
      at = end;
    }
  }
  if (info->special & IT_SPECIAL_MIDI) {
    const std::span<const uint8_t> block = xm_read_span(r, at, macro_block_bytes);
    if (block.empty()) {
      // The defaults play; the player's reading refuses the cut (load_module then stops).
      r->overrun = false;
      if (!load_cut(load, "the MIDI macros")) return 0;
    } else {
      // The file's macros replace the defaults as a whole, including those the file leaves empty.
      info->macros_embedded = true;
      char* text = &info->macros.global[0][0];
      std::memcpy(text, block.data(), block.size());
      static_assert(sizeof(ItMacros) == macro_block_bytes, "the macros mirror the file's block");
      // Puts a zero in the last byte of each of the 153 texts, so a macro that fills all 32 bytes
      // still ends inside its own field.
      for (uint64_t m = 0; m < macro_block_bytes / it_macro_bytes; ++m)
        text[m * it_macro_bytes + it_macro_bytes - 1] = '\0';
      load_cover(load, at, macro_block_bytes);
      at += macro_block_bytes;
    }
  }
  // The reads above may have run past the end when the history did not fit; the chunk walk starts
  // with a clear flag.
  r->overrun = false;
  // Chunks: a four-letter tag of letters and digits and a size.
  for (int c = 0; c < chunks_max && at + chunk_header_bytes <= limit; ++c) {
    const std::span<const uint8_t> tag = xm_read_span(r, at, 4);
    if (tag.empty()) break;
    bool letters = true;
    for (uint8_t byte : tag) {
      const bool alnum = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                         (byte >= '0' && byte <= '9');
      letters = letters && alnum;
    }
    // The first tag with another character ends the walk, because there is no telling where a next
    // chunk would start.
    if (!letters) break;
    if (std::memcmp(tag.data(), "PNAM", 4) == 0 || std::memcmp(tag.data(), "CNAM", 4) == 0) {
      info->extensions |= IT_EXT_NAMES;
    } else if (std::memcmp(tag.data(), "CHFX", 4) == 0 || (tag[0] == 'F' && tag[1] == 'X')) {
      info->extensions |= IT_EXT_PLUGINS;
    } else {
      info->extensions |= IT_EXT_OTHER_CHUNK;
    }
    // A 32-bit size added to a 64-bit position cannot wrap. A size that leads past the limit ends
    // the loop, and one of 0 still moves on by the 8 header bytes.
    const uint64_t bytes = xm_read_u32(r, at + 4);
    load_cover(load, at, chunk_header_bytes + bytes);
    at += chunk_header_bytes + bytes;
  }
  r->overrun = false;
  return 1;
}

// The song message; a message the image cuts off is damage (its held lines are kept).
// Returns 0 on a refusal (*message is then still set, and freed by the caller's song).
int load_message(ItLoad* load, char** message) {
  XmReader* r = &load->reader;
  const ItInfo* info = load->info;
  const uint64_t length = xm_read_u16(r, message_length_at);
  const uint64_t at = xm_read_u32(r, message_offset_at);
  r->overrun = false;
  // All three must hold: the special bit, a length and an offset. Otherwise the text is empty and
  // nothing counts as damage.
  const bool present = (info->special & IT_SPECIAL_MESSAGE) != 0 && length != 0 && at != 0;
  const uint64_t size = r->image.size();
  const uint64_t held = present && at < size ? std::min(length, size - at) : 0;
  // One byte more for the closing zero, so even a song without a message gets an allocated empty
  // string that can be freed in the same way.
  char* text = static_cast<char*>(std::calloc(held + 1, 1));
  *message = text;
  // Returns 1 although there is no text: load_module tests the pointer first and reports the lack
  // of memory itself.
  if (text == nullptr) return 1;
  load_cover(load, at, held);
  uint64_t n = 0;
  bool ended = false;  // by its zero, before the stated length
  for (uint64_t i = 0; i < held; ++i) {
    const char byte = static_cast<char>(r->image[static_cast<size_t>(at + i)]);
    if (byte == '\0') {
      ended = true;
      break;
    }
    // CR, LF and CR LF each end a line.
    const bool after_cr = i > 0 && r->image[static_cast<size_t>(at + i - 1)] == message_line_end;
    // The CR before it has already written the line end, so CR LF gives one '\n'. The output never
    // gets ahead of the input, so `held` bytes are enough.
    if (byte == '\n' && after_cr) continue;
    text[n++] = byte == message_line_end ? '\n' : byte;
  }
  text[n] = '\0';
  // A text that reached its zero before the cut is complete, so a stated length that runs past the
  // end does no harm then.
  if (present && held < length && !ended) return load_cut(load, "the message");
  return 1;
}

// Tags of extension blocks the loader read no structure over: the extended instrument and
// song properties another tracker appends (between or after the structures).
void load_find_extensions(ItLoad* load) {
  // Looks for tags only in the gaps between covered ranges, so that sample data or names that
  // happen to hold the same letters are not taken for them. It needs the finished list of ranges
  // and sorts it in place.
  ItInfo* info = load->info;
  const std::span<const uint8_t> image = load->reader.image;
  std::vector<Covered>& covered = load->covered;
  std::sort(covered.begin(), covered.end(),
            [](const Covered& a, const Covered& b) { return a.start < b.start; });
  uint64_t gap = 0;
  auto search = [&](uint64_t from, uint64_t to) {
    // A range may claim to reach past the image, so the gap's end is clipped before bytes are
    // compared.
    to = std::min<uint64_t>(to, image.size());
    for (uint64_t p = from; p + 4 <= to; ++p) {
      const uint8_t* at = image.data() + p;
      const bool instrument_tag = std::memcmp(at, "XTPM", 4) == 0;
      const bool song_tag = std::memcmp(at, "STPM", 4) == 0;
      if (!instrument_tag && !song_tag) continue;
      info->extensions |= instrument_tag ? IT_EXT_INSTRUMENT_PROPERTIES : IT_EXT_SONG_PROPERTIES;
      // The marks stop at eight, while the extension bits go on being set for later finds.
      if (info->extension_mark_count < it_extension_marks)
        info->extension_marks[info->extension_mark_count++] = static_cast<uint32_t>(p);
    }
  };
  for (const Covered& c : covered) {
    if (c.start > gap) search(gap, c.start);
    // The maximum matters when ranges overlap or one lies inside another: a short range must not
    // move the end back. With 0..192, 192..400 and 600..900, the searches are 400..600 and 900 to
    // the end.
    gap = std::max(gap, c.end);
  }
  search(gap, image.size());
}

// Runs the whole load in file order: header, orders, offset tables, what follows them, then
// message, instruments, samples and patterns. The sums over all covered ranges come last. Returns
// 0 as soon as a step refuses and leaves the half-filled song to it_load.
int load_module(ItLoad* load) {
  XmReader* r = &load->reader;
  Song* song = load->song;
  ItInfo* info = load->info;
  const uint64_t size = r->image.size();
  // Refused in the tolerant reading as well: without a whole header there are no counts to go on
  // with.
  if (!xm_reader_has(r, 0, header_bytes)) {
    return load_refuse(
        load, "not a whole IT module: the header needs %llu bytes, the file has %llu",
        static_cast<unsigned long long>(header_bytes), static_cast<unsigned long long>(size));
  }
  load_text(r, name_at, it_name_bytes, song->name);
  const uint16_t order_count = xm_read_u16(r, order_count_at);
  const uint16_t instrument_count = xm_read_u16(r, instrument_count_at);
  const uint16_t sample_count = xm_read_u16(r, sample_count_at);
  const uint16_t pattern_count = xm_read_u16(r, pattern_count_at);
  info->created_with = xm_read_u16(r, created_with_at);
  info->compatible = xm_read_u16(r, compatible_at);
  info->flags = xm_read_u16(r, flags_at);
  info->special = xm_read_u16(r, special_at);
  info->global_volume = std::min(xm_read_u8(r, global_volume_at), global_volume_max);
  info->mix_volume = std::min(xm_read_u8(r, mix_volume_at), global_volume_max);
  const uint8_t speed = xm_read_u8(r, speed_at);
  const uint8_t tempo = xm_read_u8(r, tempo_at);
  info->separation = std::min(xm_read_u8(r, separation_at), global_volume_max);
  info->pitch_wheel_depth = xm_read_u8(r, pitch_wheel_at);
  for (int c = 0; c < it_channels; ++c) {
    info->channel_pan[c] = xm_read_u8(r, channel_pan_at + c);
    info->channel_volume[c] = std::min(xm_read_u8(r, channel_volume_at + c), channel_volume_max);
  }
  if (info->created_with >= mptm_first && info->created_with <= mptm_last)
    info->extensions |= IT_EXT_MPTM;
  if (info->flags & IT_FLAG_EXTENDED_FILTER) info->extensions |= IT_EXT_FILTER_RANGE;
  (void)reserved_at;
  load_cover(load, 0, header_bytes);

  // The order table: the song's 256 entries at most; 254 skips, 255 ends.
  const int orders = std::min<int>(order_count, song_max_orders);
  const std::span<const uint8_t> order_bytes = xm_read_span(r, orders_at, orders);
  // Uses the stated number of orders, not the capped one, since the offset tables lie after all
  // the orders in the file.
  const uint64_t tables_at = orders_at + order_count;
  const uint64_t tables_bytes = 4 * (uint64_t{instrument_count} + sample_count + pattern_count);
  // The tables are checked as one block before any offset is used. A tolerant load goes on with
  // zeros, and an offset of 0 means an empty slot.
  if (order_bytes.size() != static_cast<size_t>(orders) ||
      !xm_reader_has(r, tables_at, tables_bytes)) {
    r->overrun = false;
    if (!load->tolerant)
      return load_refuse(load, "the file ends inside its order and offset tables");
    load_cut(load, "the order and offset tables");
  }
  // When the orders are cut off the span is empty, and the table keeps the zeros it was allocated
  // with.
  for (size_t i = 0; i < order_bytes.size(); ++i) song->order_table[i] = order_bytes[i];
  if (orders == 0) {
    song->order_table[0] = 255;  // no orders: the song ends at once
    song->song_length = 1;
  } else {
    song->song_length = static_cast<int16_t>(orders);
  }
  load_cover(load, orders_at, order_count + tables_bytes);

  // The capped counts set how many offsets are kept. The positions of the following tables still
  // use the stated counts: with 300 samples, 255 offsets are read but the pattern table starts
  // 1200 bytes on.
  std::vector<uint32_t> instrument_at(std::min<int>(instrument_count, instruments_max));
  std::vector<uint32_t> sample_at(std::min<int>(sample_count, samples_max));
  std::vector<uint32_t> pattern_at(std::min<int>(pattern_count, patterns_max));
  for (size_t i = 0; i < instrument_at.size(); ++i)
    instrument_at[i] = xm_read_u32(r, tables_at + 4 * i);
  const uint64_t samples_at = tables_at + 4 * uint64_t{instrument_count};
  for (size_t i = 0; i < sample_at.size(); ++i) sample_at[i] = xm_read_u32(r, samples_at + 4 * i);
  const uint64_t patterns_at = samples_at + 4 * uint64_t{sample_count};
  for (size_t i = 0; i < pattern_at.size(); ++i)
    pattern_at[i] = xm_read_u32(r, patterns_at + 4 * i);
  r->overrun = false;
  // Collected before the space after the tables is read, because load_after_tables needs the
  // lowest offset to know where that space ends.
  std::vector<uint32_t> all_offsets = instrument_at;
  all_offsets.insert(all_offsets.end(), sample_at.begin(), sample_at.end());
  all_offsets.insert(all_offsets.end(), pattern_at.begin(), pattern_at.end());
  // The message too: writers put it right after the edit history, where its first letters
  // would read as another tracker's chunk tag.
  if (info->special & IT_SPECIAL_MESSAGE) all_offsets.push_back(xm_read_u32(r, message_offset_at));
  r->overrun = false;
  if (!load_after_tables(load, patterns_at + 4 * uint64_t{pattern_count}, all_offsets)) return 0;

  song->flags = (info->flags & IT_FLAG_LINEAR) ? SONG_LINEAR_FREQUENCIES : 0;
  // A speed of 0 would give rows of no ticks, so it is replaced by 6.
  song->default_speed = static_cast<int16_t>(speed == 0 ? speed_default : speed);
  song->default_bpm = static_cast<int16_t>(tempo < tempo_least ? tempo_default : tempo);
  song->default_global_volume = info->global_volume;
  song->version = info->created_with;
  load_tracker_name(info->created_with, song->tracker, sizeof song->tracker);

  char* message = nullptr;
  const int message_read = load_message(load, &message);
  // Handed to the record before either result is tested, so a refusal just below leaves the text
  // with its owner.
  info->message = message;
  if (message == nullptr) return load_refuse_memory(load, "message: out of memory");
  if (!message_read) return 0;

  info->num_instruments = static_cast<int32_t>(instrument_at.size());
  if (info->num_instruments > 0) {
    load->instruments =
        static_cast<ItInstrument*>(load_calloc(info->num_instruments, sizeof(ItInstrument)));
    info->instruments = load->instruments;
    if (load->instruments == nullptr) return load_refuse_memory(load, "instrument table: out of memory");
    for (int i = 0; i < info->num_instruments; ++i) {
      ItInstrument* instrument = &load->instruments[i];
      // Defaults for every slot, whether it has an offset or not: each key plays its own note with
      // no sample. load_instrument changes them only when it finds a real header.
      instrument->global_volume = global_volume_max;
      instrument->pitch_pan_center = it_note_c5;
      for (int key = 0; key < it_keys; ++key)
        instrument->keyboard[key].note = static_cast<uint8_t>(key + it_note_first);
      if (instrument_at[i] != 0 && !load_instrument(load, instrument, instrument_at[i], i + 1))
        return 0;
    }
  }
  info->num_samples = static_cast<int32_t>(sample_at.size());
  if (info->num_samples > 0) {
    load->samples = static_cast<ItSample*>(load_calloc(info->num_samples, sizeof(ItSample)));
    info->samples = load->samples;
    if (load->samples == nullptr) return load_refuse_memory(load, "sample table: out of memory");
    for (int i = 0; i < info->num_samples; ++i) {
      ItSample* sample = &load->samples[i];
      // An empty slot keeps this speed, so c5_speed is never 0 in any record.
      sample->c5_speed = it_c5_speed_default;
      if (sample_at[i] != 0 && !load_sample(load, sample, sample_at[i], i + 1)) return 0;
      info->decode_faults += sample->decode_faults;
    }
  }
  if (!load_patterns(load, pattern_at)) return 0;
  // The highest pattern the played orders name, for the front ends' walk.
  int32_t referenced = 0;
  for (int i = 0; i < song->song_length; ++i) {
    const uint8_t number = song->order_table[i];
    // 254 and 255 are order marks, not patterns. The result is the highest number plus one, so
    // orders 0, 3, 255 give 4. It may exceed pattern_slots when an order names a pattern the file
    // does not have.
    if (number < patterns_max - 2) referenced = std::max<int32_t>(referenced, number + 1);
  }
  song->patterns_referenced = referenced;
  if (song->num_channels < 1) song->num_channels = 1;
  // The module ends where its last structure does, so bytes appended after it are not counted. The
  // end is clipped, since ranges may state more than the image holds.
  uint64_t end = 0;
  for (const Covered& c : load->covered) end = std::max(end, c.end);
  song->module_bytes = std::min(end, size);
  // Last, because everything not yet covered would count as a gap.
  load_find_extensions(load);
  return 1;
}

}  // namespace

bool it_probe(const uint8_t* image, size_t length) {
  // The length is tested before the compare, so a short or empty image is never read past its end.
  return image != nullptr && length >= 4 && std::memcmp(image, "IMPM", 4) == 0;
}

// Makes the song and its record, runs load_module and on a refusal frees the lot and returns null.
// The reason text and the kind are reset first, so after a success they read as empty and none.
Song* it_load(const uint8_t* image, size_t length, SongLoad mode, char* reason,
              size_t reason_bytes, LoadError* error) {
  if (reason != nullptr && reason_bytes != 0) reason[0] = '\0';
  if (error != nullptr) *error = LoadError::none;
  Song* song = static_cast<Song*>(std::calloc(1, sizeof(Song)));
  ItInfo* info = static_cast<ItInfo*>(std::calloc(1, sizeof(ItInfo)));
  if (song == nullptr || info == nullptr) {
    // One of the two may have been allocated; free ignores the null one.
    std::free(song);
    std::free(info);
    if (reason != nullptr && reason_bytes != 0)
      std::snprintf(reason, reason_bytes, "song record: out of memory");
    if (error != nullptr) *error = LoadError::out_of_memory;
    return nullptr;
  }
  // Linked before the load starts, so song_free on a refusal reaches the record too.
  song->it = info;
  song->format = it_format_name;
  // Set before the file is read: load_after_tables overwrites them only when it finds a whole
  // macro block.
  it_macros_default(&info->macros);
  ItLoad load{};
  load.song = song;
  load.info = info;
  // A null image becomes an empty one whatever length was passed, and is then refused for its
  // header.
  load.reader = xm_reader_make(std::span<const uint8_t>(image, image == nullptr ? 0 : length));
  load.tolerant = mode == SongLoad::tolerant;
  load.reason = reason;
  load.reason_bytes = reason_bytes;
  if (!load_module(&load)) {
    song_free(song);
    // A refusal always reports a kind: damaged stands in when none was named.
    if (error != nullptr) *error = load.error == LoadError::none ? LoadError::damaged : load.error;
    return nullptr;
  }
  return song;
}

void it_info_free(const ItInfo* info) {
  if (info == nullptr) return;
  for (int i = 0; i < info->num_samples; ++i) {
    const ItSample& sample = info->samples[i];
    // The two pointers name one record when the sample has no sustain loop; the test keeps it from
    // being freed twice.
    if (sample.sustained != sample.released) sample_record_free(sample.sustained);
    sample_record_free(sample.released);
  }
  std::free(const_cast<ItSample*>(info->samples));
  std::free(const_cast<ItInstrument*>(info->instruments));
  std::free(const_cast<char*>(info->message));
  std::free(const_cast<ItInfo*>(info));
}

void it_macros_default(ItMacros* macros) {
  // Leaves every macro not written below as an empty text: SF1..SFF and Z90..ZFF.
  std::memset(macros, 0, sizeof *macros);
  static constexpr const char* globals[it_global_macros] = {
      "FF", "FC", "", "9c n v", "9c n 0", "", "", "Bc 0 a 20 b", "Cc p"};
  for (int i = 0; i < it_global_macros; ++i)
    std::snprintf(macros->global[i], it_macro_bytes, "%s", globals[i]);
  std::snprintf(macros->parametered[0], it_macro_bytes, "F0F000z");
  // Steps of 8 over 16 macros: the first sets 0 and the last sets 15 x 8 = 120, written as
  // "F0F00178".
  constexpr int resonance_macros = 16;
  constexpr int resonance_step = 8;
  for (int i = 0; i < resonance_macros; ++i)
    std::snprintf(macros->fixed[i], it_macro_bytes, "F0F001%02X", i * resonance_step);
}
