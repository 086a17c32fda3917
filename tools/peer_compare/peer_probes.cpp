// peer_probes: the behaviour probe table (probes.h) rendered by sonovar (each XM fixture by
// the rules its file plays by: FastTracker 2's, or the variant of the tracker it is written
// as; each MOD one by the protracker rules, each S3M one by st3) and by libopenmpt, each
// probe's row starts and per-tick pitch, level, balance and sounding compared; one line per
// probe, status 0 when all hold, 1 when one fails, 77 when this build has no such rules
// (nothing to probe).  Single-threaded; each render runs on an engine of its own.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/rules.h"
#include "music/mod_info.h"
#include "music/s3m_info.h"
#include "music/song.h"
#include "tools/peer_compare/ft2_copy.h"
#include "tools/peer_compare/it_copy.h"
#include "tools/peer_compare/it_probes.h"
#include "music/it_info.h"
#include "tools/peer_compare/likeness.h"
#include "tools/peer_compare/mod_probes.h"
#include "tools/peer_compare/peers.h"
#include "tools/peer_compare/probes.h"
#include "tools/peer_compare/writers.h"

namespace {

// Passed to libopenmpt as both the render limit and the kept-audio limit, so a module that doesn't
// stop by itself still ends here and no rendered frame goes unmeasured.
constexpr int64_t probe_frames_max = 60 * peer_rate;  // no probe plays a minute
constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
// Automake-style test drivers read status 77 as a skipped test, so it must stay distinct from the
// failure status.
constexpr int exit_skipped = 77;

const char usage_text[] =
    "usage: peer_probes [--rules R] [--writer W] [--peer xmp] [--dump NAME] [--only NAME]\n"
    "                   [--write DIR]\n"
    "  Renders every behaviour probe by sonovar's rules (the XM ones by the rules their file\n"
    "  plays by, the MOD ones by protracker, the S3M ones by st3, the IT ones by it,\n"
    "  it_probes.h, with the filter's probes measured in octave bands within 1 dB; --rules R:\n"
    "  only the probes of the formats R plays, by R) and by libopenmpt\n"
    "  (its Amiga resampler off) and compares them tick by tick: pitch within 5 cents, level\n"
    "  within 0.5 dB (after each format's calibration note), balance\n"
    "  within 1 dB, a note's start and stop within one tick; the row starts as the peer\n"
    "  comparison does.  Each XM fixture is written as its tracker saves a file (FastTracker 2\n"
    "  unless the probe is about another tracker's variant), checked to be read as that\n"
    "  tracker's by libopenmpt and by sonovar.  A probe marked as awaiting a change of the\n"
    "  rules is listed as \"awaiting\" and does not fail the table, as long as it fails\n"
    "  itself.\n"
    "  --writer W   the XM fixtures written as FastTracker 2's are written as W's instead:\n"
    "               one of ft2, milkytracker, generic, modplug, openmpt, openmpt-legacy\n"
    "  --peer xmp   measure libxmp instead of sonovar (a check of the probes themselves)\n"
    "  --only NAME  only the probes whose name contains NAME\n"
    "  --dump NAME  print every tick's measures of the probes whose name contains NAME\n"
    "  --write DIR  also write each probe's module into DIR (probe_NN.xm, .mod,\n"
    "               probe_s3m_NN.s3m), for listening\n"
    "  Exit status: 0 all hold (or await), 1 one fails or an awaiting one holds, 2 usage,\n"
    "  77 no such rules in this build.\n";

struct Options {
  const char* rules = nullptr;  // null: each probe's own (ft2, protracker, st3 or it by its format)
  ProbeWriter writer = ProbeWriter::ft2;  // the layout of the XM fixtures written as FastTracker 2's
  bool xmp = false;
  const char* only = nullptr;
  const char* dump = nullptr;
  const char* write = nullptr;
};

// The parser relies on this not returning: after its check for a missing value it uses the next
// argument without testing it again.
[[noreturn]] void probes_usage_error(const char* message, const char* detail) {
  std::fprintf(stderr, "peer_probes: %s%s%s\n%s", message, detail ? ": " : "", detail ? detail : "",
               usage_text);
  std::exit(exit_usage);
}

Options probes_parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage_text, stdout);
      std::exit(exit_ok);
    }
    if (next == nullptr) probes_usage_error("unknown option or missing value", argv[i]);
    if (arg == "--rules") {
      options.rules = next;
    } else if (arg == "--writer") {
      const ProbeWriterTag* tag = probe_writer_named(next);
      if (tag == nullptr) probes_usage_error("no such writer", next);
      options.writer = tag->writer;
    } else if (arg == "--peer") {
      if (std::strcmp(next, "xmp") != 0)
        probes_usage_error("the only other peer is xmp, not", next);
      options.xmp = true;
    } else if (arg == "--only") {
      options.only = next;
    } else if (arg == "--dump") {
      options.dump = next;
    } else if (arg == "--write") {
      options.write = next;
    } else {
      probes_usage_error("unknown option", argv[i]);
    }
    ++i;
  }
  return options;
}

