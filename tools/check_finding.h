// sonovar-check's findings: one kind of thing a module uses that its rules play differently
// or not at all, with its count and first places, gathered by each format's scan and printed
// one a line.  Plain records; the check's one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr size_t check_places_shown = 3;  // places printed for each finding

struct Finding {
  std::string what;
  uint64_t count = 0;
  std::vector<std::string> places;  // the first check_places_shown, as order:row:channel
};

// Counts one meeting of `what` at (order, row, channel), adding the finding when it is new.
inline void check_note(std::vector<Finding>* findings, const std::string& what, int order,
                       int row, int channel) {
  Finding* finding = nullptr;
  for (Finding& f : *findings) {
    if (f.what == what) finding = &f;
  }
  if (finding == nullptr) {
    findings->push_back(Finding{what, 0, {}});
    finding = &findings->back();
  }
  ++finding->count;
  if (finding->places.size() < check_places_shown) {
    finding->places.push_back(std::to_string(order) + ":" + std::to_string(row) + ":" +
                              std::to_string(channel));
  }
}

// A finding that belongs to the whole module rather than to places in it (count 0, none).
inline void check_note_module(std::vector<Finding>* findings, const std::string& what) {
  findings->push_back(Finding{what, 0, {}});
}

// Prints the findings, one a line: "what: count, first at o:r:c, ..." or "what" alone.
inline void check_print(const std::vector<Finding>& findings) {
  for (const Finding& finding : findings) {
    if (finding.places.empty()) {
      std::printf("%s\n", finding.what.c_str());
      continue;
    }
    std::string places;
    for (const std::string& place : finding.places) places += (places.empty() ? "" : ", ") + place;
    std::printf("%s: %llu, first at %s\n", finding.what.c_str(),
                static_cast<unsigned long long>(finding.count), places.c_str());
  }
}
