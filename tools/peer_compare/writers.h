// The writers of XM files as the peer comparison and the behaviour probes tell them apart:
// how a fixture is laid out as each tracker saves a file, so that libopenmpt reads it as that
// tracker's and plays it by that tracker's rules, and whether libopenmpt's reading of a
// file's writer (its "tracker" metadata) is the one sonovar's rule finds.  Constant tables; any
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "music/xm_info.h"

struct XmModule;

// The layouts a probe fixture is written in.
enum class ProbeWriter : uint8_t {
  ft2,             // FastTracker 2's own file
  milkytracker,    // MilkyTracker's (its name and version in the tracker field)
  generic,         // rst's SoundTracker's: a follower of FastTracker 2 of no variant of its own
  modplug,         // ModPlug Tracker 1.16's: FastTracker 2's name, names padded with zeros
  openmpt,         // OpenMPT 1.31's, with the settings it stores for a new song
  openmpt_legacy,  // OpenMPT's, storing no compatibility settings (its old songs' playback)
};

struct ProbeWriterTag {
  ProbeWriter writer;
  const char* name;      // as peer_probes --writer names it
  XmWriter read_as;      // who sonovar's rule and libopenmpt read the fixture as written by
  const char* what;      // in words, for the lines
};

// The tag of a layout; the tag named `name` (null for none).
const ProbeWriterTag& probe_writer_tag(ProbeWriter writer);
const ProbeWriterTag* probe_writer_named(const char* name);
// The names, for a usage line ("ft2, milkytracker, ...").
std::string probe_writer_names();

// Lays the module description out as `writer`'s tracker saves a file: the tracker field and
// text layout, and what it stores after the last sample.
void probe_writer_layout(XmModule* module, ProbeWriter writer);

// Whether libopenmpt's name for a file's writer ("FastTracker 2 or compatible", "ModPlug
// Tracker 1.10 - 1.16", "OpenMPT 1.31.06.00", ...) is the writer sonovar's rule reads.
bool peer_writer_agrees(XmWriter ours, const std::string& libopenmpt_tracker);