// One probe's renders and measures.
struct ProbeRun {
  bool ok = false;
  std::string message;
  std::string rules;  // the rules sonovar played the fixture by
  PeerSequence sequence;
  std::vector<PeerTick> ticks;
  std::vector<ProbeTick> ours;
  std::vector<ProbeTick> ref;
};

bool probe_is_xm(const ProbeFixture& fixture) {
  return !fixture.mod && !fixture.s3m;
}

// The fixture as the table plays it: an XM one written as FastTracker 2's is written as the
// table's writer's instead.
ProbeFixture probes_fixture_as(const Options& options, const ProbeFixture& fixture) {
  ProbeFixture as = fixture;
  if (probe_is_xm(as) && as.writer == ProbeWriter::ft2) as.writer = options.writer;
  return as;
}

// Why a render may not be probed: given libopenmpt's render and, once it is made, ours
// (null before), the reason the image is not read as the tracker the rules follow, or "".
using ProbeMisread = std::function<std::string(const PeerRender& ref, const PeerRender* ours)>;

// One image's renders: libopenmpt's and ours (or libxmp's), over libopenmpt's frames, each
// reading checked by `misread`; the audio kept where asked.  Null `rules`: the file's own.
ProbeRun probes_run_image(const Options& options, const ReplayRules* rules,
                          const std::vector<uint8_t>& image, const ProbeMisread& misread,
                          const ProbeFixture* fixture, PeerRender* ref_out = nullptr,
                          PeerRender* ours_out = nullptr) {
  ProbeRun run;
  PeerRender ref = peer_render_openmpt(image, probe_frames_max, probe_frames_max);
  if (!ref.ok) {
    run.message = ref.message;
    return run;
  }
  run.message = misread(ref, nullptr);
  if (!run.message.empty()) return run;
  // Our clock over libopenmpt's frames: the ticks both renders are measured by.
  PeerRender ours = peer_render_sonovar(image, rules, peer_clock_frames(ref), true, &run.ticks);
  if (!ours.ok) {
    run.message = ours.message;
    return run;
  }
  run.message = misread(ref, &ours);
  if (!run.message.empty()) return run;
  run.rules = ours.rules;
  run.sequence = peer_compare_rows(ours.rows, ref.rows, false);
  if (options.xmp) {
    const PeerRender xmp = peer_render_xmp(image, ref.end_frame);
    if (!xmp.ok) {
      run.message = xmp.message;
      return run;
    }
    ours.audio = xmp.audio;
  }
  if (fixture != nullptr && fixture->reference != nullptr) {
    ref.audio = fixture->reference(*fixture, run.ticks, ref.end_frame, &run.message);
    if (ref.audio.empty()) return run;
  }
  run.ours = probe_measure(ours.audio, run.ticks);
  run.ref = probe_measure(ref.audio, run.ticks);
  run.ok = true;
  if (ref_out != nullptr) *ref_out = std::move(ref);
  if (ours_out != nullptr) *ours_out = std::move(ours);
  return run;
}

