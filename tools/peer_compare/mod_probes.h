// The MOD rows of the behaviour probe table: one small fixture per effect, E command and
// replay quirk of ProTracker (and of the PC trackers' multichannel files), written with the
// MOD writer, and the image of a MOD fixture.  No process-wide values; any thread.
//
// A MOD fixture's cells carry the song model's note (37 is ProTracker's C-1, music/
// amiga_periods.h; the image holds its period at finetune 0), the sample number and the
// effect digit and parameter; the volume field is unused.  Every pattern has 64 rows: a
// fixture of fewer rows ends with a jump back to order 0 on its last row (in the last
// channel), where both players find the song's end.  Speed and tempo other than 6 and 125
// are set by F commands on row 0 of the last channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ProbeFixture;

// libopenmpt's names for the readings the protracker rules follow: ProTracker's of a
// four-channel M.K. file, the PC trackers' of an xCHN file.
constexpr char probe_mod_writer_protracker[] = "Generic ProTracker or compatible";
constexpr char probe_mod_writer_pc[] = "Generic MOD-compatible Tracker";

// Appends the MOD probes to the table, the MOD calibration note first.
void probe_mod_cases(std::vector<ProbeFixture>* table);

// The MOD image of a MOD fixture.
std::vector<uint8_t> probe_build_mod(const ProbeFixture& fixture);

// The writer libopenmpt must read a MOD fixture as.
std::string probe_mod_writer(const ProbeFixture& fixture);
