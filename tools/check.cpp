// sonovar-check: for composers writing for the player.  Lists what in a module its rules play
// differently or not at all (an XM: what the player's rules, compact, do not play; a MOD:
// what the protracker rules play otherwise than its tracker; an IT: what the it rules play
// otherwise than Impulse Tracker, tools/check_it.cpp), each with its count over the orders
// the song plays and its first places, and gives the module's length by those rules and by
// FastTracker 2's where they play it.  Single-threaded; its engine runs the clocks over the
// one song.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/input.h"
#include "cli/options.h"
#include "cli/text.h"
#include "engine/engine.h"
#include "engine/rules.h"
#include "music/amiga_periods.h"
#include "music/format.h"
#include "music/s3m_effects.h"
#include "music/s3m_info.h"
#include "music/mod_effects.h"
#include "music/mod_info.h"
#include "music/song.h"
#include "music/xm_effects.h"
#include "tools/check_finding.h"
#include "tools/check_it.h"
#include "music/xm_info.h"
#include "st3/opl_chip.h"

namespace {

constexpr int exit_playable = 0;  // the rules play everything the module uses
constexpr int exit_findings = 1;  // something listed
constexpr int exit_refused = 2;   // unreadable, refused, or a bad command line

constexpr int32_t check_rate = 44100;         // Hz, the player's rate
constexpr int player_end_order = 24;          // where the player stops
constexpr int64_t length_cap_seconds = 3600;  // a song that never ends stops after an hour
constexpr int seconds_per_minute = 60;

// Volume column ranges.
constexpr uint8_t vc_vibrato_first = xm_column_byte(xm_vc_vibrato_speed, 0);  // A0-AF speed
constexpr uint8_t vc_vibrato_depth = xm_column_byte(xm_vc_vibrato, 0);        // B0-BF vibrato
constexpr uint8_t vc_vibrato_last = xm_column_byte(xm_vc_vibrato, 0x0F);
// F0 has no speed: the compact rules' slur.
constexpr uint8_t vc_tone_porta = xm_column_byte(xm_vc_tone_porta, 0);
constexpr uint8_t note_last = 96;
constexpr uint8_t note_beyond = 98;  // notes 98 and above sound nothing under compact

const char synopsis[] = "sonovar-check [options] MODULE\n";
const char description[] =
    "Lists what the player's replay rules (compact) do not play in MODULE (for a\n"
    "MOD: what the protracker rules play otherwise than its tracker, or not at\n"
    "all; for an IT: what the it rules play otherwise than Impulse Tracker, and\n"
    "the parts of other trackers skipped), one finding a line with its count over\n"
    "the orders the song plays and its first places as order:row:channel, then\n"
    "the module's length to order 24 by the compact rules (a MOD's or an IT's to\n"
    "its end by its own rules) and to its end by the FastTracker 2 rules (ft2),\n"
    "where they play its format, and by the XM's own variant of them where it is\n"
    "another; then who wrote an XM, the samples another tracker coded its own way,\n"
    "and what that tracker stored that nothing here plays.  For an S3M, what\n"
    "Scream Tracker 3's rules (st3) play differently or not at all (AdLib channels\n"
    "where this build has no OPL emulator among them), then its length by them.\n"
    "A MODULE of - is standard input.\n";
const char notes[] =
    "exit status: 0 the rules play everything it uses, 1 findings listed, 2 the\n"
    "module cannot be read or is refused, or a bad command line\n";

// The name of an effect the compact rules do not play, or empty for one they play.
std::string check_effect_name(uint8_t effect, uint8_t param) {
  static const char* const effects[] = {
      nullptr,                // 0 arpeggio: played
      "1 (portamento up)",    //
      nullptr,                // 2 portamento down: played
      "3 (tone portamento)",  //
      "4 (vibrato)",          //
      "5 (tone portamento and volume slide)",
      "6 (vibrato and volume slide)",
      "7 (tremolo)",
      "8 (set panning)",
      "9 (sample offset)",
      nullptr,  // A volume slide: played
      "B (position jump)",
      "C (set volume)",
      "D (pattern break)",
      nullptr,  // E: by its sub-command
      nullptr,  // F speed and tempo: played
      "G (set global volume)",
      "H (global volume slide)",
      nullptr,
      nullptr,
      nullptr,  // K: by its parameter
      "L (set envelope position)",
      nullptr,
      nullptr,
      nullptr,
      "P (panning slide)",
      nullptr,
      "R (multi-retrigger)",
      nullptr,
      "T (tremor)",
  };
  static const char* const extended[] = {
      "E0 (filter)",
      "E1 (fine portamento up)",
      "E2 (fine portamento down)",
      "E3 (glissando control)",
      "E4 (vibrato waveform)",
      "E5 (set finetune)",
      "E6 (pattern loop)",
      "E7 (tremolo waveform)",
      "E8 (set panning, coarse)",
      "E9 (retrigger)",
      "EA (fine volume slide up)",
      "EB (fine volume slide down)",
      "EC (note cut)",
      "ED (note delay)",
      "EE (pattern delay)",
      "EF (unused)",
  };
  if (effect == xm_fx_arpeggio || effect == xm_fx_porta_down || effect == xm_fx_volume_slide ||
      effect == xm_fx_speed_tempo) {
    return "";
  }
  if (effect == xm_fx_extended) return std::string("effect ") + extended[param >> 4];
  // The compact rules key off on the row's first tick whatever K's parameter says.
  if (effect == xm_fx_key_off)
    return param == 0 ? "" : "effect K with a tick (key-off later than tick 0)";
  if (effect == xm_fx_extra_fine_porta) {
    if ((param >> 4) == 1) return "effect X1 (extra-fine portamento up)";
    if ((param >> 4) == 2) return "effect X2 (extra-fine portamento down)";
    return "effect X with sub-command " + std::to_string(param >> 4) + " (none in the format)";
  }
  if (effect < std::size(effects) && effects[effect] != nullptr) {
    return std::string("effect ") + effects[effect];
  }
  char text[64];
  std::snprintf(text, sizeof(text), "effect number %u (none in the format)",
                static_cast<unsigned>(effect));
  return text;
}

// "instrument N", with its name when it has one: the file's bytes trimmed of blanks, and
// anything not printable shown as '?' so that one finding stays one line.
std::string check_instrument_label(const Song* song, int number) {
  constexpr char printable_first = ' ';
  constexpr char printable_last = '~';
  std::string label = "instrument " + std::to_string(number);
  std::string name = song->instruments[number - 1].name;
  for (char& c : name) {
    if (c < printable_first || c > printable_last) c = '?';
  }
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return label;
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  return label + " \"" + name + "\"";
}

// Every cell of the orders the compact rules play, in play order: orders 0 to the song
// length, each pattern's rows, each channel.  An instrument's own features count at each
// note that starts it (a note without an instrument starts the channel's last one).
std::vector<Finding> check_scan(const Song* song) {
  std::vector<Finding> findings;
  std::vector<int> channel_instrument(static_cast<size_t>(song->num_channels), 0);
  for (int order = 0; order < song->song_length; ++order) {
    const Pattern& pattern = song->patterns[song->order_table[order]];
    for (int row = 0; row < pattern.rows; ++row) {
      for (int channel = 0; channel < song->num_channels; ++channel) {
        const NoteCell& cell = pattern.cells[row * song->num_channels + channel];
        if (cell.instrument != 0)
          channel_instrument[static_cast<size_t>(channel)] = cell.instrument;
        if (cell.note >= note_beyond && cell.note != note_key_off) {
          check_note(&findings, "notes 98 and above (they sound nothing)", order, row, channel);
        }
        const int number = channel_instrument[static_cast<size_t>(channel)];
        if (cell.note >= 1 && cell.note <= note_last && number >= 1 &&
            number <= song->num_instruments) {
          const Instrument& instrument = song->instruments[number - 1];
          if ((instrument.volume_type & ENVELOPE_ON) != 0) {
            check_note(&findings,
                       "volume envelope of " + check_instrument_label(song, number) +
                           " (a key-off stops its notes at once)",
                       order, row, channel);
          }
          if (instrument.vibrato_depth != 0) {
            check_note(&findings, "auto-vibrato of " + check_instrument_label(song, number), order,
                       row, channel);
          }
        }
        if (cell.volume >= vc_vibrato_first && cell.volume <= vc_vibrato_last) {
          check_note(&findings,
                     cell.volume < vc_vibrato_depth ? "volume column Ax (vibrato speed)"
                                                    : "volume column Bx (vibrato)",
                     order, row, channel);
        }
        if (cell.volume > vc_tone_porta) {
          check_note(&findings,
                     "volume column Fx with a speed (tone portamento; it does not slide)", order,
                     row, channel);
        }
        if (cell.effect != 0 || cell.param != 0) {
          const std::string name = check_effect_name(cell.effect, cell.param);
          if (!name.empty()) check_note(&findings, name, order, row, channel);
        }
      }
    }
  }
  return findings;
}

// Every cell of the orders a MOD plays, in play order: what the protracker rules play
// otherwise than the file's tracker (ProTracker, or the PC tracker its tag names), or not
// at all.  A sample's own habits count at each note that starts it.
std::vector<Finding> check_mod_scan(const Song* song) {
  std::vector<Finding> findings;
  const ModInfo* mod = mod_info(song);
  const bool protracker = mod->dialect == mod_dialect_protracker;
  const uint8_t highest_table_note = amiga_first_note + amiga_notes - 1;
  std::vector<int> channel_sample(static_cast<size_t>(song->num_channels), 0);
  for (int order = 0; order < song->song_length; ++order) {
    const Pattern& pattern = song->patterns[song->order_table[order]];
    for (int row = 0; row < pattern.rows; ++row) {
      for (int channel = 0; channel < song->num_channels; ++channel) {
        const NoteCell& cell = pattern.cells[row * song->num_channels + channel];
        if (cell.instrument != 0) channel_sample[static_cast<size_t>(channel)] = cell.instrument;
        const uint8_t command = cell.param >> 4;
        const bool extended = cell.effect == mod_fx_extended;
        if (extended && command == mod_ex_invert_loop) {
          check_note(&findings, "effect EF (invert loop): not played", order, row, channel);
        }
        if (extended && command == mod_ex_filter) {
          check_note(&findings, "effect E0 (the Amiga's filter): not played, no filter is emulated",
                     order, row, channel);
        }
        if (cell.effect == mod_fx_set_pan && mod->pan_to_0x80 && cell.param == mod_pan_surround) {
          check_note(&findings, "effect 8A4 (surround): played at the centre", order, row, channel);
        }
        if (!protracker) continue;
        if (cell.effect == mod_fx_speed_tempo && cell.param == 0) {
          check_note(&findings,
                     "effect F00: ProTracker stops the song there; played on at the same speed",
                     order, row, channel);
        }
        if (cell.effect == mod_fx_set_pan || (extended && command == mod_ex_set_pan)) {
          check_note(&findings, "effects 8 and E8 (pan): ProTracker ignores them; played as pans",
                     order, row, channel);
        }
        if (cell.note != 0 && (cell.note < amiga_first_note || cell.note > highest_table_note)) {
          check_note(&findings,
                     "notes beyond ProTracker's three octaves: played at the PC trackers' "
                     "pitches",
                     order, row, channel);
        }
        const int number = channel_sample[static_cast<size_t>(channel)];
        if (cell.note != 0 && number >= 1 && number <= song->num_instruments) {
          const Sample* sample = song->instruments[number - 1].samples[0];
          if (sample->loop_mode != LOOP_NONE && sample->loop_start == 0 &&
              sample->loop_length < sample->length) {
            check_note(&findings,
                       "sample " + std::to_string(number) +
                           ", its loop from 0 shorter than itself: ProTracker plays the whole "
                           "sample once first; played looping at once",
                       order, row, channel);
          }
        }
      }
    }
  }
  if (mod->dialect == mod_dialect_soundtracker) {
    check_note(&findings,
               "a 15-sample file: its effects played as ProTracker's, every Fxx a speed; the "
               "Soundtrackers' own numbering is not",
               0, 0, 0);
  }
  return findings;
}

// How long the song plays by `rules`: the frames until `stop` says so, or the cap.
struct CheckLength {
  bool refused = false;   // the rules do not start the song (more channels than they play)
  bool capped = false;    // ran the whole cap without stopping
  bool at_order = false;  // stopped because it reached the end order
  int64_t frames = 0;
};

CheckLength check_length(const Song* song, const ReplayRules* rules, int end_order) {
  CheckLength length;
  Engine* engine = engine_create();
  if (engine == nullptr) return length;
  engine_set_rate(engine, check_rate);
  if (!song_start_rules(engine, song, rules)) {
    length.refused = true;
    engine_free(engine);
    return length;
  }
  const SongLength walk = song_measure_length(engine, end_order, length_cap_seconds * check_rate);
  length.frames = walk.frames;
  length.at_order = walk.at_order;
  length.capped = !walk.ended && !walk.at_order;
  engine_free(engine);
  return length;
}

std::string check_time(int64_t frames) {
  const double seconds = static_cast<double>(frames) / check_rate;
  const int minutes = static_cast<int>(seconds / seconds_per_minute);
  char text[32];
  std::snprintf(text, sizeof(text), "%d:%04.1f", minutes, seconds - minutes * seconds_per_minute);
  return text;
}

// The length to order 24 by the player's rules.
void check_print_compact_length(const Song* song) {
  const CheckLength compact = check_length(song, &replay_rules_compact, player_end_order);
  if (compact.at_order) {
    std::printf("length by the compact rules: %s to order %d\n", check_time(compact.frames).c_str(),
                player_end_order);
  } else if (compact.capped) {
    std::printf("length by the compact rules: it never reaches order %d and plays on past %s\n",
                player_end_order, check_time(compact.frames).c_str());
  } else {
    std::printf("length by the compact rules: it never reaches order %d; %s to its end\n",
                player_end_order, check_time(compact.frames).c_str());
  }
}

// The length to its end by `rules` (null: this build has none of the name), `note` after
// their name.
void check_print_length(const Song* song, const ReplayRules* rules, const char* note = "") {
  if (rules == nullptr) {
    std::printf("length by the ft2 rules: this build has no ft2 rules\n");
    return;
  }
  const CheckLength length = check_length(song, rules, -1);
  if (length.refused) {
    std::printf("length by the %s rules%s: they play at most %d channels; this module has %d\n",
                rules->name, note, rules->channel_limit, song->num_channels);
  } else if (length.capped) {
    std::printf("length by the %s rules%s: it never ends (played for %s)\n", rules->name, note,
                check_time(length.frames).c_str());
  } else {
    std::printf("length by the %s rules%s: %s to its end\n", rules->name, note,
                check_time(length.frames).c_str());
  }
}

// What the st3 rules play differently or not at all in an S3M, over the orders they play
// (markers passed over), in play order.
std::string check_s3m_effect(uint8_t effect, uint8_t param) {
  const uint8_t sub = param >> 4;
  switch (effect) {
    case s3m_fx_none:
    case s3m_fx_speed:
    case s3m_fx_jump:
    case s3m_fx_break:
    case s3m_fx_volume_slide:
    case s3m_fx_porta_down:
    case s3m_fx_porta_up:
    case s3m_fx_tone_porta:
    case s3m_fx_vibrato:
    case s3m_fx_tremor:
    case s3m_fx_arpeggio:
    case s3m_fx_vibrato_slide:
    case s3m_fx_tone_porta_slide:
    case s3m_fx_offset:
    case s3m_fx_retrigger:
    case s3m_fx_tremolo:
    case s3m_fx_fine_vibrato:
    case s3m_fx_global_volume:
      return "";
    case s3m_fx_tempo:
      return param < 0x21 ? "T00-T20 (no tempo in Scream Tracker 3; ignored)" : "";
    case s3m_fx_pan:
      return "Xxx (a PC players' pan, played as they play it; Scream Tracker 3 ignores it)";
    case s3m_fx_special:
      switch (sub) {
        case s3m_sx_filter: return "S0x (filter; no effect)";
        case s3m_sx_fine_delay: return "S6x (a PC players' tick delay, played as they play it)";
        case s3m_sx_stereo_control: return "SAx (stereo control; ignored)";
        case s3m_sx_funk_repeat: return "SFx (funk repeat; no effect)";
        case 0x5: case 0x7: case 0x9: return "S5x, S7x, S9x (another tracker's; ignored)";
        default: return "";
      }
    default: {
      char text[80];
      std::snprintf(text, sizeof text, "%c (no Scream Tracker 3 effect; ignored)",
                    static_cast<char>('A' + effect - 1));
      return text;
    }
  }
}

std::vector<Finding> check_s3m_scan(const Song* song) {
  const S3mInfo* info = song->s3m;
  std::vector<Finding> findings;
  std::vector<int> channel_instrument(static_cast<size_t>(song->num_channels), 0);
  const bool adlib = opl_available();
  for (int order = 0; order < song->song_length; ++order) {
    const uint8_t number = song->order_table[order];
    if (number >= s3m_order_skip || number >= song->pattern_slots) continue;
    const Pattern& pattern = song->patterns[number];
    for (int row = 0; row < pattern.rows; ++row) {
      for (int channel = 0; channel < song->num_channels; ++channel) {
        const uint8_t setting = info->channel_settings[channel];
        if (setting == s3m_channel_unused || (setting & s3m_channel_disabled) != 0) continue;
        const NoteCell& cell = pattern.cells[row * song->num_channels + channel];
        if (cell.instrument != 0) channel_instrument[static_cast<size_t>(channel)] = cell.instrument;
        const int instrument = channel_instrument[static_cast<size_t>(channel)];
        if (cell.note >= s3m_note_first && cell.note <= s3m_note_last && instrument >= 1 &&
            instrument <= info->num_instruments) {
          const uint8_t kind = info->instruments[instrument - 1].kind;
          if (s3m_channel_is_adlib(setting) != s3m_instrument_is_adlib(kind)) {
            check_note(&findings, "notes of an instrument the channel's kind cannot play (silent)",
                       order, row, channel);
          } else if (kind > S3M_INSTRUMENT_ADLIB_MELODY ||
                     (setting & s3m_channel_kind_mask) > s3m_channel_adlib_melody_last) {
            // Drums are silent in every build, so they are listed as drums in every build.
            check_note(&findings, "AdLib drum notes (not played: silent)", order, row, channel);
          } else if (s3m_instrument_is_adlib(kind) && !adlib) {
            check_note(&findings, "AdLib notes (this build has no OPL emulator: silent)", order,
                       row, channel);
          }
        }
        if (cell.effect != 0) {
          const std::string name = check_s3m_effect(cell.effect, cell.param);
          if (!name.empty()) check_note(&findings, name, order, row, channel);
        }
      }
    }
  }
  return findings;
}

// An S3M: what the st3 rules play differently or not at all, and the song's length by them.
int check_s3m(const Song* song) {
  const std::vector<Finding> findings = check_s3m_scan(song);
  if (song->s3m->writer != S3mWriter::scream_tracker) {
    std::printf("saved by %s: played by Scream Tracker 3's rules\n", song->tracker);
  }
  check_print(findings);
  if (findings.empty()) std::printf("the st3 rules play everything this module uses\n");
  check_print_length(song, &replay_rules_st3);
  return findings.empty() ? exit_playable : exit_findings;
}

int check_main(int argc, char** argv) {
  const CliProgram program{"sonovar-check", cli_check, synopsis, description, notes, nullptr};
  CliOptions options;
  cli_parse(&program, argc, argv, &options);
  if (options.operands.size() != 1) cli_usage_error(&program, "give one MODULE");
  const char* path = options.operands[0];
  const std::string shown = cli_shown_input(path);
  char reason[SV_REASON_BYTES];
  InputImage image;
  if (!input_read(path, InputDash::standard_input, &image, reason, sizeof reason)) {
    std::fprintf(stderr, "sonovar-check: %s: %s\n", shown.c_str(), reason);
    return exit_refused;
  }
  char load_reason[song_reason_bytes];
  Song* song =
      module_load(image.bytes, image.size, SongLoad::player, load_reason, sizeof load_reason);
  // The ft2 rules and their variants play the stated reading, which alone decodes another
  // tracker's two-channel and ADPCM samples: where the player's reading is not it, both.
  Song* both = nullptr;
  if (song != nullptr && song_reading(song, SONG_READING_STATED) == nullptr) {
    both = module_load(image.bytes, image.size, SongLoad::tolerant, nullptr, 0);
  }
  const Song* stated = both != nullptr ? both : song;
  input_release(&image);
  if (song == nullptr) {
    std::fprintf(stderr, "sonovar-check: %s: refused: %s\n", shown.c_str(), load_reason);
    return exit_refused;
  }
  if (song->s3m != nullptr) {
    const int status = check_s3m(song);
    song_free(both);
    song_free(song);
    return status;
  }
  // The loader reads up to 64 channels; the module's rules play 32 (the it rules 64) and
  // refuse the rest.
  const bool is_mod = mod_info(song) != nullptr;
  const bool is_it = song->it != nullptr;
  const ReplayRules* own = is_it    ? &replay_rules_it
                           : is_mod ? &replay_rules_protracker
                                    : &replay_rules_compact;
  if (song->num_channels > own->channel_limit) {
    std::fprintf(stderr, "sonovar-check: %s: refused: %d channels; the %s rules play at most %d\n",
                 shown.c_str(), song->num_channels, own->name, own->channel_limit);
    song_free(both);
    song_free(song);
    return exit_refused;
  }
  const std::vector<Finding> findings = is_it    ? check_it_scan(song)
                                        : is_mod ? check_mod_scan(song)
                                                 : check_scan(song);

  check_print(findings);
  if (findings.empty()) {
    std::printf("the %s rules play everything this module uses%s\n", own->name,
                is_mod ? " as its tracker does" : "");
  }

  if (is_mod || is_it) {
    check_print_length(song, own);
  } else {
    check_print_compact_length(song);
  }
  // FastTracker 2's rules where they play the format (XM and MOD).
  const ReplayRules* ft2 = replay_rules_named("ft2");
  if (ft2 == nullptr || replay_rules_play_format(ft2, song->format)) check_print_length(stated, ft2);
  if (!is_mod && !is_it && ft2 != nullptr) {
    // The variant the XM plays by without a choice, where it is another.
    const ReplayRules* variant = replay_rules_default(stated);
    if (variant != ft2 && variant != &replay_rules_compact) {
      check_print_length(stated, variant, " (the module's default)");
    }
    // Who wrote it, and what that tracker stored that nothing here plays.
    const XmInfo* xm = song_xm_info(stated);
    std::printf("written by: %s (%s)\n", xm_writer_name(xm->writer), xm->evidence);
    if (xm->stereo_samples != 0 || xm->adpcm_samples != 0) {
      std::printf("samples coded by another tracker: %u of two channels, %u ModPlug ADPCM (the "
                  "compact rules play them as one channel of plain deltas)\n",
                  static_cast<unsigned>(xm->stereo_samples),
                  static_cast<unsigned>(xm->adpcm_samples));
    }
    for (int i = 0; i < xm->unfollowed_count; ++i) {
      std::printf("not played: %s: %s\n", xm->unfollowed[i].code, xm->unfollowed[i].what);
    }
    if (xm->unfollowed_more) std::printf("not played: more than %d kinds\n", xm_unfollowed_max);
  }
  song_free(both);
  song_free(song);
  return findings.empty() ? exit_playable : exit_findings;
}

}  // namespace

int main(int argc, char** argv) {
  return cli_run("sonovar-check", exit_refused, check_main, argc, argv);
}
