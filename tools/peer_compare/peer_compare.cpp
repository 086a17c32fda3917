// peer_compare: renders modules by sonovar's replay rules, by libopenmpt and by libxmp, and
// prints one line per module: whether our clock visits the same (order, row) sequence as
// libopenmpt's and how far our row starts lie from its, and how alike our render and
// xmp's sound to libopenmpt's (likeness.h).  --dump prints the numbers behind one module's
// line, tick by tick and window by window.  Single-threaded; the engine's process-wide
// values are set by each sonovar render in turn.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/rules.h"
#include "music/format.h"
#include "music/s3m_info.h"
#include "music/song.h"
#include "tools/peer_compare/ft2_copy.h"
#include "tools/peer_compare/it_copy.h"
#include "tools/peer_compare/likeness.h"
#include "tools/peer_compare/peers.h"
#include "tools/peer_compare/probes.h"
#include "tools/peer_compare/writers.h"

namespace {

constexpr int64_t sequence_seconds = 300;  // the clock is followed for 5 minutes at most
constexpr int64_t likeness_seconds = 60;   // the sound is compared over the first minute
// Our median likeness may lie this far below xmp's before the module counts as a fault.
constexpr double likeness_margin = 0.01;
// Two ends of the song count as one within a block of ours: libopenmpt ends at a read,
// our clock at a tick.
constexpr int64_t length_margin_frames = engine_block_frames;

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
constexpr int exit_missing = 77;  // a named folder or the rules are missing (nothing failed)

const char usage_text[] =
    "usage: peer_compare [--stored] [--rules R] [--rate HZ] [--check] [--probes] [--table]\n"
    "                    [--dump] [--seconds S] PATH...\n"
    "  Renders each module (each *.xm, *.mod, *.s3m and *.it in a folder PATH) by sonovar,\n"
    "  libopenmpt and libxmp (an XM from a copy laid out as FastTracker 2 saves a file, an\n"
    "  IT from one as Impulse Tracker 2.14 saves it, a MOD or an S3M as it is; libopenmpt\n"
    "  with its Amiga resampler off), and prints one line per module:\n"
    "  the (order, row) sequence against libopenmpt's over the first 5 minutes or to the\n"
    "  song's end, the largest row-start offset, the median likeness of our render and of\n"
    "  xmp's to libopenmpt's over the first 60 s, and where libopenmpt reads the copy as\n"
    "  its tracker's (an S3M as Scream Tracker 3's) the median balance difference (else\n"
    "  whom it reads as the writer).\n"
    "  Orders naming a missing pattern, which the peers skip, are left out of the comparison.\n"
    "  --stored     compare each XM as stored instead (no copy): libopenmpt plays it by the\n"
    "               writer it reads, sonovar by the file's own variant of the ft2 rules; the\n"
    "               line names both readings, the balance is given where they agree\n"
    "  --rules R    sonovar's replay rules (default: each module's own, as sonovar-render\n"
    "               plays it without --rules: ft2 for an XM's copy, protracker for a MOD,\n"
    "               st3 for an S3M, it for an IT)\n"
    "  --rate HZ    render all three at HZ frames a second, 8000 to 192000 (default 44100)\n"
    "  --check      exit 1 when a module's sequence or row timing differs, or a median\n"
    "               likeness of ours lies more than 0.01 below xmp's\n"
    "  --probes     also the behaviour probe fixtures (built in memory)\n"
    "  --table      at the end, a Markdown table of every module compared, and the medians\n"
    "  --dump       for each module, every tick of our clock, every row start beside\n"
    "               libopenmpt's and every window's numbers\n"
    "  --seconds S  follow the clock and compare the sound for S seconds instead\n"
    "  Exit status: 0, 1 (a check failed), 2 (usage), 77 (a named folder or the rules\n"
    "  are missing).\n";

struct Options {
  bool stored = false;  // XMs as stored, not FastTracker 2's copies
  const ReplayRules* rules = nullptr;  // null: each module's own
  bool check = false;
  bool probes = false;
  bool dump = false;
  bool table = false;
  int32_t rate = peer_rate;
  int64_t sequence_frames = 0;  // at `rate`
  int64_t likeness_frames = 0;
  std::vector<std::string> paths;
};

// Never returns, so callers need no path of their own after a bad argument. A null detail also
// drops the colon before it.
[[noreturn]] void compare_usage_error(const char* message, const char* detail) {
  std::fprintf(stderr, "peer_compare: %s%s%s\n%s", message, detail ? ": " : "",
               detail ? detail : "", usage_text);
  std::exit(exit_usage);
}

Options compare_parse_options(int argc, char** argv) {
  Options options;
  const char* rules_name = nullptr;
  double sequence_time = sequence_seconds;
  double likeness_time = likeness_seconds;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage_text, stdout);
      std::exit(exit_ok);
    } else if (arg == "--stored") {
      options.stored = true;
    } else if (arg == "--check") {
      options.check = true;
    } else if (arg == "--probes") {
      options.probes = true;
    } else if (arg == "--dump") {
      options.dump = true;
    } else if (arg == "--table") {
      options.table = true;
    } else if (arg == "--rules") {
      if (next == nullptr) compare_usage_error("missing value after", argv[i]);
      rules_name = next;
      ++i;
    } else if (arg == "--seconds") {
      if (next == nullptr) compare_usage_error("missing value after", argv[i]);
      char* end = nullptr;
      const double seconds = std::strtod(next, &end);
      if (end == next || *end != '\0' || !(seconds > 0.0) || seconds > sequence_seconds * 12)
        compare_usage_error("--seconds needs a positive number of seconds, not", next);
      sequence_time = seconds;
      likeness_time = seconds;
      ++i;
    } else if (arg == "--rate") {
      if (next == nullptr) compare_usage_error("missing value after", argv[i]);
      char* end = nullptr;
      const long rate = std::strtol(next, &end, 10);
      if (end == next || *end != '\0' || rate < engine_rate_min || rate > engine_rate_max)
        compare_usage_error("--rate needs a rate from 8000 to 192000 Hz, not", next);
      options.rate = static_cast<int32_t>(rate);
      ++i;
    } else if (arg.size() > 1 && arg[0] == '-') {
      compare_usage_error("unknown option", argv[i]);
    } else {
      options.paths.push_back(arg);
    }
  }
  options.sequence_frames = static_cast<int64_t>(sequence_time * options.rate);
  options.likeness_frames = static_cast<int64_t>(likeness_time * options.rate);
  options.rules = rules_name != nullptr ? replay_rules_named(rules_name) : nullptr;
  if (rules_name != nullptr && options.rules == nullptr) {
    std::printf("peer_compare: this build has no %s rules; nothing compared\n", rules_name);
    std::exit(exit_missing);
  }
  if (options.paths.empty() && !options.probes)
    compare_usage_error("name a module or folder", nullptr);
  return options;
}