// Null `rules`: the file's own.
ProbeRun probes_run(const Options& options, const ReplayRules* rules, const ProbeFixture& fixture) {
  // A fixture libopenmpt does not read as the tracker the rules follow is played by other
  // rules: no probe.  (Its Scream Tracker 3 reading names the sound driver after the name.)
  // An XM one is read as the tracker whose file it is written as, by both.
  const ProbeWriterTag& tag = probe_writer_tag(fixture.writer);
  const std::string writer = fixture.s3m   ? peer_st3_writer
                             : fixture.mod ? probe_mod_writer(fixture)
                                           : std::string(xm_writer_name(tag.read_as));
  const ProbeMisread misread = [&](const PeerRender& ref, const PeerRender* ours) {
    if (ours == nullptr) {
      const bool read = fixture.s3m    ? ref.writer.rfind(writer, 0) == 0
                        : fixture.mod ? ref.writer == writer
                                      : peer_writer_agrees(tag.read_as, ref.writer);
      return read ? std::string()
                  : "libopenmpt reads the fixture as \"" + ref.writer + "\"'s, not " + writer +
                        "'s";
    }
    if (probe_is_xm(fixture) && ours->read_as != tag.read_as) {
      return std::string("sonovar reads the fixture as ") + xm_writer_name(ours->read_as) +
             "'s, not " + writer + "'s";
    }
    return std::string();
  };
  return probes_run_image(options, rules, probe_build(fixture), misread, &fixture);
}

// An IT fixture must be read as Impulse Tracker 2.14's.
std::string probes_it_misread(const PeerRender& ref, const PeerRender* ours) {
  if (ours != nullptr || ref.writer == peer_it_writer) return "";
  return "libopenmpt reads the fixture as \"" + ref.writer + "\"'s, not " + peer_it_writer + "'s";
}

void probes_write(const char* folder, int index, const ProbeFixture& fixture) {
  char path[4096];
  std::snprintf(path, sizeof(path), "%s/probe_%s%02d.%s", folder, fixture.s3m ? "s3m_" : "", index,
                fixture.s3m ? "s3m" : fixture.mod ? "mod" : "xm");
  const std::vector<uint8_t> image = probe_build(fixture);
  FILE* file = std::fopen(path, "wb");
  const bool ok =
      file != nullptr && std::fwrite(image.data(), 1, image.size(), file) == image.size();
  if (file != nullptr) std::fclose(file);
  std::printf("      %s %s (%s)\n", ok ? "wrote" : "could not write", path, fixture.name);
}

void probes_dump(const ProbeRun& run) {
  std::printf(
      "  tick  order:row tick     ours: dB  bal   Hz    ramp dB   reference: dB  bal   Hz    "
      "ramp dB\n");
  for (size_t t = 0; t < run.ticks.size() && t < run.ours.size() && t < run.ref.size(); ++t) {
    const PeerTick& tick = run.ticks[t];
    const ProbeTick& a = run.ours[t];
    const ProbeTick& b = run.ref[t];
    std::printf("  %4zu  %3d:%-3d %4d  %8.2f %5.1f %8.2f %8.2f   %8.2f %5.1f %8.2f %8.2f\n", t,
                tick.order, tick.row, tick.tick, a.level_db, a.balance_db, a.pitch_hz, a.ramp_db,
                b.level_db, b.balance_db, b.pitch_hz, b.ramp_db);
  }
}

// The players' constant gain difference for one format, measured on its calibration note.
struct ProbeCalibration {
  bool ok = false;
  double offset_db = 0.0;  // ours minus libopenmpt's
  double loud_db = 0.0;    // the note's level in libopenmpt's render
  std::string message;
};

