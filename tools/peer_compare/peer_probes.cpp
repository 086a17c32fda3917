// peer_probes: the behaviour probe table (probes.h) rendered by sonovar, each fixture by the
// rules its file plays by (FastTracker 2's, or the variant of the tracker it is written as),
// and by libopenmpt, each probe's row starts and per-tick pitch, level, balance and sounding
// compared; one line per probe, status 0 when all hold, 1 when one fails, 77 when this
// build has no ft2 rules (nothing to probe).  Single-threaded; each render runs on an
// engine of its own.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/rules.h"
#include "tools/peer_compare/ft2_copy.h"
#include "tools/peer_compare/likeness.h"
#include "tools/peer_compare/peers.h"
#include "tools/peer_compare/probes.h"

namespace {

constexpr int64_t probe_frames_max = 60 * peer_rate;  // no probe plays a minute
constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
constexpr int exit_skipped = 77;

const char usage_text[] =
    "usage: peer_probes [--rules R] [--writer W] [--peer xmp] [--dump NAME] [--only NAME]\n"
    "                   [--write DIR]\n"
    "  Renders every behaviour probe by sonovar and by libopenmpt and compares them tick by\n"
    "  tick: pitch within 5 cents, level within 0.5 dB, balance within 1 dB, a note's start\n"
    "  and stop within one tick; the row starts as the peer comparison does.  Each fixture\n"
    "  is written as its tracker saves a file (FastTracker 2 unless the probe is about\n"
    "  another tracker's variant), checked to be read as that tracker's by libopenmpt and by\n"
    "  sonovar, and played by the rules its file plays by.  A probe marked as awaiting a\n"
    "  change of the rules is listed as \"awaiting\" and does not fail the table, as long as\n"
    "  it fails itself.\n"
    "  --rules R    sonovar's rules R for every fixture instead of each file's own\n"
    "  --writer W   the fixtures written as FastTracker 2's are written as W's instead: one\n"
    "               of ft2, milkytracker, generic, modplug, openmpt, openmpt-legacy\n"
    "  --peer xmp   measure libxmp instead of sonovar (a check of the probes themselves)\n"
    "  --only NAME  only the probes whose name contains NAME\n"
    "  --dump NAME  print every tick's measures of the probes whose name contains NAME\n"
    "  --write DIR  also write each probe's module into DIR (probe_NN.xm), for listening\n"
    "  Exit status: 0 all hold (or await), 1 one fails or an awaiting one holds, 2 usage,\n"
    "  77 no such rules in this build.\n";

struct Options {
  const char* rules = nullptr;  // null: each fixture's file's own
  ProbeWriter writer = ProbeWriter::ft2;
  bool xmp = false;
  const char* only = nullptr;
  const char* dump = nullptr;
  const char* write = nullptr;
};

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

// The fixture as the table plays it: one written as FastTracker 2's is written as the
// table's writer's instead.
ProbeFixture probes_fixture_as(const Options& options, const ProbeFixture& fixture) {
  ProbeFixture as = fixture;
  if (as.writer == ProbeWriter::ft2) as.writer = options.writer;
  return as;
}

ProbeRun probes_run(const Options& options, const ReplayRules* rules, const ProbeFixture& fixture) {
  ProbeRun run;
  const std::vector<uint8_t> image = probe_build(fixture);
  PeerRender ref = peer_render_openmpt(image, probe_frames_max, probe_frames_max);
  if (!ref.ok) {
    run.message = ref.message;
    return run;
  }
  // A fixture libopenmpt does not read as its tracker's is played by other rules: no probe.
  const ProbeWriterTag& tag = probe_writer_tag(fixture.writer);
  if (!peer_writer_agrees(tag.read_as, ref.writer)) {
    run.message = "libopenmpt reads the fixture as \"" + ref.writer + "\"'s, not " +
                  xm_writer_name(tag.read_as) + "'s";
    return run;
  }
  // Our clock over libopenmpt's frames: the ticks both renders are measured by.
  PeerRender ours = peer_render_sonovar(image, rules, peer_clock_frames(ref), true, &run.ticks);
  if (!ours.ok) {
    run.message = ours.message;
    return run;
  }
  if (ours.read_as != tag.read_as) {
    run.message = std::string("sonovar reads the fixture as ") + xm_writer_name(ours.read_as) +
                  "'s, not " + xm_writer_name(tag.read_as) + "'s";
    return run;
  }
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
  if (fixture.reference != nullptr) {
    ref.audio = fixture.reference(fixture, run.ticks, ref.end_frame, &run.message);
    if (ref.audio.empty()) return run;
  }
  run.ours = probe_measure(ours.audio, run.ticks);
  run.ref = probe_measure(ref.audio, run.ticks);
  run.ok = true;
  return run;
}

void probes_write(const char* folder, int index, const ProbeFixture& fixture) {
  char path[4096];
  std::snprintf(path, sizeof(path), "%s/probe_%02d.xm", folder, index);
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

}  // namespace

int main(int argc, char** argv) {
  const Options options = probes_parse_options(argc, argv);
  const ReplayRules* rules = options.rules != nullptr ? replay_rules_named(options.rules) : nullptr;
  const char* needed = options.rules != nullptr ? options.rules : "ft2";
  if (replay_rules_named(needed) == nullptr) {
    std::printf("peer_probes: this build has no %s rules; nothing probed\n", needed);
    return exit_skipped;
  }
  const std::vector<ProbeFixture>& fixtures = probe_fixtures();
  // The calibration note: the players' mixing gains differ by a constant, which is taken
  // out of every level before it is compared.
  const ProbeRun calibration =
      probes_run(options, rules, probes_fixture_as(options, fixtures.front()));
  if (!calibration.ok) {
    std::printf("peer_probes: the calibration note does not render: %s\n",
                calibration.message.c_str());
    return exit_failed;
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
    std::printf("peer_probes: the calibration note is silent in one of the renders\n");
    return exit_failed;
  }
  const double offset_db = likeness_median(offsets);
  const double loud_db = likeness_median(levels);
  const std::string ours_name = options.xmp ? std::string("libxmp")
                                             : "the " + calibration.rules + " rules";
  std::printf(
      "peer_probes: fixtures %s, sonovar by %s against libopenmpt; calibration: %.2f dB "
      "louder, the note at %.1f dBFS in libopenmpt\n",
      probe_writer_tag(options.writer).what,
      options.rules != nullptr ? ours_name.c_str() : "each file's own rules", offset_db, loud_db);

  int failed = 0;
  int probed = 0;
  int awaiting = 0;
  for (size_t index = 0; index < fixtures.size(); ++index) {
    const ProbeFixture fixture = probes_fixture_as(options, fixtures[index]);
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
    if (fixture.ramps) std::snprintf(ramp, sizeof ramp, ", first quarter %.2f dB", verdict.ramp_db);
    // A fixture of another tracker than the table's names its rules.
    const std::string by = fixture.writer != options.writer ? " (" + run.rules + " rules)" : "";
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
  std::printf("peer_probes: %d probes, %d fail, %d awaiting the rules' change\n", probed, failed,
              awaiting);
  return failed > 0 ? exit_failed : exit_ok;
}
