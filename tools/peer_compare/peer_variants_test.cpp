// XM files of the trackers after FastTracker 2 beside libopenmpt (its public C interface, a
// black box): the writer sonovar's rule reads from a file is the one libopenmpt reads, and
// fixtures of what only those trackers write (ModPlug's ADPCM samples, OpenMPT's
// two-channel samples, 64 channels) play as libopenmpt plays them, each by the rules of the
// writer the file is laid out as.  Built where the peer comparison's libraries are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/rules.h"
#include "music/song.h"
#include "music/xm_info.h"
#include "tools/peer_compare/peers.h"
#include "tools/peer_compare/writers.h"
#include "tools/xm_writer.h"

namespace {

constexpr char ft2_tracker[] = "FastTracker v2.00";
constexpr char openmpt_tracker[] = "OpenMPT 1.31.06.00";

// A looping 8-bit tone with two overtones, `frames` values at full swing `amplitude`.
std::vector<int16_t> tone_values(int frames, double amplitude, int cycles) {
  std::vector<int16_t> values;
  for (int i = 0; i < frames; ++i) {
    const double phase = 2.0 * M_PI * cycles * i / frames;
    const double v = 0.6 * std::sin(phase) + 0.3 * std::sin(2 * phase + 0.5) +
                     0.1 * std::sin(5 * phase);
    values.push_back(static_cast<int16_t>(std::lround(v * amplitude)));
  }
  return values;
}

// One instrument of one looping sample; notes on `channels` channels over 2 patterns.
XmModule tone_module(uint16_t channels, const XmSample& sample,
                     const std::function<void(XmPattern*, int)>& notes) {
  XmModule module;
  module.name = "variants";
  module.channels = channels;
  module.orders = {0, 1};
  for (int p = 0; p < 2; ++p) {
    XmPattern pattern = xm_pattern_make(32, channels);
    notes(&pattern, p);
    module.patterns.push_back(pattern);
  }
  XmInstrument instrument;
  instrument.name = "tone";
  instrument.samples.push_back(sample);
  module.instruments.push_back(instrument);
  return module;
}

// A melody in channel `channel`: a note every 8 rows, each at its own volume.
void melody(XmPattern* pattern, int p, int channel) {
  static constexpr uint8_t notes[] = {49, 53, 56, 61, 44, 51, 58, 46};
  for (int i = 0; i < 4; ++i) {
    const uint8_t note = notes[(p * 4 + i) % 8];
    xm_cell(pattern, i * 8, channel) =
        NoteCell{note, 1, static_cast<uint8_t>(0x10 + 0x30 - 8 * i), 0, 0};
  }
}

// The best Pearson correlation of our render with libopenmpt's over both sides, libopenmpt's
// shifted by up to `max_lag` frames either way (the players start a note's sound a few
// frames apart).
double aligned_correlation(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref,
                           int max_lag) {
  const int64_t frames = static_cast<int64_t>(std::min(ours.size(), ref.size()) / 2);
  double best = -1.0;
  for (int lag = -max_lag; lag <= max_lag; ++lag) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    int64_t n = 0;
    for (int64_t f = max_lag; f + max_lag < frames; ++f) {
      for (int side = 0; side < 2; ++side) {
        const double a = ours[static_cast<size_t>(f * 2 + side)];
        const double b = ref[static_cast<size_t>((f + lag) * 2 + side)];
        sa += a;
        sb += b;
        saa += a * a;
        sbb += b * b;
        sab += a * b;
        ++n;
      }
    }
    const double cov = sab - sa * sb / n;
    const double va = saa - sa * sa / n;
    const double vb = sbb - sb * sb / n;
    if (va <= 0 || vb <= 0) continue;
    best = std::max(best, cov / std::sqrt(va * vb));
  }
  return best;
}

struct PeerPair {
  PeerRender ours;
  PeerRender ref;
};

