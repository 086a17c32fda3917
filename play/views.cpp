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
