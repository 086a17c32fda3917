// The copy of a module that the peer comparison and the probes render: the module as
// FastTracker 2 saves one, so that libopenmpt plays it by FastTracker 2's own rules.
// libopenmpt tells the writer of an XM from what the format leaves to the program that
// saved it (the tracker field, the padding of names, byte 17 of each sample header, the
// header sizes, bytes after the last sample); a file that shows another writer's habits is
// played by that writer's rules, or by generic rules.  No process-wide values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// libopenmpt's name (its "tracker" metadata) for a file it plays by FastTracker 2's rules.
constexpr char peer_ft2_writer[] = "FastTracker 2 or compatible";

struct PeerFt2Copy {
  std::vector<uint8_t> image;
  // What another writer marked that FastTracker 2 does not know, and the copy reads as
  // FastTracker 2 does (so that libopenmpt plays what FastTracker 2 plays, not what that
  // writer meant), one phrase each; empty for a file that has none.
  std::vector<std::string> reread;
};

// The copy, structure by structure, as FastTracker 2 reads the file (each pattern is its
// stated header length and packed size; each instrument its stated header size, 40-byte
// sample headers and the sample data they count):
//   header      the tracker field "FastTracker v2.00   ", version 0x0104, header size 276
//               (the 256 orders at offset 80, the patterns right after them); of the
//               flags only bit 0 (the linear frequency table, all our loader reads)
//   names       the module, instrument and sample names as far as their first zero byte,
//               padded with spaces
//   samples     byte 17 the length of the name (trailing spaces not counted, also where
//               another writer marked ADPCM data there: FastTracker 2 reads the stated
//               length of plain deltas); a sample type with both loop bits is written as
//               ping-pong, as our loader plays it; another writer's stereo bit is cleared
//               (FastTracker 2 reads the two channels as one mono sample twice as long)
//   instruments type 0; one without samples is 33 bytes, through the sample header size
//   end         the copy ends after the last sample's data (what another tracker stores
//               there, OpenMPT's extension chunks, is dropped)
// A structure the image cuts off is copied as far as it goes, so a damaged module stays
// damaged the same way.  An image too short for the module header is returned unchanged.
PeerFt2Copy peer_ft2_copy(const std::vector<uint8_t>& image);