// Both renders of `image` over `frames` frames, sonovar by the file's own rules.
PeerPair render_both(const std::vector<uint8_t>& image, int64_t frames) {
  PeerPair pair;
  pair.ref = peer_render_openmpt(image, frames, frames);
  pair.ours = peer_render_sonovar(image, nullptr, frames, true, nullptr);
  // libopenmpt stops at the song's end, sonovar plays on: the sound up to that end.
  if (pair.ref.ok && pair.ref.ended) {
    const size_t values = static_cast<size_t>(pair.ref.end_frame) * 2;
    if (pair.ref.audio.size() > values) pair.ref.audio.resize(values);
    if (pair.ours.audio.size() > values) pair.ours.audio.resize(values);
  }
  return pair;
}

constexpr int64_t fixture_frames = 8 * 44100;
constexpr int align_frames = 64;
constexpr double correlation_min = 0.9999;
constexpr double stored_correlation_min = 0.999;

// ---------------------------------------------------------------- who wrote it

struct WriterCase {
  const char* name;
  std::function<void(XmModule*)> lay_out;
  XmWriter writer;     // what sonovar's rule reads (and libopenmpt agrees)
  const char* rules;   // the rules a render without a choice plays by
};

XmModule writer_fixture() {
  XmSample sample;
  sample.values = tone_values(64, 90, 1);
  sample.loop_type = xm_loop_forward;
  sample.loop_length = 64;
  sample.name = "tone";
  return tone_module(2, sample, [](XmPattern* pattern, int p) { melody(pattern, p, 0); });
}

TEST(PeerWriters, SonovarReadsEachWriterAsLibopenmptDoesAndPlaysItsVariant) {
  const WriterCase cases[] = {
      {"FastTracker 2's own layout",
       [](XmModule* m) { probe_writer_layout(m, ProbeWriter::ft2); }, XmWriter::fasttracker2,
       "ft2"},
      {"FastTracker 2's name padded with zeros",
       [](XmModule* m) {
         m->tracker = ft2_tracker;
         m->text = XmTextLayout::zeros;
       },
       XmWriter::other, "generic"},
      {"R3: FastTracker 2's field, the names padded with zeros",
       [](XmModule* m) { probe_writer_layout(m, ProbeWriter::modplug); }, XmWriter::modplug,
       "modplug"},
      {"R2: FastTracker 2's layout, ModPlug's song message after the last sample",
       [](XmModule* m) {
         probe_writer_layout(m, ProbeWriter::ft2);
         m->trailer = xm_chunk("text", {'h', 'i'});
       },
       XmWriter::modplug, "modplug"},
      {"R2: FastTracker 2's layout, OpenMPT's blocks after the last sample",
       [](XmModule* m) {
         probe_writer_layout(m, ProbeWriter::ft2);
         m->trailer = xm_openmpt_blocks({{"PMM.", xm_field_u32(5)}});
       },
       XmWriter::openmpt, "openmpt"},
      {"R14: OpenMPT's name and blocks",
       [](XmModule* m) { probe_writer_layout(m, ProbeWriter::openmpt); }, XmWriter::openmpt,
       "openmpt"},
      {"R15: MilkyTracker's name and version",
       [](XmModule* m) { probe_writer_layout(m, ProbeWriter::milkytracker); },
       XmWriter::milkytracker, "milkytracker"},
      {"MilkyTracker's name alone",
       [](XmModule* m) {
         probe_writer_layout(m, ProbeWriter::ft2);
         m->tracker = "MilkyTracker";
       },
       XmWriter::milkytracker_unversioned, "generic"},
      {"the FastTracker 2 clone",
       [](XmModule* m) {
         probe_writer_layout(m, ProbeWriter::ft2);
         m->tracker = "Fasttracker II clone";
       },
       XmWriter::ft2_clone, "ft2"},
      {"rst's SoundTracker",
       [](XmModule* m) { probe_writer_layout(m, ProbeWriter::generic); }, XmWriter::other,
       "generic"},
      {"R12: FastTracker 2's layout on 34 channels",
       [](XmModule* m) {
         probe_writer_layout(m, ProbeWriter::ft2);
         m->channels = 34;
         for (XmPattern& pattern : m->patterns) {
           XmPattern wide = xm_pattern_make(pattern.rows, 34);
           for (uint16_t r = 0; r < pattern.rows; ++r) {
             xm_cell(&wide, r, 0) = xm_cell(&pattern, r, 0);
           }
           pattern = wide;
         }
       },
       XmWriter::fasttracker2, "ft2-wide"},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule module = writer_fixture();
    c.lay_out(&module);
    const std::vector<uint8_t> image = xm_write(&module);
    const PeerRender ref = peer_render_openmpt(image, 44100, 0);
    ASSERT_TRUE(ref.ok) << ref.message;
    char reason[song_reason_bytes];
    Song* song = song_load_as(image.data(), image.size(), SongLoad::tolerant, reason,
                              sizeof reason);
    ASSERT_NE(song, nullptr) << reason;
    const XmInfo* info = song_xm_info(song);
    EXPECT_EQ(info->writer, c.writer) << info->evidence;
    EXPECT_TRUE(peer_writer_agrees(info->writer, ref.writer))
        << "libopenmpt reads \"" << ref.writer << "\"; sonovar " << xm_writer_name(info->writer)
        << " (" << info->evidence << ")";
    EXPECT_STREQ(replay_rules_default(song)->name, c.rules);
    EXPECT_NE(info->evidence[0], '\0');
    song_free(song);
  }
}

