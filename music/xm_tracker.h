// The one rule that tells the writers of an XM file apart: the tracker field first, then,
// for a file that carries FastTracker 2's name, the traces another writer leaves in what the
// format leaves to the program that saves it (name padding, the instruments' type bytes and
// header sizes, byte 17 of each sample header, the header's flags, blocks after the last
// sample).  It follows libopenmpt 0.6.9's reading of the same bytes, measured trait by trait
// (each step below says what was measured); the numbers R1..R15 are those of the XM
// variants notes.  The loader feeds it as it walks the file, in the file's order, because
// the traits meet in that order: a file read as ModPlug Tracker's from its song name and
// then holding a sample header no ModPlug Tracker writes is no longer ModPlug Tracker's,
// while the same header in a FastTracker 2 file changes nothing.  Plain state, no
// process-wide values; the loading thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "music/xm_info.h"

struct XmWriterGuess {
  XmWriter writer;
  // The tracker field named the writer outright (another tracker's name): no trace changes it
  // but OpenMPT's blocks (which any of OpenMPT's versions writes under any name it saves as).
  bool named;
  // FastTracker 2's name, but a header another writer's (its size or version): the traces
  // of ModPlug Tracker do not name it, only OpenMPT's blocks do.
  bool foreign_header;
  bool modplug_flag;              // the header's flag 0x1000 (ModPlug Tracker's own)
  uint8_t first_instrument_type;  // the type byte of instrument 1
  char evidence[xm_evidence_bytes];
};

// The module header: the 20-byte tracker field and song name as stored, the version, the
// header size and the flags.
void xm_guess_header(XmWriterGuess* guess, const uint8_t tracker[20], const uint8_t song_name[20],
                     uint16_t version, uint32_t header_size, uint16_t flags);
// Instrument `index` (1-based): its header size, sample count and type byte; `blank` when
// every byte from its type byte to its header's end is zero (an instrument without samples).
void xm_guess_instrument(XmWriterGuess* guess, int index, uint32_t header_size,
                         uint16_t samples, uint8_t type, bool blank);
// A sample header's byte 17 (FastTracker 2: the name's length; ModPlug Tracker: 0, or 0xAD
// for its ADPCM data) and whether the sample is ModPlug's ADPCM (8-bit, one channel).
void xm_guess_sample(XmWriterGuess* guess, int instrument, int slot, uint8_t reserved,
                     bool adpcm);
// After the last sample: the four bytes there, and whether a block of OpenMPT's extensions
// (XTPM or STPM) was found among the chunks that follow.
void xm_guess_end(XmWriterGuess* guess, const uint8_t* first_id, bool openmpt_blocks);

// The writer decided and the evidence, into the record.
void xm_guess_finish(const XmWriterGuess* guess, XmInfo* info);
