// sonovar-check's listing for IT modules (check_it.h): the cells of the orders the it rules
// play, the channels' surround, the MIDI macros Zxx runs, and the header's flags and the
// additions other trackers wrote.  No state of its own; the check's one thread.
#include "tools/check_it.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/text.h"
#include "music/it_effects.h"
#include "music/it_info.h"
#include "music/song.h"

namespace {

constexpr uint8_t order_skip = 254;  // the order table's "+++": passed over
constexpr uint8_t order_end = 255;   // "---": the song ends here
constexpr uint8_t fixed_macros_first = 0x80;  // Z80..ZFF run the fixed macros
constexpr uint8_t separation_full = 128;      // the header's stereo separation, 100 %

// True when the it rules act on the macro: empty, the filter's own messages (F0 F0 00 xx
// cutoff, F0 F0 01 xx resonance) or a reset (FA, FC, FF).  Anything else is a MIDI message,
// which sounds nothing without a MIDI device.
bool check_macro_plays(const char* text) {
  std::string bytes;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\t') bytes.push_back(static_cast<char>(std::toupper(*p)));
  }
  return bytes.empty() || bytes.rfind("F0F000", 0) == 0 || bytes.rfind("F0F001", 0) == 0 ||
         bytes == "FA" || bytes == "FC" || bytes == "FF";
}

// A cell's effect the it rules play differently or not at all, or empty.
std::string check_it_effect(const NoteCell& cell) {
  if (cell.effect > it_fx_last) {
    return "effect number " + std::to_string(cell.effect) +
           " (another tracker's, past Z: not played)";
  }
  if (cell.effect != it_fx_special) return "";
  const uint8_t command = cell.param >> 4;
  const uint8_t x = cell.param & 0x0F;
  char text[96];
  if (command == it_sx_glissando) {
    return "effect S1x (glissando: not played, as Impulse Tracker does not play it)";
  }
  if (command == it_sx_sound && x == it_s9_surround_on) {
    return "effect S91 (surround: played centred)";
  }
  if (command == it_sx_sound && x != it_s9_surround_off) {
    std::snprintf(text, sizeof text, "effect S9%X (another tracker's sound control: not played)",
                  static_cast<unsigned>(x));
    return text;
  }
  return "";
}

void check_it_cells(const Song* song, std::vector<Finding>* findings) {
  const ItInfo* it = song->it;
  std::vector<uint8_t> active_macro(static_cast<size_t>(song->num_channels), 0);
  for (int order = 0; order < song->song_length; ++order) {
    const uint8_t number = song->order_table[order];
    if (number == order_end) break;
    if (number == order_skip || number >= song->pattern_slots) continue;
    const Pattern& pattern = song->patterns[number];
    if (pattern.cells == nullptr) continue;
    for (int row = 0; row < pattern.rows; ++row) {
      for (int channel = 0; channel < song->num_channels; ++channel) {
        const NoteCell& cell = pattern.cells[row * song->num_channels + channel];
        const std::string effect = check_it_effect(cell);
        if (!effect.empty()) check_note(findings, effect, order, row, channel);
        if (cell.effect == it_fx_special && (cell.param >> 4) == it_sx_macro_select)
          active_macro[static_cast<size_t>(channel)] = cell.param & 0x0F;
        if (cell.effect != it_fx_macro) continue;
        const char* text = cell.param < fixed_macros_first
                               ? it->macros.parametered[active_macro[static_cast<size_t>(channel)]]
                               : it->macros.fixed[cell.param - fixed_macros_first];
        if (check_macro_plays(text)) continue;
        check_note(findings,
                   "effect Z through the macro \"" + cli_escape(text) +
                       "\" (a MIDI message: it sounds nothing)",
                   order, row, channel);
      }
    }
  }
}

void check_it_module(const Song* song, std::vector<Finding>* findings) {
  const ItInfo* it = song->it;
  std::string surround;
  for (int channel = 0; channel < song->num_channels && channel < it_channels; ++channel) {
    if ((it->channel_pan[channel] & ~it_pan_disabled) != it_pan_surround) continue;
    surround += (surround.empty() ? "" : ", ") + std::to_string(channel + 1);
  }
  if (!surround.empty())
    check_note_module(findings, "surround on channel " + surround + " (played centred)");
  if (it->separation != separation_full && (it->flags & IT_FLAG_STEREO)) {
    check_note_module(findings, "stereo separation " + std::to_string(it->separation) +
                                    " of 128 (the pans play whole, as libopenmpt's reading; "
                                    "the player's own separation applies)");
  }
  if (it->flags & IT_FLAG_MIDI_PITCH)
    check_note_module(findings, "MIDI pitch wheel control (header flag 0x40): not played");
  if (it->decode_faults != 0) {
    check_note_module(findings, std::to_string(it->decode_faults) +
                                    " damaged compressed sample block(s) (they play as silence)");
  }
  struct Extension {
    uint32_t bit;
    const char* what;
  };
  // (Effect numbers past Z are listed at their cells.)
  static constexpr Extension extensions[] = {
      {IT_EXT_INSTRUMENT_PROPERTIES, "another tracker's extended instrument properties (XTPM)"},
      {IT_EXT_SONG_PROPERTIES, "another tracker's extended song properties (STPM)"},
      {IT_EXT_PLUGINS, "plugin data (FXnn, CHFX)"},
      {IT_EXT_NAMES, "pattern and channel names (PNAM, CNAM)"},
      {IT_EXT_FILTER_RANGE, "the extended filter range flag"},
      {IT_EXT_MPTM, "the MPTM format's additions"},
      {IT_EXT_OTHER_CHUNK, "another chunk after the tables"},
  };
  for (const Extension& extension : extensions) {
    if (it->extensions & extension.bit)
      check_note_module(findings, std::string("skipped: ") + extension.what);
  }
}

}  // namespace

std::vector<Finding> check_it_scan(const Song* song) {
  std::vector<Finding> findings;
  if (song->it == nullptr) return findings;
  check_it_cells(song, &findings);
  check_it_module(song, &findings);
  return findings;
}
