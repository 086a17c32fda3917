// The rule that tells the writers of an XM file apart (music/xm_tracker.h), step by step as
// the loader meets the traits.  Each step says what libopenmpt 0.6.9 was measured to read
// (`openmpt123 --info` on a FastTracker 2 file changed in that one trait).  No process-wide
// state; the loading thread.
#include "music/xm_tracker.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t tracker_bytes = 20;
// FastTracker 2's own tracker field: the text and three spaces, no zero byte.
constexpr char ft2_tracker[] = "FastTracker v2.00   ";
static_assert(sizeof ft2_tracker - 1 == tracker_bytes);
// R1: ModPlug Tracker 1.0's field, with its extra space.
constexpr char modplug_beta_tracker[] = "FastTracker v 2.00";
constexpr char clone_tracker[] = "Fasttracker II clone";
constexpr char milkytracker_prefix[] = "MilkyTracker";  // R15
constexpr char openmpt_prefix[] = "OpenMPT ";           // R14
constexpr char modplug_prefix[] = "ModPlug Tracker";
constexpr uint32_t ft2_header_size = 276;            // 20 + the whole order table
constexpr uint16_t ft2_version = 0x0104;             // every FastTracker 2 2.0x
constexpr uint32_t ft2_instrument_header = 263;      // with samples
constexpr uint32_t ft2_empty_instrument_header = 33;  // without: through the sample header size
constexpr uint16_t modplug_flag = 0x1000;             // a header flag of ModPlug Tracker's own
constexpr uint8_t adpcm_mark = 0xAD;

bool field_is(const uint8_t* field, const char* text) {
  return std::memcmp(field, text, std::strlen(text)) == 0;
}

void guess_set(XmWriterGuess* guess, XmWriter writer, const char* evidence) {
  guess->writer = writer;
  std::snprintf(guess->evidence, sizeof guess->evidence, "%s", evidence);
}

// FastTracker 2's name and header, no trace of another writer yet.
bool still_ft2(const XmWriterGuess* guess) {
  return guess->writer == XmWriter::fasttracker2 && !guess->named && !guess->foreign_header;
}

bool from_ft2_name(const XmWriterGuess* guess) {
  return !guess->named && !guess->foreign_header;
}

}  // namespace

void xm_guess_header(XmWriterGuess* guess, const uint8_t tracker[20], const uint8_t song_name[20],
                     uint16_t version, uint32_t header_size, uint16_t flags) {
  *guess = XmWriterGuess{};
  guess->named = true;
  // Another tracker's own name decides (measured: each plays by its name whatever else the
  // file holds, but for OpenMPT's blocks, xm_guess_end).
  if (field_is(tracker, clone_tracker)) {
    guess_set(guess, XmWriter::ft2_clone, "the tracker field names the FastTracker 2 clone");
    return;
  }
  if (field_is(tracker, milkytracker_prefix)) {
    // Measured: libopenmpt plays a file whose field names MilkyTracker with a version (as
    // every release since 0.90 writes it) otherwise than one with the name alone.
    const size_t name = sizeof milkytracker_prefix - 1;
    bool versioned = false;
    for (size_t i = name; i < tracker_bytes; ++i) versioned = versioned || (tracker[i] != ' ' && tracker[i] != 0);
    if (versioned) {
      guess_set(guess, XmWriter::milkytracker, "R15: the tracker field names MilkyTracker and its version");
    } else {
      guess_set(guess, XmWriter::milkytracker_unversioned,
                "R15: the tracker field names MilkyTracker, without a version");
    }
    return;
  }
  if (field_is(tracker, openmpt_prefix)) {
    guess_set(guess, XmWriter::openmpt, "R14: the tracker field names OpenMPT");
    return;
  }
  if (field_is(tracker, modplug_beta_tracker)) {
    guess_set(guess, XmWriter::modplug, "R1: the tracker field is ModPlug Tracker 1.0's");
    return;
  }
  if (field_is(tracker, modplug_prefix)) {
    guess_set(guess, XmWriter::modplug, "the tracker field names ModPlug Tracker");
    return;
  }
  if (std::memcmp(tracker, ft2_tracker, tracker_bytes) != 0) {
    // FastTracker 2's text padded with zeros instead of spaces is another writer too
    // (measured: libopenmpt names it by the field and plays it by its generic rules).
    guess_set(guess, XmWriter::other, "the tracker field names another writer");
    return;
  }
  guess->named = false;
  guess_set(guess, XmWriter::fasttracker2,
            "the tracker field is FastTracker 2's and nothing in the file says otherwise");
  // Measured: a header of another size than 276, or a version before 0x0104 (FastTracker 2's
  // pre-releases wrote a layout of their own), is no FastTracker 2 file, and ModPlug
  // Tracker's traces do not make it one of ModPlug Tracker's either.
  if (header_size != ft2_header_size) {
    guess->foreign_header = true;
    guess_set(guess, XmWriter::other,
              "FastTracker 2's name on a header of another size than 276 bytes: another writer");
    return;
  }
  if (version < ft2_version) {
    guess->foreign_header = true;
    guess_set(guess, XmWriter::other,
              "FastTracker 2's name on a version before 1.04: another writer");
    return;
  }
  // R3: FastTracker 2 pads the song name with spaces; a zero byte anywhere in the 20 is
  // ModPlug Tracker's padding (measured: also a name of zeros alone; a name of 20 characters
  // or of spaces alone stays FastTracker 2's).
  if (std::memchr(song_name, 0, tracker_bytes) != nullptr) {
    guess_set(guess, XmWriter::modplug, "R3: the song name is padded with zero bytes");
  }
  // A flag of ModPlug Tracker's own in the header (0x1000) counts with the blocks after the
  // last sample (xm_guess_end): measured, no sample header changes it.
  guess->modplug_flag = (flags & modplug_flag) != 0;
}