// The calibration from a plain note's renders.
ProbeCalibration probes_calibration_of(const ProbeRun& calibration) {
  ProbeCalibration result;
  if (!calibration.ok) {
    result.message = "the calibration note does not render: " + calibration.message;
    return result;
  }
  std::vector<double> offsets;
  std::vector<double> levels;
  for (size_t t = 0; t < calibration.ours.size(); ++t) {
    if (calibration.ours[t].level_db < probe_silence_db) continue;
    if (calibration.ref[t].level_db < probe_silence_db) continue;
    offsets.push_back(calibration.ours[t].level_db - calibration.ref[t].level_db);
    levels.push_back(calibration.ref[t].level_db);
  }
  if (offsets.empty()) {
    result.message = "the calibration note is silent in one of the renders";
    return result;
  }
  result.offset_db = likeness_median(offsets);
  result.loud_db = likeness_median(levels);
  result.ok = true;
  return result;
}

ProbeCalibration probes_calibrate(const Options& options, const ReplayRules* rules,
                                  const ProbeFixture& fixture) {
  return probes_calibration_of(probes_run(options, rules, fixture));
}

// A filter probe: every octave band of the note's last two thirds within 1 dB of
// libopenmpt's (after the calibration's gain difference), bands far below the loudest
// skipped.
bool probes_bands(const PeerRender& ours, const PeerRender& ref, double offset_db, double* worst,
                  std::string* fault) {
  const int64_t frames = std::min<int64_t>(ours.audio.size(), ref.audio.size()) / 2;
  const int64_t from = frames / 3;
  const std::vector<double> a = it_probe_bands(ours.audio, from, frames - from);
  const std::vector<double> b = it_probe_bands(ref.audio, from, frames - from);
  double loudest = -1e9;
  for (double v : b) loudest = std::max(loudest, v);
  *worst = 0.0;
  bool ok = true;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (b[i] < loudest - it_probe_band_range_db) continue;
    const double difference = std::fabs(a[i] - offset_db - b[i]);
    if (difference > *worst) *worst = difference;
    if (difference > it_probe_band_db_max && ok) {
      ok = false;
      char text[96];
      std::snprintf(text, sizeof text, "band %zu (from %.0f Hz): %.2f dB", i, 62.5 * std::pow(2.0, i),
                    a[i] - offset_db - b[i]);
      *fault = text;
    }
  }
  return ok;
}

