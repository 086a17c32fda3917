// Reads ModPlug Tracker's chunks and OpenMPT's extension blocks after an XM file's last
// sample (music/xm_extensions.h).  Constant tables of the codes; no state, the loading thread.
#include "music/xm_extensions.h"

#include <cstring>
#include <iterator>

#include "music/xm_reader.h"

namespace {

constexpr uint64_t id_bytes = 4;
constexpr uint64_t chunk_length_bytes = 4;
constexpr uint64_t field_size_bytes = 2;
constexpr char instrument_block[] = "XTPM";  // as the file holds it
constexpr char song_block[] = "STPM";

// A field's code the right way round: most are held back to front (a four-character number
// written little-endian), a few of the later ones as they read.  `at` lies in the image.
void field_code(XmReader* r, uint64_t at, char code[5], char natural[5]) {
  for (uint64_t i = 0; i < id_bytes; ++i) {
    code[i] = static_cast<char>(xm_read_u8(r, at + 3 - i));
    natural[i] = static_cast<char>(xm_read_u8(r, at + i));
  }
  code[4] = '\0';
  natural[4] = '\0';
}

bool id_at(XmReader* r, uint64_t at, const char* id) {
  if (!xm_reader_has(r, at, id_bytes)) return false;
  for (uint64_t i = 0; i < id_bytes; ++i) {
    if (xm_read_u8(r, at + i) != static_cast<uint8_t>(id[i])) return false;
  }
  return true;
}

// A value of 1 to 4 bytes, little-endian.
uint32_t field_value(XmReader* r, uint64_t at, uint16_t size) {
  uint32_t value = 0;
  for (uint16_t i = 0; i < size && i < 4; ++i) value |= uint32_t{xm_read_u8(r, at + i)} << (8 * i);
  return value;
}

struct CodeWords {
  const char* code;
  const char* what;  // null: no sound depends on it (names, colours, the artist)
};

// ModPlug Tracker's chunks.
constexpr CodeWords chunk_words[] = {
    {"text", nullptr},
    {"PNAM", nullptr},
    {"CNAM", nullptr},
    {"MIDI", "MIDI macros (Zxx and \\xx, and the filter they drive, are not played)"},
    {"CHFX", "channels routed to plugins (plugins are not played)"},
};

// OpenMPT's instrument fields: none is played here.
constexpr CodeWords instrument_words[] = {
    {"VR..", "an instrument's own volume ramp"},
    {"R...", "an instrument's own resampling"},
    {"CS..", "an instrument's cutoff swing (the filter is not played)"},
    {"RS..", "an instrument's resonance swing (the filter is not played)"},
    {"FM..", "an instrument's filter mode (the filter is not played)"},
    {"PERN", "an instrument's pitch envelope release node"},
    {"AERN", "an instrument's pan envelope release node"},
    {"VERN", "an instrument's volume envelope release node"},
    {"PTTL", "an instrument's pitch and tempo lock"},
    {"PTTF", "an instrument's pitch and tempo lock"},
    {"PWD.", "an instrument's pitch wheel depth (MIDI)"},
    {"MiP.", "an instrument's plugin (plugins are not played)"},
    {"MC..", "an instrument's MIDI channel (MIDI is not played)"},
    {"MP..", "an instrument's MIDI program (MIDI is not played)"},
    {"MB..", "an instrument's MIDI bank (MIDI is not played)"},
    {"PVEH", "an instrument's plugin velocity handling (plugins are not played)"},
    {"PVOH", "an instrument's plugin volume handling (plugins are not played)"},
};

// OpenMPT's song fields the rules do not follow (those they follow are read below).
constexpr CodeWords song_words[] = {
    {"AUTH", nullptr},
    {"CCOL", nullptr},
    {"C...", nullptr},  // the channel count, also in the header
    {"RP..", nullptr},  // the restart position, also in the header
    {"VSTV", nullptr},  // the plugins' volume: no plugin plays
    {"MIMA", "MIDI mapping (MIDI is not played)"},
    {"DT..", "a tempo above 255"},
    {"ChnS", "settings of channels past 64"},
    {"SWNG", "the tempo swing"},
};

const char* words_of(const CodeWords* table, size_t count, const char* code, bool* known) {
  for (size_t i = 0; i < count; ++i) {
    if (std::strcmp(table[i].code, code) == 0) {
      *known = true;
      return table[i].what;
    }
  }
  *known = false;
  return nullptr;
}

// The words of a field whose code may be held either way round; `code` becomes the way the
// table names it.
const char* field_words(const CodeWords* table, size_t count, char code[5], const char* natural,
                        bool* known) {
  const char* what = words_of(table, count, code, known);
  if (!*known) {
    what = words_of(table, count, natural, known);
    if (*known) std::memcpy(code, natural, 5);
  }
  return what;
}

// XTPM from `at` (past its marker): fields up to the song block or the end; returns where
// the reading stopped.
uint64_t read_instrument_block(XmReader* r, uint64_t at, int instruments, XmInfo* info) {
  const uint64_t count = instruments > 0 ? static_cast<uint64_t>(instruments) : 0;
  while (xm_reader_has(r, at, id_bytes + field_size_bytes) && !id_at(r, at, song_block)) {
    char code[5];
    char natural[5];
    field_code(r, at, code, natural);
    const uint16_t size = xm_read_u16(r, at + id_bytes);
    at += id_bytes + field_size_bytes + uint64_t{size} * count;
    bool known = false;
    const char* what =
        field_words(instrument_words, std::size(instrument_words), code, natural, &known);
    xm_info_unfollowed(info, code, known ? what : "an instrument field this build does not know");
  }
  return at;
}

// STPM from `at` (past its marker) to the end of the image.
void read_song_block(XmReader* r, uint64_t at, XmInfo* info) {
  XmStored* stored = &info->stored;
  stored->present = true;
  while (xm_reader_has(r, at, id_bytes + field_size_bytes)) {
    char code[5];
    char natural[5];
    field_code(r, at, code, natural);
    const uint16_t size = xm_read_u16(r, at + id_bytes);
    const uint64_t data = at + id_bytes + field_size_bytes;
    if (!xm_reader_has(r, data, size)) break;  // cut off: what is there of it is no value
    at = data + size;
    if (std::strcmp(code, "PMM.") == 0) {
      const uint32_t mode = field_value(r, data, size);
      stored->mix_levels = mode <= static_cast<uint32_t>(XmMixLevels::compatible_ft2)
                               ? static_cast<XmMixLevels>(mode)
                               : XmMixLevels::unset;
      if (stored->mix_levels == XmMixLevels::unset)
        xm_info_unfollowed(info, code, "a mix-level mode this build does not know");
    } else if (std::strcmp(code, "TM..") == 0) {
      const uint32_t mode = field_value(r, data, size);
      stored->tempo_mode = mode <= static_cast<uint32_t>(XmTempoMode::modern)
                               ? static_cast<XmTempoMode>(mode)
                               : XmTempoMode::classic;
      if (mode > static_cast<uint32_t>(XmTempoMode::modern)) {
        xm_info_unfollowed(info, code, "a tempo mode this build does not know");
      } else if (stored->tempo_mode == XmTempoMode::alternative) {
        // Its ticks last 1 s / tempo here too, but a tempo change lands a few milliseconds
        // from where libopenmpt places it.
        xm_info_unfollowed(info, code, "the alternative tempo mode (its tempo changes are not "
                                       "placed exactly)");
      }
    } else if (std::strcmp(code, "RPB.") == 0) {
      stored->rows_per_beat = field_value(r, data, size);
    } else if (std::strcmp(code, "RPM.") == 0) {
      stored->rows_per_measure = field_value(r, data, size);
    } else if (std::strcmp(code, "CWV.") == 0) {
      stored->created_with = field_value(r, data, size);
    } else if (std::strcmp(code, "LSWV") == 0) {
      stored->saved_with = field_value(r, data, size);
    } else if (std::strcmp(code, "SPA.") == 0) {
      stored->sample_preamp = field_value(r, data, size);
    } else if (std::strcmp(code, "DGV.") == 0) {
      stored->global_volume = field_value(r, data, size);
    } else if (std::strcmp(code, "MSF.") == 0) {
      const uint16_t kept = size < xm_play_flag_bytes ? size : xm_play_flag_bytes;
      for (uint16_t i = 0; i < kept; ++i) stored->play_flags[i] = xm_read_u8(r, data + i);
      stored->flag_bytes = static_cast<uint8_t>(kept);
    } else {
      bool known = false;
      const char* what = field_words(song_words, std::size(song_words), code, natural, &known);
      if (!known) what = "a song setting this build does not know";
      if (what != nullptr) xm_info_unfollowed(info, code, what);
    }
  }
}

}  // namespace