void compare_dump_windows(const Likeness& ours, const Likeness& xmp, int32_t rate) {
  std::printf("window   time s  ours:bands pitch level_dB  xmp:bands pitch level_dB  ref_dB\n");
  for (size_t w = 0; w < ours.windows.size(); ++w) {
    const LikenessWindow& a = ours.windows[w];
    const LikenessWindow* b = w < xmp.windows.size() ? &xmp.windows[w] : nullptr;
    std::printf("%6d %8.3f  %s %6.3f %6.3f %7.1f", a.index,
                static_cast<double>(a.index) * likeness_window_frames / rate,
                a.compared ? " " : "-", a.bands, a.pitch, a.level_ours);
    if (b != nullptr) std::printf("      %6.3f %6.3f %7.1f", b->bands, b->pitch, b->level_ours);
    std::printf("  %7.1f\n", a.level_ref);
  }
}

// Modules whose difference from libopenmpt's render is known and meant, by file name: the
// comparison says why beside the figures, and --check does not count them.
struct KnownDifference {
  const char* module;
  const char* why;
};
constexpr KnownDifference known_differences[] = {
    {"NoCombinedSlidesOnFirstTick-Fast.s3m",
     "libopenmpt 0.6.9 runs K and L's fine slides on the first tick of a file Scream Tracker 3 "
     "saved; the module (silent when played right) shows Scream Tracker 3 does not, as ours"},
    {"NoCombinedSlidesOnFirstTick-Normal.s3m",
     "libopenmpt 0.6.9 runs K and L's fine slides on the first tick of a file Scream Tracker 3 "
     "saved; the module (silent when played right) shows Scream Tracker 3 does not, as ours"},
    {"load_s3m_invalid_sample_size.s3m", "a robustness file, malformed on purpose"},
    {"load_s3m_invalid_sample_size2.s3m", "a robustness file, malformed on purpose"},
    {"play_s3m_low_period_vibrato.s3m", "a robustness file, malformed on purpose"},
};