// ---------------------------------------------------------------- samples coded otherwise

// ModPlug's ADPCM: the fixture's samples coded as ModPlug Tracker stores them, in a file laid
// out as ModPlug Tracker's (its song message after the last sample tells libopenmpt so).
TEST(PeerCodings, AnAdpcmSamplePlaysAsLibopenmptPlaysIt) {
  XmSample sample;
  sample.values = tone_values(251, 100, 3);  // odd: the last byte holds one index
  sample.loop_type = xm_loop_forward;
  sample.loop_length = 251;
  sample.adpcm = true;
  XmModule module = tone_module(2, sample, [](XmPattern* pattern, int p) {
    melody(pattern, p, 0);
    xm_cell(pattern, 4, 1) = NoteCell{37, 1, 0x30, 0x08, 0xC0};  // pan right
  });
  probe_writer_layout(&module, ProbeWriter::modplug);
  module.trailer = xm_chunk("text", {'a', 'd', 'p', 'c', 'm'});
  const std::vector<uint8_t> image = xm_write(&module);
  const PeerPair pair = render_both(image, fixture_frames);
  ASSERT_TRUE(pair.ref.ok) << pair.ref.message;
  ASSERT_TRUE(pair.ours.ok) << pair.ours.message;
  EXPECT_TRUE(peer_writer_agrees(pair.ours.read_as, pair.ref.writer)) << pair.ref.writer;
  // The ADPCM sample's size found, or the chunk after it would not be.
  EXPECT_EQ(pair.ours.read_as, XmWriter::modplug);
  const double r = aligned_correlation(pair.ours.audio, pair.ref.audio, align_frames);
  std::printf("ADPCM fixture: correlation %.6f by the %s rules\n", r, pair.ours.rules.c_str());
  EXPECT_GE(r, correlation_min);
  // The same sample plain (deltas) is another sound: the decoding is what matched.
  XmModule plain = module;
  plain.instruments[0].samples[0].adpcm = false;
  const PeerPair other = render_both(xm_write(&plain), fixture_frames);
  EXPECT_LT(aligned_correlation(pair.ours.audio, other.ref.audio, align_frames), correlation_min);
}

