// A set of replay rules: how a song's play state starts on an engine and how one sequencer
// tick runs, how many voices it mixes, how many channels it plays and how much room its own
// state takes in the engine.  A start fixes one table for the engine; the block renderer
// then calls its tick and its end count through it, and nothing else asks which set is
// playing.  The tables are constant; no process-wide values live here.
//
// What the engine's navigation and control ask of every rule set, beyond the table:
// - the tick's length in engine->clock.frames_per_tick (song_set_tempo sets it): the
//   renderer, the length walks and the seek take it through control_tick_frames, which
//   applies the tempo factor; what the rules themselves reckon over a tick as it sounds (a
//   volume glide over one tick, a voice's travel foreseen to the tick's end) takes that
//   length too, and a travel the step as the mixer plays it (mixer_scaled_step with the
//   engine's pitch factor);
// - a voice's step through voice_set_step or voice_set_frequency, and its slot volumes in
//   volume0 / volume1: the mixer applies the pitch factor and the channel's gain there;
// - every trigger through voice_start with the channel whose note starts the sound, so
//   that mute, solo and channel volume reach it (and the sound it hands over);
// - a jump made before the first tick starts the song at that order (song_start_at: the
//   subsongs), and the end count rises at the song's end (the subsong walks end there);
// - a path from order to order that never depends on the sound (the walks run the ticks
//   without mixing);
// - no state that only mixing moves on: whatever the rules add to a block besides their
//   voices, or keep per voice from the values mixed (a filter's history), must move on in
//   render_block_advance exactly as render_block moves it, or the seek is not exact.
#pragma once

#include <cstddef>
#include <cstdint>

struct Engine;
struct Song;

struct ReplayRules {
  const char* name;  // "compact" (the player's rules), "ft2" or one of its variants,
                     // "protracker", "st3" or "it"
  // Before rendering: the play state from the engine's song's defaults, the rule set's
  // channels cleared and bound to their voices, its own counters zeroed.  1 on success, 0
  // when the song cannot be played by these rules.
  int (*start)(Engine* engine);
  // The rendering thread: one sequencer tick (a row start or the effects between rows).
  void (*tick)(Engine* engine);
  // The rendering thread: how many times the song has ended so far, by these rules' idea of
  // an end; the renderer publishes it with the position snapshot.
  uint32_t (*end_count)(const Engine* engine);
  // The rendering thread, between blocks: the next row start goes to row 0 of `order`
  // (0..song_length - 1) instead of where the song was heading, as a position jump in the
  // pattern would; the notes sounding go on.  Not an end of the song.
  void (*jump)(Engine* engine, int32_t order);
  // The order at which an offline render stops when its user names no stop (the player's
  // own end rule), or -1: the render stops at the song's end alone.
  int32_t stop_order;
  // Voices 0..voices_mixed - 1 of the engine's pool are mixed (at most voice_pool_size).
  int32_t voices_mixed;
  // The most channels a song may have under these rules; their start refuses more.
  int32_t channel_limit;
  // The bytes and alignment of the rules' own state record in the engine (rules_state).
  size_t state_bytes;
  size_t state_align;
  // The level meter's full scale: the slot volume (units of 1/255 of the sample's values,
  // as the mixer plays volume0 and volume1 at volume_shift 0) of a note at full volume
  // panned hard to one side.  A full-scale sample there reads 1.0 and plays at
  // slot_volume_full / 255 of the output's full scale.
  int32_t slot_volume_full;
  // The formats whose songs these rules play, by their names in the format table (music/
  // format.h), separated by spaces; the engine's start refuses a song of any other.
  const char* formats;
  // The format whose tracker these rules follow: its songs play by them when their user
  // names no rules.  Null for none.
  const char* native_format;
  // The rendering thread, after the voices of a stretch are mixed: adds what these rules
  // synthesise besides voices (the st3 rules' AdLib chip) into `frames` frames of the mix
  // buffer from `start`; with `start` null (a run without mixing: seeks and walks) moves
  // that synthesis on by as many frames alike, adding nothing.  Null for rules that play
  // voices alone.
  void (*mix)(Engine* engine, float* start, int32_t frames);
};

// 1 when `rules` play songs of `format` (a name of the format table).
int replay_rules_play_format(const ReplayRules* rules, const char* format);

// The player's rules: the compact subset of the format that the player `sonovar` plays
// (compact/).
extern const ReplayRules replay_rules_compact;
// FastTracker 2's playback of the whole format (ft2/); a MOD plays as FastTracker 2 loads one.
extern const ReplayRules replay_rules_ft2;
// The same rules as the trackers that write XM files too played them (ft2/ft2_variant.h):
// MilkyTracker, the other followers of FastTracker 2 (generic), ModPlug Tracker 1.0 to 1.16,
// and OpenMPT by the settings its files store.  Up to 64 channels each.
extern const ReplayRules replay_rules_ft2_wide;  // FastTracker 2's, on up to 64 channels
extern const ReplayRules replay_rules_milkytracker;
extern const ReplayRules replay_rules_generic;
extern const ReplayRules replay_rules_modplug;
extern const ReplayRules replay_rules_openmpt;
// The row of the ft2 family an XM song plays by when its user names none: the variant of the
// tracker that wrote it (music/xm_tracker.h tells which).
const ReplayRules* replay_rules_xm(const Song* song);
// ProTracker's playback of MODs and the PC trackers' reading of their multichannel relatives
// (protracker/).
extern const ReplayRules replay_rules_protracker;
// Scream Tracker 3's playback of S3M modules, AdLib instruments included (st3/).
extern const ReplayRules replay_rules_st3;
// Impulse Tracker 2.14/2.15's playback of IT modules (it/).
extern const ReplayRules replay_rules_it;