XmExtensionsFound xm_read_extensions(XmReader* r, uint64_t at, int instruments, XmInfo* info) {
  XmExtensionsFound found{};
  found.any = xm_reader_has(r, at, id_bytes);
  for (uint64_t i = 0; found.any && i < id_bytes; ++i) found.first_id[i] = xm_read_u8(r, at + i);
  info->stored.mix_levels = XmMixLevels::unset;
  while (xm_reader_has(r, at, id_bytes)) {
    if (id_at(r, at, instrument_block)) {
      found.openmpt_blocks = true;
      at = read_instrument_block(r, at + id_bytes, instruments, info);
      continue;
    }
    if (id_at(r, at, song_block)) {
      found.openmpt_blocks = true;
      read_song_block(r, at + id_bytes, info);
      return found;
    }
    char id[5];
    for (uint64_t i = 0; i < id_bytes; ++i) id[i] = static_cast<char>(xm_read_u8(r, at + i));
    id[4] = '\0';
    bool known = false;
    const char* what = words_of(chunk_words, std::size(chunk_words), id, &known);
    // FX00..FX99 and F100..F255: a plugin's slot and its data.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!known && id[0] == 'F' && (id[1] == 'X' || digit(id[1])) && digit(id[2]) && digit(id[3])) {
      known = true;
      what = "a plugin (plugins are not played)";
    }
    if (!known || !xm_reader_has(r, at + id_bytes, chunk_length_bytes)) break;
    if (what != nullptr) xm_info_unfollowed(info, id, what);
    at += id_bytes + chunk_length_bytes + xm_read_u32(r, at + id_bytes);
  }
  return found;
}