// OpenMPT's two-channel samples: each side its own tone, in a file OpenMPT saved.
TEST(PeerCodings, ATwoChannelSamplePlaysAsLibopenmptPlaysIt) {
  XmSample sample;
  sample.values = tone_values(200, 90, 2);
  sample.second = tone_values(200, 60, 5);
  sample.sixteen_bit = false;
  sample.loop_type = xm_loop_forward;
  sample.loop_length = 200;
  for (const bool sixteen : {false, true}) {
    SCOPED_TRACE(sixteen ? "16-bit" : "8-bit");
    XmSample coded = sample;
    coded.sixteen_bit = sixteen;
    if (sixteen) {
      for (int16_t& v : coded.values) v = static_cast<int16_t>(v * 256);
      for (int16_t& v : coded.second) v = static_cast<int16_t>(v * 256);
    }
    XmModule module = tone_module(2, coded, [](XmPattern* pattern, int p) {
      melody(pattern, p, 0);
      xm_cell(pattern, 12, 1) = NoteCell{61, 1, 0x40, 0x08, 0x20};
    });
    probe_writer_layout(&module, ProbeWriter::openmpt);
    const std::vector<uint8_t> image = xm_write(&module);
    const PeerPair pair = render_both(image, fixture_frames);
    ASSERT_TRUE(pair.ref.ok) << pair.ref.message;
    ASSERT_TRUE(pair.ours.ok) << pair.ours.message;
    EXPECT_EQ(pair.ours.read_as, XmWriter::openmpt);
    const double r = aligned_correlation(pair.ours.audio, pair.ref.audio, align_frames);
    std::printf("two-channel fixture (%s): correlation %.6f by the %s rules\n",
                sixteen ? "16-bit" : "8-bit", r, pair.ours.rules.c_str());
    EXPECT_GE(r, correlation_min);
    // Read as one channel twice as long (as FastTracker 2 reads the data) it is another
    // sound: the two planes are what matched.
    std::vector<uint8_t> mono = image;
    XmLayout layout;
    xm_write(&module, &layout);
    mono[layout.sample_header_offsets[0][0] + 14] &= static_cast<uint8_t>(~0x20);
    const PeerRender mono_ref = peer_render_openmpt(mono, fixture_frames, fixture_frames);
    ASSERT_TRUE(mono_ref.ok) << mono_ref.message;
    EXPECT_LT(aligned_correlation(pair.ours.audio, mono_ref.audio, align_frames),
              correlation_min);
  }
}

// ---------------------------------------------------------------- OpenMPT's stored settings

