// The writers of XM files for the peer comparison and the probes (writers.h): the fixtures'
// layouts by tracker and the agreement of libopenmpt's reading with ours.  Constant tables;
// any thread.
#include "tools/peer_compare/writers.h"

#include <iterator>
#include <vector>

#include "tools/peer_compare/ft2_copy.h"
#include "tools/xm_writer.h"

namespace {

constexpr ProbeWriterTag writer_tags[] = {
    {ProbeWriter::ft2, "ft2", XmWriter::fasttracker2, "as FastTracker 2 saves it"},
    {ProbeWriter::milkytracker, "milkytracker", XmWriter::milkytracker,
     "as MilkyTracker saves it"},
    {ProbeWriter::generic, "generic", XmWriter::other, "as rst's SoundTracker saves it"},
    {ProbeWriter::modplug, "modplug", XmWriter::modplug, "as ModPlug Tracker 1.16 saves it"},
    {ProbeWriter::openmpt, "openmpt", XmWriter::openmpt,
     "as OpenMPT 1.31 saves a new song, its settings stored"},
    {ProbeWriter::openmpt_legacy, "openmpt-legacy", XmWriter::openmpt,
     "as OpenMPT saves an old song, no compatibility settings stored"},
};

constexpr char milkytracker_name[] = "MilkyTracker 1.04.00";
constexpr char openmpt_name[] = "OpenMPT 1.31.06.00";
constexpr char soundtracker_name[] = "rst's SoundTracker";
constexpr char ft2_name[] = "FastTracker v2.00";  // the writer pads it with spaces
constexpr char ft2_name_padded[] = "FastTracker v2.00   ";
// The compatibility settings OpenMPT 1.31 stores for a new XM song (its song field MSF., as
// stereo.xm, libxmp_test.xm and the other shared files OpenMPT 1.31 saved hold it): every
// one of FastTracker 2's behaviours on.
constexpr uint8_t openmpt_new_song_flags[] = {0x01, 0x07, 0x02, 0x00, 0x00, 0x01, 0xF8, 0xFF,
                                              0xFF, 0x1F, 0x40, 0x27, 0x04, 0x00, 0x01};
constexpr uint32_t mix_levels_compatible = 4;  // OpenMPT's default for a new XM song

bool starts_with(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

const ProbeWriterTag& probe_writer_tag(ProbeWriter writer) {
  for (const ProbeWriterTag& tag : writer_tags) {
    if (tag.writer == writer) return tag;
  }
  return writer_tags[0];
}

const ProbeWriterTag* probe_writer_named(const char* name) {
  for (const ProbeWriterTag& tag : writer_tags) {
    if (std::string(tag.name) == name) return &tag;
  }
  return nullptr;
}

std::string probe_writer_names() {
  std::string names;
  for (const ProbeWriterTag& tag : writer_tags) names += (names.empty() ? "" : ", ") + std::string(tag.name);
  return names;
}

void probe_writer_layout(XmModule* module, ProbeWriter writer) {
  module->trailer.clear();
  switch (writer) {
    case ProbeWriter::ft2:
      module->tracker = ft2_name;
      module->text = XmTextLayout::ft2;
      break;
    case ProbeWriter::milkytracker:
      module->tracker = milkytracker_name;
      module->text = XmTextLayout::ft2;
      break;
    case ProbeWriter::generic:
      module->tracker = soundtracker_name;
      module->text = XmTextLayout::ft2;
      break;
    case ProbeWriter::modplug:
      // FastTracker 2's name as FastTracker 2 pads it, every other name padded with zeros and
      // byte 17 of each sample header 0.
      module->tracker = ft2_name_padded;
      module->text = XmTextLayout::zeros;
      break;
    case ProbeWriter::openmpt:
    case ProbeWriter::openmpt_legacy: {
      module->tracker = openmpt_name;
      module->text = XmTextLayout::ft2;
      std::vector<XmSongField> fields = {{"PMM.", xm_field_u32(mix_levels_compatible)}};
      if (writer == ProbeWriter::openmpt) {
        fields.push_back({"MSF.", std::vector<uint8_t>(std::begin(openmpt_new_song_flags),
                                                       std::end(openmpt_new_song_flags))});
      }
      module->trailer = xm_openmpt_blocks(fields);
      break;
    }
  }
}

bool peer_writer_agrees(XmWriter ours, const std::string& theirs) {
  switch (ours) {
    case XmWriter::fasttracker2:
      return theirs == peer_ft2_writer;
    case XmWriter::ft2_clone:
      return theirs == "Fasttracker II clone";
    case XmWriter::milkytracker:
    case XmWriter::milkytracker_unversioned:
      return starts_with(theirs, "MilkyTracker");
    case XmWriter::modplug:
      return starts_with(theirs, "ModPlug Tracker");
    case XmWriter::openmpt:
      return starts_with(theirs, "OpenMPT");
    case XmWriter::other:
      break;
  }
  return theirs != peer_ft2_writer && theirs != "Fasttracker II clone" &&
         !starts_with(theirs, "MilkyTracker") && !starts_with(theirs, "ModPlug Tracker") &&
         !starts_with(theirs, "OpenMPT");
}