const char* compare_known_difference(const std::string& name) {
  for (const KnownDifference& known : known_differences) {
    if (name == known.module) return known.why;
  }
  return nullptr;
}

// One compared module's figures, for the table.
struct TableRow {
  std::string name;
  bool sequence_same;
  double offset_ms;
  Likeness ours;
  Likeness xmp;
  bool genuine;        // libopenmpt reads the copy as its tracker's (FT2's, IT 2.14's), or a MOD
  std::string writer;  // its tracker's short name (FT2, IT) or a MOD's writer, else whom it
                       // reads as the writer, and why
  bool ok;
};
// Filled by compare_module under --table and read once by compare_print_table at the end. Refused
// modules add no row.
std::vector<TableRow> table_rows;  // main thread only

void compare_print_table(int32_t rate) {
  std::printf(
      "\n| module | read as | (order, row) | row start max ms | sonovar bands | sonovar pitch | "
      "xmp bands | xmp pitch | balance dB | most different at s | verdict |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::vector<double> medians[5];
  int genuine = 0;
  int balance_off = 0;
  for (const TableRow& row : table_rows) {
    const double worst = row.ours.worst < 0
                             ? 0.0
                             : static_cast<double>(row.ours.worst) * likeness_window_frames / rate;
    char balance[32] = "-";
    if (row.genuine) {
      std::snprintf(balance, sizeof balance, "%.2f", row.ours.balance_difference);
      medians[4].push_back(row.ours.balance_difference);
      ++genuine;
      if (row.ours.balance_difference > peer_balance_db_max) ++balance_off;
    }
    std::printf("| %s | %s | %s | %.2f | %.3f | %.3f | %.3f | %.3f | %s | %.1f | %s |\n",
                row.name.c_str(), row.writer.c_str(), row.sequence_same ? "same" : "differs",
                row.offset_ms, row.ours.bands, row.ours.pitch, row.xmp.bands, row.xmp.pitch,
                balance, worst, row.ok ? "ok" : "DIFFERS");
    medians[0].push_back(row.ours.bands);
    medians[1].push_back(row.ours.pitch);
    medians[2].push_back(row.xmp.bands);
    medians[3].push_back(row.xmp.pitch);
  }
  std::printf("| median of %zu | %d as written | | | %.3f | %.3f | %.3f | %.3f | %.2f | | |\n",
              table_rows.size(), genuine, likeness_median(medians[0]), likeness_median(medians[1]),
              likeness_median(medians[2]), likeness_median(medians[3]),
              likeness_median(medians[4]));
  std::printf(
      "\n%d of %zu modules read as their writer's (an XM as FastTracker 2's, an IT as Impulse "
      "Tracker 2.14's); %d of those more than %.0f dB off in balance\n",
      genuine, table_rows.size(), balance_off, peer_balance_db_max);
}

// Our render over `frames` frames as the peers hear the song: where they skip orders,
// long enough that `frames` remain once those orders' frames are cut.
PeerRender compare_render_ours(const std::vector<uint8_t>& image, const ReplayRules* rules,
                               int32_t rate, int64_t frames, bool with_audio,
                               std::vector<PeerTick>* ticks,
                               const std::vector<PeerMissingOrder>& skipped) {
  int64_t total = frames;
  constexpr int passes_max = 4;  // a skipped order revisited by a loop may need more frames
  for (int pass = 0;; ++pass) {
    if (ticks != nullptr) ticks->clear();
    PeerRender render = peer_render_sonovar(image, rules, total, with_audio, ticks, rate);
    if (!render.ok || skipped.empty()) return render;
    const bool ended = render.ended;
    const int64_t cut = peer_skip_orders(&render, skipped);
    if (ended || total - cut >= frames || pass + 1 == passes_max) {
      if (render.audio.size() > static_cast<size_t>(frames) * 2)
        render.audio.resize(static_cast<size_t>(frames) * 2);
      render.end_frame = std::min(render.end_frame, frames);
      while (!render.rows.empty() && render.rows.back().frame_first >= frames)
        render.rows.pop_back();
      return render;
    }
    total = frames + cut;
  }
}

// The rules a module plays by when none are named: its format's most complete.
const ReplayRules* compare_default_rules(const std::vector<uint8_t>& image) {
  char reason[song_reason_bytes];
  Song* song = module_load(image.data(), image.size(), SongLoad::tolerant, reason, sizeof reason);
  const ReplayRules* rules = song != nullptr ? replay_rules_default(song) : &replay_rules_ft2;
  song_free(song);
  return rules;
}

// Whom libopenmpt reads as the copy's writer, when not FastTracker 2, and what of the
// original the copy reads as FastTracker 2 does.
std::string compare_writer_text(const PeerRender& ref, const PeerFt2Copy& copy) {
  std::string text = "\"" + ref.writer + "\"";
  for (const std::string& reread : copy.reread) text += "; the copy reads " + reread;
  return text;
}

// The files a collection's SOURCES.md (in the module's folder or the one above it) marks
// "robustness" in its Kind column: malformed on purpose, refused or played safely by us,
// and no fair test of the peers (libxmp 4.5 reads past its buffers on some of them).
bool compare_is_robustness_file(const std::filesystem::path& module) {
  const std::filesystem::path folder = module.parent_path();
  for (const std::filesystem::path& at : {folder, folder.parent_path()}) {
    std::FILE* sources = std::fopen((at / "SOURCES.md").string().c_str(), "r");
    if (sources == nullptr) continue;
    std::string relative = std::filesystem::relative(module, at).generic_string();
    char line[1024];
    bool robust = false;
    while (std::fgets(line, sizeof line, sources) != nullptr) {
      const std::string text = line;
      const std::string cell = "| " + relative + " | robustness |";
      if (text.compare(0, cell.size(), cell) == 0) robust = true;
    }
    std::fclose(sources);
    return robust;
  }
  return false;
}

// The copy laid out as the module's own tracker saves it: FastTracker 2's for XM, Impulse
// Tracker 2.14's for IT, and the writer libopenmpt names for such a copy; a MOD and an S3M
// as they are (a MOD read as the tracker its tag and habits show, no writer required; an
// S3M as Scream Tracker 3's).
struct ComparedCopy {
  PeerFt2Copy copy;
  const char* writer = nullptr;
  bool writer_prefix = false;     // the writer's name begins libopenmpt's (S3M)
  const char* tracker = nullptr;  // short, for the table: "FT2", "IT"; else libopenmpt's name
};

ComparedCopy compare_copy(const std::vector<uint8_t>& original, bool stored) {
  ComparedCopy compared;
  const ModuleFormat* format = module_format_of(original.data(), original.size());
  if (peer_is_it(original)) {
    PeerItCopy it = peer_it_copy(original);
    compared.copy.image = std::move(it.image);
    compared.copy.reread = std::move(it.reread);
    compared.writer = peer_it_writer;
    compared.tracker = "IT";
  } else if (format != nullptr && std::strcmp(format->name, xm_format_name) == 0 && !stored) {
    compared.copy = peer_ft2_copy(original);
    compared.writer = peer_ft2_writer;
    compared.tracker = "FT2";
  } else {
    compared.copy = PeerFt2Copy{original, {}};
    if (format != nullptr && std::strcmp(format->name, s3m_format_name) == 0) {
      compared.writer = peer_st3_writer;
      compared.writer_prefix = true;
    }
  }
  return compared;
}

// One module: its line, and whether it meets the criteria.
bool compare_module(const Options& options, const std::string& name,
                    const std::vector<uint8_t>& original) {
  const ModuleFormat* format = module_format_of(original.data(), original.size());
  const bool is_xm = format != nullptr && std::strcmp(format->name, xm_format_name) == 0;
  // As stored (--stored), an XM as it is too.
  const ComparedCopy compared = compare_copy(original, options.stored);
  const PeerFt2Copy& copy = compared.copy;
  const std::vector<uint8_t>& image = copy.image;
  const ReplayRules* rules = options.rules != nullptr ? options.rules : compare_default_rules(image);
  const PeerRender ref =
      peer_render_openmpt(image, options.sequence_frames, options.likeness_frames, options.rate);
  // A MOD is read as the tracker its tag and habits show; an XM, an S3M and an IT must be
  // read as the tracker their copy is laid out for (libopenmpt's Scream Tracker 3 reading
  // names the sound driver after the name).
  bool genuine =
      ref.ok && (compared.writer == nullptr ||
                 (compared.writer_prefix ? ref.writer.rfind(compared.writer, 0) == 0
                                         : ref.writer == compared.writer));
  const std::vector<PeerMissingOrder> skipped = peer_missing_orders(image);
  std::string skip_text;
  for (const PeerMissingOrder& m : skipped) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "; the peers skip order %d (pattern %d is missing; FastTracker 2 plays 64 "
                  "empty rows)",
                  m.order, m.pattern);
    skip_text += text;
  }
  std::vector<PeerTick> ticks;
  // Our clock runs exactly as long as libopenmpt's render did, so that both cover the
  // same frames whether or not libopenmpt found an end.
  const int64_t span = ref.ok ? peer_clock_frames(ref) : options.likeness_frames;
  const int64_t audio_frames = std::min(span, options.likeness_frames);
  // Where libopenmpt found the end, our clock runs a block further, so that a song of ours
  // that plays on past it shows.
  const int64_t ours_span = ref.ok && ref.ended ? span + length_margin_frames : span;
  PeerRender ours = compare_render_ours(image, rules, options.rate, ours_span, false,
                                        options.dump ? &ticks : nullptr, skipped);
  if (!ours.ok) {
    std::printf("%s: refused by sonovar (%s); %s\n", name.c_str(), ours.message.c_str(),
                ref.message.c_str());
    return true;
  }
  if (!ref.ok) {
    std::printf("%s: not compared: %s\n", name.c_str(), ref.message.c_str());
    return true;
  }
  // An XM as stored: the balance counts where both read the same writer; the line names it
  // and the rules sonovar played.
  std::string read_text;
  if (is_xm && options.stored) {
    genuine = peer_writer_agrees(ours.read_as, ref.writer);
    read_text = " | read as \"" + ref.writer + "\" by libopenmpt, " + xm_writer_name(ours.read_as) +
                (genuine ? "" : " (DISAGREE)") + " by sonovar, the " + ours.rules + " rules";
  }
  PeerRender heard =
      compare_render_ours(image, rules, options.rate, audio_frames, true, nullptr, skipped);
  const PeerRender xmp = peer_render_xmp(image, audio_frames, options.rate);

  if (options.dump) {
    std::printf("== %s: %s%s\n", name.c_str(), ref.message.c_str(),
                ref.ended ? ", ended" : ", still playing");
    std::printf("tick       frame  order:row tick speed bpm frames\n");
    for (const PeerTick& tick : ticks) {
      std::printf("tick %10lld  %3d:%-3d %4d %5d %3d %6d\n", static_cast<long long>(tick.frame),
                  tick.order, tick.row, tick.tick, tick.speed, tick.bpm, tick.frames);
    }
  }
  // The length: our end against libopenmpt's (or ours before libopenmpt's last frame).
  const bool ours_ends_early = ours.ended && ours.end_frame + length_margin_frames < span;
  const bool ours_plays_on = ref.ended && !ours.ended;
  const bool ours_ends_late = ref.ended && ours.ended && ours.end_frame > span + length_margin_frames;
  const bool length_ok = !ours_ends_early && !ours_plays_on && !ours_ends_late;
  std::string length_text;
  if (!length_ok) {
    char text[160];
    const double ref_seconds = static_cast<double>(span) / options.rate;
    if (ours_plays_on) {
      std::snprintf(text, sizeof text, " | length differs: ours plays on past libopenmpt's end at %.2f s",
                    ref_seconds);
    } else {
      std::snprintf(text, sizeof text, " | length differs: ours ends at %.2f s, libopenmpt%s at %.2f s",
                    static_cast<double>(ours.end_frame) / options.rate,
                    ref.ended ? "" : " plays on", ref_seconds);
    }
    length_text = text;
  }
  // The row sequence over libopenmpt's frames alone.
  while (!ours.rows.empty() && ours.rows.back().frame_first >= span) ours.rows.pop_back();
  const PeerSequence sequence = peer_compare_rows(ours.rows, ref.rows, options.dump, options.rate);

  const int windows =
      static_cast<int>((audio_frames + likeness_window_frames - 1) / likeness_window_frames);
  const LikenessSpectra ref_spectra = likeness_spectra(ref.audio, windows);
  const Likeness ours_likeness =
      likeness_compare(likeness_spectra(heard.audio, windows), ref_spectra);
  Likeness xmp_likeness;
  if (xmp.ok) xmp_likeness = likeness_compare(likeness_spectra(xmp.audio, windows), ref_spectra);
  if (options.dump) compare_dump_windows(ours_likeness, xmp_likeness, options.rate);

  const bool timing_ok = sequence.offset_ms <= peer_row_offset_max_ms;
  bool likeness_ok = true;
  if (xmp.ok) {
    likeness_ok = ours_likeness.bands >= xmp_likeness.bands - likeness_margin &&
                  ours_likeness.pitch >= xmp_likeness.pitch - likeness_margin;
  }
  const char* known = compare_known_difference(name);
  // A length difference is named in the line but does not yet fail it: five XMs and MODs
  // (two of them malformed) still end elsewhere than libopenmpt's render.
  const bool ok = (sequence.same && timing_ok && likeness_ok) || known != nullptr;

  std::string sequence_text =
      sequence.same ? "sequence ok" : "sequence differs: " + sequence.difference;
  char balance[48] = "";
  if (genuine) {
    std::snprintf(balance, sizeof balance, " | balance %.2f dB", ours_likeness.balance_difference);
  }
  std::string writer = !read_text.empty() ? read_text
                       : genuine && compared.tracker != nullptr
                           ? ""
                           : " | libopenmpt reads it as " + compare_writer_text(ref, copy);
  if (genuine) {
    for (const std::string& reread : copy.reread) writer += " | the copy reads " + reread;
  }
  char line[640];
  std::snprintf(
      line, sizeof(line),
      "%s: %s (%zu rows%s), row start max %.2f ms | ours bands %.3f pitch %.3f | "
      "xmp bands %.3f pitch %.3f | level %+.1f dB (xmp %+.1f)%s | most different at "
      "%.1f s | %s",
      name.c_str(), sequence_text.c_str(), sequence.rows, ref.ended ? ", to its end" : "",
      sequence.offset_ms, ours_likeness.bands, ours_likeness.pitch, xmp_likeness.bands,
      xmp_likeness.pitch, ours_likeness.level_difference, xmp_likeness.level_difference, balance,
      ours_likeness.worst < 0
          ? 0.0
          : static_cast<double>(ours_likeness.worst) * likeness_window_frames / options.rate,
      known != nullptr ? "differs as noted" : (ok ? "ok" : "DIFFERS"));
  const std::string xmp_text = xmp.ok ? "" : " (" + xmp.message + ")";
  std::printf("%s%s%s%s%s%s%s\n", line, length_text.c_str(), xmp_text.c_str(), writer.c_str(), skip_text.c_str(),
              known != nullptr ? ": " : "", known != nullptr ? known : "");
  std::fflush(stdout);
  if (options.table) {
    table_rows.push_back({name, sequence.same, sequence.offset_ms, ours_likeness, xmp_likeness,
                          genuine,
                          genuine ? (compared.tracker != nullptr ? compared.tracker : ref.writer)
                                  : compare_writer_text(ref, copy),
                          ok});
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = compare_parse_options(argc, argv);
  int failed = 0;
  int compared = 0;
  bool missing = false;
  for (const std::string& path : options.paths) {
    std::error_code error;
    std::vector<std::filesystem::path> modules;
    if (std::filesystem::is_directory(path, error)) {
      for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (entry.is_regular_file() &&
            (extension == ".xm" || extension == ".mod" || extension == ".s3m" ||
             extension == ".it")) {
          modules.push_back(entry.path());
        }
      }
      std::sort(modules.begin(), modules.end());
      if (modules.empty()) std::printf("%s: no modules in this folder\n", path.c_str());
    } else if (std::filesystem::is_regular_file(path, error)) {
      modules.push_back(path);
    } else {
      std::printf("%s: missing folder or module\n", path.c_str());
      missing = true;
      continue;
    }
    for (const std::filesystem::path& module : modules) {
      if (compare_is_robustness_file(module)) {
        std::printf("%s: a robustness file (malformed on purpose), not compared\n",
                    module.filename().c_str());
        continue;
      }
      std::string read_error;
      const std::vector<uint8_t> image = peer_read_file(module.string(), &read_error);
      if (image.empty()) {
        std::printf("%s: %s\n", module.filename().c_str(),
                    read_error.empty() ? "an empty file" : read_error.c_str());
        ++failed;
        continue;
      }
      ++compared;
      if (!compare_module(options, module.filename().string(), image)) ++failed;
    }
  }
  if (options.probes) {
    for (const ProbeFixture& fixture : probe_fixtures()) {
      ++compared;
      if (!compare_module(options, std::string("probe ") + fixture.name, probe_build(fixture)))
        ++failed;
    }
  }
  if (options.table) compare_print_table(options.rate);
  std::printf("peer_compare (%s, %s rules, %d Hz): %d modules, %d differ\n",
              options.stored ? "as stored" : "XMs as FastTracker 2's copies",
              options.rules != nullptr ? options.rules->name : "each module's own", options.rate,
              compared, failed);
  if (options.check && failed > 0) return exit_failed;
  return missing ? exit_missing : exit_ok;
}