// The settings OpenMPT stores that the openmpt row follows, each in a file OpenMPT saved with
// speed and tempo changes on the way: the row starts where libopenmpt's start and the same
// sound.
TEST(PeerStored, OpenmptsTempoModesAndStartingGlobalVolumePlayAsLibopenmptPlaysThem) {
  struct StoredCase {
    const char* name;
    std::vector<XmSongField> fields;
  };
  const StoredCase cases[] = {
      {"mix levels compatible, nothing else", {{"PMM.", xm_field_u32(4)}}},
      {"the modern tempo mode, 6 rows a beat",
       {{"PMM.", xm_field_u32(4)}, {"TM..", xm_field_u32(2)}, {"RPB.", xm_field_u32(6)}}},
      {"the modern tempo mode, OpenMPT's own beat", {{"TM..", xm_field_u32(2)}}},
      {"a starting global volume of a half", {{"DGV.", xm_field_u32(128)}}},
  };
  XmSample sample;
  sample.values = tone_values(64, 90, 1);
  sample.loop_type = xm_loop_forward;
  sample.loop_length = 64;
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule module = tone_module(2, sample, [](XmPattern* pattern, int p) {
      melody(pattern, p, 0);
      // Speed 3, then a tempo of 97, then speed 7: every term of the tick's length moves.
      xm_cell(pattern, 6, 1) = NoteCell{0, 0, 0, 0x0F, 3};
      xm_cell(pattern, 14, 1) = NoteCell{0, 0, 0, 0x0F, static_cast<uint8_t>(p == 0 ? 97 : 151)};
      xm_cell(pattern, 22, 1) = NoteCell{0, 0, 0, 0x0F, 7};
    });
    probe_writer_layout(&module, ProbeWriter::openmpt);
    module.trailer = xm_openmpt_blocks(c.fields);
    const std::vector<uint8_t> image = xm_write(&module);
    const PeerPair pair = render_both(image, fixture_frames);
    ASSERT_TRUE(pair.ref.ok) << pair.ref.message;
    ASSERT_TRUE(pair.ours.ok) << pair.ours.message;
    const PeerSequence sequence = peer_compare_rows(pair.ours.rows, pair.ref.rows, false);
    EXPECT_TRUE(sequence.same) << sequence.difference;
    EXPECT_LE(sequence.offset_ms, peer_row_offset_max_ms);
    // The ticks' lengths round to frames in their own way, and the mixer's ramps follow
    // them: alike, not to the last digit.
    const double r = aligned_correlation(pair.ours.audio, pair.ref.audio, align_frames);
    EXPECT_GE(r, stored_correlation_min);
    // The level beside the same file storing nothing: what the setting changes, as there.
    XmModule plain = module;
    plain.trailer = xm_openmpt_blocks({});
    const PeerPair base = render_both(xm_write(&plain), fixture_frames);
    const auto level = [](const std::vector<int16_t>& audio) {
      double sum = 0;
      for (int16_t v : audio) sum += std::abs(v);
      return sum;
    };
    EXPECT_NEAR(level(pair.ours.audio) / level(base.ours.audio),
                level(pair.ref.audio) / level(base.ref.audio), 0.01);
  }
}

// ---------------------------------------------------------------- pattern loops

// Pattern loops of several channels on one row and loops met again, in FastTracker 2's file
// and in ModPlug Tracker's (switch pattern_loop): the rows each plays, as libopenmpt plays
// each file.
TEST(PeerSwitches, PatternLoopsVisitTheRowsLibopenmptVisitsUnderEachWriter) {
  struct LoopCell {
    int row;
    int channel;
    uint8_t param;  // of E6x
  };
  struct LoopCase {
    const char* name;
    std::vector<LoopCell> cells;
    bool to_its_end = false;  // pattern 0 plays to its end (else D00 on row 15)
  };
  const LoopCase cases[] = {
      {"E61 and E62 on one row", {{3, 0, 0x61}, {3, 1, 0x62}}},
      {"E62 and E61 on one row", {{3, 0, 0x62}, {3, 1, 0x61}}},
      {"E61 and E63 on one row", {{3, 0, 0x61}, {3, 1, 0x63}}},
      {"E62 and E63 on one row", {{3, 0, 0x62}, {3, 1, 0x63}}},
      {"two starts, loops ending on one row", {{1, 0, 0x60}, {3, 0, 0x61}, {3, 1, 0x62}}},
      // pattern_loop_mpt.xm's pattern 9: loops overlapping across two columns, each met again
      // by the other's jumps.
      {"overlapping loops met again",
       {{0, 0, 0x60}, {2, 1, 0x60}, {3, 0, 0x61}, {4, 0, 0x60}, {5, 1, 0x61}, {6, 1, 0x60},
        {7, 0, 0x61}, {8, 0, 0x60}, {9, 1, 0x61}, {11, 0, 0x61}}},
      // The next pattern starts at its first row after a loop (FastTracker 2: at the row the
      // loop jumped to).
      {"a loop, then the pattern's end", {{4, 0, 0x60}, {6, 0, 0x61}}, true},
  };
  XmSample sample;
  sample.values = tone_values(64, 90, 1);
  sample.loop_type = xm_loop_forward;
  sample.loop_length = 64;
  for (const LoopCase& c : cases) {
    for (const ProbeWriter writer : {ProbeWriter::ft2, ProbeWriter::modplug}) {
      SCOPED_TRACE(std::string(c.name) + (writer == ProbeWriter::ft2 ? ", FastTracker 2's file"
                                                                     : ", ModPlug Tracker's file"));
      XmModule module = tone_module(2, sample, [&](XmPattern* pattern, int p) {
        if (p == 0) {
          for (const LoopCell& cell : c.cells) {
            xm_cell(pattern, cell.row, cell.channel) = NoteCell{0, 0, 0, 0x0E, cell.param};
          }
        }
        xm_cell(pattern, 0, 0).note = 49;
        xm_cell(pattern, 0, 0).instrument = 1;
        if (p == 0 && !c.to_its_end) xm_cell(pattern, 15, 1) = NoteCell{0, 0, 0, 0x0D, 0};
      });
      module.speed = 1;
      probe_writer_layout(&module, writer);
      const std::vector<uint8_t> image = xm_write(&module);
      constexpr int64_t frames = 3 * 44100;
      const PeerRender ref = peer_render_openmpt(image, frames, 0);
      const PeerRender ours = peer_render_sonovar(image, nullptr, frames, false, nullptr);
      ASSERT_TRUE(ref.ok) << ref.message;
      ASSERT_TRUE(ours.ok) << ours.message;
      EXPECT_TRUE(peer_writer_agrees(ours.read_as, ref.writer)) << ref.writer;
      const PeerSequence sequence = peer_compare_rows(ours.rows, ref.rows, false);
      EXPECT_TRUE(sequence.same) << sequence.difference;
      EXPECT_LE(sequence.offset_ms, peer_row_offset_max_ms);
    }
  }
}

