// The copy of an IT module that the peer comparison and the probes render: the module as
// Impulse Tracker 2.14 saves one, so that libopenmpt plays it by Impulse Tracker's own rules
// rather than another writer's (libopenmpt tells the writer of an IT from its version
// fields, the bytes IT leaves reserved and the extension blocks other trackers append).
// No process-wide values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// libopenmpt's name (its "tracker" metadata) for a file it plays by Impulse Tracker's rules.
constexpr char peer_it_writer[] = "Impulse Tracker 2.14";

struct PeerItCopy {
  std::vector<uint8_t> image;
  // What of another writer the copy reads as that writer saved it (two-channel samples, which
  // Impulse Tracker cannot save), one phrase each; empty for a file that has none.
  std::vector<std::string> reread;
};

// The copy: the version field 0x0214 (the compatible version too, unless it names the old
// instrument layout), the reserved bytes at 0x3C zero, the extended filter range flag
// cleared, and the tags of the extension blocks other trackers append (extended instrument
// and song properties, which our loader skips) blanked, so that libopenmpt skips them too.
// Everything else is the original's bytes.  An image too short for the header, or no IT,
// is returned unchanged.
PeerItCopy peer_it_copy(const std::vector<uint8_t>& image);

// True when the image is an IT module.
bool peer_is_it(const std::vector<uint8_t>& image);