// The IT probe table by the it rules (or libxmp), against libopenmpt's Impulse Tracker
// reading.
// Adds to *probed and *failed; false when the calibration note does not render.
bool probes_it(const Options& options, const ReplayRules* rules, int* probed_count,
               int* failed_count) {
  const std::vector<ItProbeFixture>& fixtures = it_probe_fixtures();
  const ProbeCalibration calibration = probes_calibration_of(
      probes_run_image(options, rules, it_write(&fixtures.front().module), probes_it_misread, nullptr));
  if (!calibration.ok) {
    std::printf("peer_probes: IT probes: %s\n", calibration.message.c_str());
    return false;
  }
  const double offset_db = calibration.offset_db;
  const double loud_db = calibration.loud_db;
  std::printf(
      "peer_probes: IT probes, %s against libopenmpt (Impulse Tracker); calibration: %.2f dB "
      "louder, the note at %.1f dBFS in libopenmpt\n",
      options.xmp ? "libxmp" : rules->name, offset_db, loud_db);
  int failed = 0;
  int probed = 0;
  for (size_t index = 0; index < fixtures.size(); ++index) {
    const ItProbeFixture& fixture = fixtures[index];
    if (options.only != nullptr && fixture.name.find(options.only) == std::string::npos) continue;
    ++probed;
    const std::vector<uint8_t> image = it_write(&fixture.module);
    if (options.write != nullptr) {
      char path[4096];
      std::snprintf(path, sizeof(path), "%s/probe_%02zu.it", options.write, index);
      FILE* file = std::fopen(path, "wb");
      const bool written =
          file != nullptr && std::fwrite(image.data(), 1, image.size(), file) == image.size();
      if (file != nullptr) std::fclose(file);
      std::printf("      %s %s (%s)\n", written ? "wrote" : "could not write", path,
                  fixture.name.c_str());
    }
    PeerRender ref;
    PeerRender ours;
    const ProbeRun run = probes_run_image(options, rules, image, probes_it_misread, nullptr, &ref, &ours);
    if (!run.ok) {
      std::printf("FAIL  %s: %s\n", fixture.name.c_str(), run.message.c_str());
      ++failed;
      continue;
    }
    const bool rows_ok = run.sequence.same && run.sequence.offset_ms <= peer_row_offset_max_ms;
    if (fixture.bands) {
      double worst = 0.0;
      std::string fault;
      const bool ok = probes_bands(ours, ref, offset_db, &worst, &fault) && rows_ok;
      if (!ok) ++failed;
      std::printf("%s  %s: bands within %.2f dB, row starts %s%s%s\n", ok ? "ok  " : "FAIL",
                  fixture.name.c_str(), worst,
                  run.sequence.same ? "same" : run.sequence.difference.c_str(),
                  fault.empty() ? "" : "; first fault at ", fault.c_str());
      continue;
    }
    const ProbeVerdict verdict =
        probe_compare(run.ours, run.ref, offset_db, loud_db, fixture.cents_max, fixture.ramps);
    const bool ok = verdict.ok && rows_ok;
    if (!ok) ++failed;
    std::printf(
        "%s  %s: %d ticks, pitch %.2f cents, level %.2f dB, balance %.2f dB, row starts %s%s%s\n",
        ok ? "ok  " : "FAIL", fixture.name.c_str(), verdict.ticks, verdict.cents, verdict.level_db,
        verdict.balance_db, run.sequence.same ? "same" : run.sequence.difference.c_str(),
        verdict.first_fault.empty() ? "" : "; first fault at ", verdict.first_fault.c_str());
    if (options.dump != nullptr && fixture.name.find(options.dump) != std::string::npos) {
      probes_dump(run);
    }
  }
  *probed_count += probed;
  *failed_count += failed;
  return true;
}


}  // namespace

