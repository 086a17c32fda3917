// The text of sonovar-play's views, apart from how it reaches the terminal: lines wrapped
// to the window's width, and the information view's lines from the song's own queries.
// No state; the main thread.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "play/status.h"

std::vector<std::string> status_wrap(const std::string& text, int width) {
  std::vector<std::string> lines;
  if (width < 1) width = 1;
  const size_t room = static_cast<size_t>(width);
  size_t at = 0;
  while (at < text.size()) {
    if (text.size() - at <= room) {
      lines.push_back(text.substr(at));
      break;
    }
    // The last space within the room ends the line; none: the word is cut at the width.
    size_t cut = text.rfind(' ', at + room);
    if (cut == std::string::npos || cut <= at) {
      lines.push_back(text.substr(at, room));
      at += room;
    } else {
      lines.push_back(text.substr(at, cut - at));
      at = cut + 1;
    }
    while (at < text.size() && text[at] == ' ') ++at;
  }
  return lines;
}

std::vector<std::string> status_info_lines(const PlayStatus* status, int width) {
  std::vector<std::string> lines;
  const sv_module* song = status->song;
  auto add = [&](const std::string& text) {
    for (const std::string& line : status_wrap(text, width)) lines.push_back(line);
  };
  char length[32];
  status_format_time(length, sizeof length, status->length_frames, status->rate);
  add(std::string("Format:   ") + sv_format(song) +
      "    Tracker: " + (sv_tracker(song)[0] != '\0' ? sv_tracker(song) : "(not named)"));
  add(std::string("Title:    ") + sv_title(song) + "    Rules: " + status->rules +
      "    Length: " + (status->length_frames < 0 ? "no end" : length));
  add("Channels: " + std::to_string(sv_channels(song)) + "    Orders: " +
      std::to_string(sv_orders(song)) + "    Instruments: " + std::to_string(sv_instruments(song)));
  // Each instrument with its samples' names, two columns where the width allows.
  constexpr int column_min = 38;
  const int columns = width >= 2 * column_min ? 2 : 1;
  const int column_width = width / columns;
  std::vector<std::string> entries;
  for (int i = 0; i < sv_instruments(song); ++i) {
    char label[16];
    std::snprintf(label, sizeof label, "%02X ", i + 1);
    std::string entry = std::string(label) + sv_instrument_name(song, i);
    const int samples = sv_samples(song, i);
    for (int s = 0; s < samples; ++s) {
      const char* name = sv_sample_name(song, i, s);
      // A sample named as its instrument says nothing more.
      if (name[0] != '\0' && std::strcmp(name, sv_instrument_name(song, i)) != 0) {
        entry += std::string(" | ") + name;
      }
    }
    if (static_cast<int>(entry.size()) > column_width - 1) {
      entry.resize(static_cast<size_t>(column_width > 1 ? column_width - 1 : 1));
    }
    entries.push_back(entry);
  }
  // The song message, line by line and wrapped, where the format has one.
  const std::string message = sv_message(song);
  if (!message.empty()) {
    lines.emplace_back("");
    size_t at = 0;
    for (;;) {
      const size_t end = message.find('\n', at);
      const std::string line =
          message.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (line.empty()) {
        lines.emplace_back("");
      } else {
        add(line);
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  lines.emplace_back("");
  const size_t rows =
      (entries.size() + static_cast<size_t>(columns) - 1) / static_cast<size_t>(columns);
  for (size_t r = 0; r < rows; ++r) {
    std::string line;
    for (int c = 0; c < columns; ++c) {
      const size_t index = r + static_cast<size_t>(c) * rows;
      if (index >= entries.size()) break;
      std::string cell = entries[index];
      if (c + 1 < columns) cell.resize(static_cast<size_t>(column_width), ' ');
      line += cell;
    }
    lines.push_back(line);
  }
  return lines;
}

std::string status_cell_text(const sv_cell& cell) {
  // Notes 1 .. 96 are C-0 .. B-7; 97 lets the note go (key-off); anything else is shown as
  // the byte the file holds.
  static constexpr const char* note_names[] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                               "F#", "G-", "G#", "A-", "A#", "B-"};
  constexpr int notes_per_octave = 12;
  constexpr uint8_t note_last = 96;
  constexpr uint8_t note_off = 97;
  constexpr int effect_digits = 10;  // effects 0-9, then A-Z
  char note[8];
  if (cell.note == 0) {
    std::snprintf(note, sizeof note, "...");
  } else if (cell.note <= note_last) {
    std::snprintf(note, sizeof note, "%s%d", note_names[(cell.note - 1) % notes_per_octave],
                  (cell.note - 1) / notes_per_octave);
  } else if (cell.note == note_off) {
    std::snprintf(note, sizeof note, "===");
  } else {
    std::snprintf(note, sizeof note, "?%02X", cell.note);
  }
  char instrument[8];
  char volume[8];
  char effect[8];
  if (cell.instrument == 0) {
    std::snprintf(instrument, sizeof instrument, "..");
  } else {
    std::snprintf(instrument, sizeof instrument, "%02X", cell.instrument);
  }
  if (cell.volume == 0) {
    std::snprintf(volume, sizeof volume, "..");
  } else {
    std::snprintf(volume, sizeof volume, "%02X", cell.volume);
  }
  if (cell.effect == 0 && cell.param == 0) {
    std::snprintf(effect, sizeof effect, "...");
  } else {
    const char name = cell.effect < effect_digits ? static_cast<char>('0' + cell.effect)
                                                  : static_cast<char>('A' + (cell.effect - effect_digits));
    std::snprintf(effect, sizeof effect, "%c%02X", name, cell.param);
  }
  return std::string(note) + " " + instrument + " " + volume + " " + effect;
}

std::vector<std::string> status_pattern_lines(const PlayStatus* status, int width, int rows) {
  std::vector<std::string> lines;
  const sv_module* song = status->song;
  const int pattern = status->position.pattern;
  const int pattern_rows = sv_pattern_rows(song, pattern);
  if (rows < 1 || pattern_rows < 1) return lines;
  // "  12 " then each channel "|C-4 01 40 A0F": as many channels as the width holds.
  constexpr int label_width = 5;
  constexpr int cell_width = 14;
  const int channels = sv_channels(song);
  int shown = (width - label_width) / cell_width;
  if (shown > channels) shown = channels;
  if (shown < 1) return lines;
  // The play position's row in the middle, the rows around it above and below.
  const int first = status->position.row - rows / 2;
  sv_cell cells[SV_MAX_CHANNELS];
  for (int r = first; r < first + rows; ++r) {
    if (r < 0 || r >= pattern_rows) {
      lines.emplace_back("");
      continue;
    }
    char label[16];
    std::snprintf(label, sizeof label, "%c%3d ", r == status->position.row ? '>' : ' ', r);
    std::string line = label;
    const int got = sv_pattern_row(song, pattern, r, cells, shown);
    for (int c = 0; c < got; ++c) line += "|" + status_cell_text(cells[c]);
    lines.push_back(line);
  }
  return lines;
}
