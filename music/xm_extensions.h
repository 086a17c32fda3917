// What other trackers store after the last sample of an XM file: ModPlug Tracker's chunks
// (an id, a 32-bit length, the data: the song message, MIDI macros, pattern and channel
// names, plugins) and OpenMPT's two extension blocks (XTPM: instrument fields, each a code,
// a 16-bit size and that many bytes for every instrument; STPM: song fields, each a code, a
// 16-bit size and the data), read through the bounds-checked reader.  The codes are stored
// back to front in the file; here they are named the right way round ("PMM.").  No state of
// its own; the loading thread.
#pragma once

#include <cstdint>

#include "music/xm_info.h"

struct XmReader;

// What was found after the last sample.
struct XmExtensionsFound {
  bool any;               // four bytes or more follow the last sample
  uint8_t first_id[4];    // the first four of them
  bool openmpt_blocks;    // an XTPM or STPM block among the chunks
};

// Reads the chunks and blocks from `at` (the end of the last sample's data) to the end of the
// image, or up to the first bytes that are none of them, into info->stored and the list of
// things nothing here plays.  `instruments` is the song's instrument count (XTPM's fields
// hold a value for each).  A length past the image's end stops the reading; nothing is read
// outside the image.
XmExtensionsFound xm_read_extensions(XmReader* reader, uint64_t at, int instruments,
                                     XmInfo* info);