int main(int argc, char** argv) {
  const Options options = probes_parse_options(argc, argv);
  const ReplayRules* named = options.rules != nullptr ? replay_rules_named(options.rules) : nullptr;
  if (options.rules != nullptr && named == nullptr) {
    std::printf("peer_probes: this build has no %s rules; nothing probed\n", options.rules);
    return exit_skipped;
  }
  // Each format's probes, its calibration note first: the players' mixing gains differ by
  // a constant per format, which is taken out of every level before it is compared.  The
  // S3M probes are a table of their own (s3m_probes.cpp).
  struct Group {
    const char* format;
    const char* own_rules;
    const std::vector<ProbeFixture>* fixtures;
  };
  const Group groups[] = {{xm_format_name, "ft2", &probe_fixtures()},
                          {mod_format_name, "protracker", &probe_fixtures()},
                          {s3m_format_name, "st3", &probe_s3m_fixtures()}};
  int failed = 0;
  int probed = 0;
  int awaiting = 0;
  for (const Group& group : groups) {
    const bool is_mod = std::strcmp(group.format, mod_format_name) == 0;
    const std::vector<ProbeFixture>& fixtures = *group.fixtures;
    const bool is_xm = std::strcmp(group.format, xm_format_name) == 0;
    const ReplayRules* own = replay_rules_named(group.own_rules);
    const ReplayRules* shown = named != nullptr ? named : own;
    if (shown == nullptr || !replay_rules_play_format(shown, group.format)) continue;
    // The XM fixtures play by their file's own rules unless the table names some.
    const ReplayRules* rules = named != nullptr ? named : is_xm ? nullptr : own;
    std::vector<const ProbeFixture*> members;
    for (const ProbeFixture& fixture : fixtures) {
      if (fixture.mod == is_mod) members.push_back(&fixture);
    }
    if (members.empty()) continue;
    const ProbeCalibration calibration =
        probes_calibrate(options, rules, probes_fixture_as(options, *members.front()));
    if (!calibration.ok) {
      std::printf("peer_probes: %s probes: %s\n", group.format, calibration.message.c_str());
      return exit_failed;
    }
    const double offset_db = calibration.offset_db;
    const double loud_db = calibration.loud_db;
    const std::string ours_name = options.xmp        ? std::string("libxmp")
                                  : rules != nullptr ? std::string(rules->name)
                                                     : "each file's own rules";
    const std::string layout =
        is_xm ? std::string(", fixtures ") + probe_writer_tag(options.writer).what : "";
    std::printf(
        "peer_probes: %s probes%s, %s against libopenmpt; calibration: %.2f dB louder, the note "
        "at %.1f dBFS in libopenmpt\n",
        group.format, layout.c_str(), ours_name.c_str(), offset_db, loud_db);

    for (const ProbeFixture* member : members) {
      const ProbeFixture fixture = probes_fixture_as(options, *member);
      const size_t index = static_cast<size_t>(member - fixtures.data());
      if (options.only != nullptr && std::strstr(fixture.name, options.only) == nullptr) continue;
      ++probed;
      if (options.write != nullptr) probes_write(options.write, static_cast<int>(index), fixture);
      // The awaiting mark speaks of the ft2 rules; measuring libxmp, it only labels the line.
      const bool marked = fixture.awaiting != nullptr;
      const ProbeRun run = probes_run(options, rules, fixture);
      if (!run.ok) {
        std::printf("FAIL  %s: %s\n", fixture.name, run.message.c_str());
        ++failed;
        continue;
      }
      const ProbeVerdict verdict =
          probe_compare(run.ours, run.ref, offset_db, loud_db, fixture.cents_max, fixture.ramps);
      const bool rows_ok = run.sequence.same && run.sequence.offset_ms <= peer_row_offset_max_ms;
      const bool ok = verdict.ok && rows_ok;
      const char* label = ok ? "ok  " : "FAIL";
      if (marked && !options.xmp) {
        // An awaiting probe must fail; one that holds has lost its reason to wait.
        label = ok ? "HOLDS" : "awaiting";
        if (ok) {
          ++failed;
        } else {
          ++awaiting;
        }
      } else if (!ok) {
        ++failed;
      }
      char ramp[48] = "";
      if (fixture.ramps)
        std::snprintf(ramp, sizeof ramp, ", first quarter %.2f dB", verdict.ramp_db);
      // An XM fixture of another tracker than the table's names its rules.
      const std::string by = probe_is_xm(fixture) && fixture.writer != options.writer
                                 ? " (" + run.rules + " rules)"
                                 : "";
      std::printf(
          "%s  %s%s: %d ticks, pitch %.2f cents, level %.2f dB, balance %.2f dB%s, row starts "
          "%s%s%s\n",
          label, fixture.name, by.c_str(), verdict.ticks, verdict.cents, verdict.level_db,
          verdict.balance_db, ramp, run.sequence.same ? "same" : run.sequence.difference.c_str(),
          verdict.first_fault.empty() ? "" : "; first fault at ", verdict.first_fault.c_str());
      if (fixture.reference_text != nullptr) {
        std::printf("      (reference: %s)\n", fixture.reference_text);
      }
      if (marked && !options.xmp) {
        std::printf("      %s: %s\n", ok ? "holds: remove its awaiting mark" : "awaits",
                    fixture.awaiting);
      }
      if (options.dump != nullptr && std::strstr(fixture.name, options.dump) != nullptr) {
        probes_dump(run);
      }
    }
  }
  // The IT probes, against libopenmpt's Impulse Tracker reading, their own calibration first.
  const ReplayRules* it_rules = named != nullptr ? named : replay_rules_named("it");
  if (it_rules != nullptr && replay_rules_play_format(it_rules, it_format_name) &&
      !probes_it(options, it_rules, &probed, &failed)) {
    return exit_failed;
  }
  std::printf("peer_probes: %d probes, %d fail, %d awaiting the ft2 rules' change\n", probed,
              failed, awaiting);
  return failed > 0 ? exit_failed : exit_ok;
}