// ---------------------------------------------------------------- 64 channels

// 64 channels, each with notes of its own at its own pan, in a file OpenMPT saved: the same
// row starts as libopenmpt's and the same sound (the far channels are not dropped or moved
// onto the near ones' voices).
TEST(PeerChannels, SixtyFourChannelsPlayAsLibopenmptPlaysThem) {
  constexpr uint16_t channels = 64;
  XmSample sample;
  sample.values = tone_values(128, 80, 1);
  sample.loop_type = xm_loop_forward;
  sample.loop_length = 128;
  XmModule module = tone_module(channels, sample, [](XmPattern* pattern, int p) {
    for (int c = 0; c < channels; ++c) {
      // Each channel starts on its own row with its own note and pan, and is cut later.
      const int row = (c + p * 7) % 32;
      const uint8_t note = static_cast<uint8_t>(25 + (c * 5) % 48);
      xm_cell(pattern, row, c) =
          NoteCell{note, 1, 0x10 + 0x0C, 0x08, static_cast<uint8_t>((c * 37) & 0xFF)};
      xm_cell(pattern, (row + 5) % 32, c) = NoteCell{0, 0, 0, 0x0C, 0};
    }
  });
  probe_writer_layout(&module, ProbeWriter::openmpt);
  const std::vector<uint8_t> image = xm_write(&module);
  const PeerPair pair = render_both(image, fixture_frames);
  ASSERT_TRUE(pair.ref.ok) << pair.ref.message;
  ASSERT_TRUE(pair.ours.ok) << pair.ours.message;
  const PeerSequence sequence = peer_compare_rows(pair.ours.rows, pair.ref.rows, false);
  EXPECT_TRUE(sequence.same) << sequence.difference;
  EXPECT_LE(sequence.offset_ms, peer_row_offset_max_ms);
  const double r = aligned_correlation(pair.ours.audio, pair.ref.audio, align_frames);
  std::printf("64-channel fixture: correlation %.6f by the %s rules\n", r,
              pair.ours.rules.c_str());
  EXPECT_GE(r, correlation_min);
  // FastTracker 2's own rules refuse it, as FastTracker 2 does.
  const PeerRender ft2 = peer_render_sonovar(image, &replay_rules_ft2, 44100, false, nullptr);
  EXPECT_FALSE(ft2.ok);
}

}  // namespace