void xm_guess_instrument(XmWriterGuess* guess, int index, uint32_t header_size,
                         uint16_t samples, uint8_t type, bool blank) {
  if (index == 1) guess->first_instrument_type = type;
  if (!from_ft2_name(guess)) return;
  // FastTracker 2 leaves one byte of its memory in every instrument's type field, the same
  // in each, with samples or without (measured: a file whose type bytes differ is neither
  // FastTracker 2's nor, while it reads as FastTracker 2's, ModPlug Tracker's; ModPlug
  // Tracker's stays so).
  if (type != guess->first_instrument_type && still_ft2(guess)) {
    guess_set(guess, XmWriter::other, "the instruments' type bytes differ");
  }
  if (samples == 0) {
    // R6: ModPlug Tracker saves an instrument without samples at full size, zero after its
    // name (measured: from any reading so far); FastTracker 2 through its sample header size
    // (33 bytes); any other layout is a third writer's.
    if (header_size >= ft2_instrument_header && blank) {
      guess_set(guess, XmWriter::modplug,
                "R6: an instrument without samples is stored at full size, blank");
    } else if (header_size != ft2_empty_instrument_header && guess->writer != XmWriter::other) {
      guess_set(guess, XmWriter::other,
                "an instrument without samples has a header size of neither FastTracker 2 nor "
                "ModPlug Tracker");
    }
    return;
  }
  // Measured: an instrument header of another size than 263 is neither tracker's.
  if (header_size != ft2_instrument_header && guess->writer != XmWriter::other) {
    guess_set(guess, XmWriter::other, "an instrument header is not 263 bytes long");
    return;
  }
}

void xm_guess_sample(XmWriterGuess* guess, int instrument, int slot, uint8_t reserved,
                     bool adpcm) {
  (void)instrument;
  (void)slot;
  (void)adpcm;
  // R4, R5: ModPlug Tracker writes 0 in byte 17 (measured: a file read as ModPlug Tracker's
  // by its padding with any other value there, also ModPlug's ADPCM mark 0xAD, reads as a
  // third writer's; in a FastTracker 2 file the byte changes nothing).
  if (reserved != 0 && from_ft2_name(guess) && guess->writer == XmWriter::modplug) {
    guess_set(guess, XmWriter::other,
              reserved == adpcm_mark
                  ? "ModPlug Tracker's padding, but ADPCM-marked samples: another writer"
                  : "ModPlug Tracker's padding, but a sample header's byte 17 is not 0");
  }
}

void xm_guess_end(XmWriterGuess* guess, const uint8_t* first_id, bool openmpt_blocks) {
  // R2: OpenMPT writes its extension blocks under every name it saves as (measured: also
  // under MilkyTracker's, the clone's and another writer's name, and after a header of
  // another size).
  if (openmpt_blocks) {
    guess->named = true;
    guess_set(guess, XmWriter::openmpt,
              guess->writer == XmWriter::openmpt
                  ? "R14: the tracker field names OpenMPT, which stores its settings after the "
                    "last sample"
                  : "R2: OpenMPT's extension blocks follow the last sample");
    return;
  }
  // R2: a chunk of ModPlug Tracker's after the last sample (the song message, MIDI macros,
  // pattern or channel names, plugins) under FastTracker 2's name and header.
  if (!from_ft2_name(guess)) return;
  if (guess->modplug_flag) {
    guess_set(guess, XmWriter::modplug, "the header holds ModPlug Tracker's flag 0x1000");
  }
  if (first_id == nullptr) return;
  static constexpr const char* modplug_chunks[] = {"text", "MIDI", "PNAM", "CNAM", "CHFX"};
  const auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  // FX00..FX99 and F100..F255: plugins.
  bool chunk = first_id[0] == 'F' && (first_id[1] == 'X' || digit(first_id[1])) &&
               digit(first_id[2]) && digit(first_id[3]);
  for (const char* id : modplug_chunks) chunk = chunk || std::memcmp(first_id, id, 4) == 0;
  if (chunk) {
    guess_set(guess, XmWriter::modplug, "R2: a chunk of ModPlug Tracker's follows the last sample");
  }
}

void xm_guess_finish(const XmWriterGuess* guess, XmInfo* info) {
  info->writer = guess->writer;
  std::snprintf(info->evidence, sizeof info->evidence, "%s", guess->evidence);
}

const char* xm_writer_name(XmWriter writer) {
  switch (writer) {
    case XmWriter::fasttracker2:
      return "FastTracker 2";
    case XmWriter::ft2_clone:
      return "the FastTracker 2 clone";
    case XmWriter::milkytracker:
    case XmWriter::milkytracker_unversioned:
      return "MilkyTracker";
    case XmWriter::modplug:
      return "ModPlug Tracker";
    case XmWriter::openmpt:
      return "OpenMPT";
    case XmWriter::other:
      break;
  }
  return "another tracker";
}
