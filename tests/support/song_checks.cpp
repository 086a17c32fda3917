// Checks for hostile and fuzzed modules (see song_checks.h).  The reason text lives in one
// process-wide buffer, overwritten by the next failing check; one thread at a time.  Each
// play runs on an engine of its own.
#include "support/song_checks.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "mixer/mix.h"
#include "mixer/voice.h"
#include "music/format.h"
#include "music/it_info.h"
#include "music/sample_layout.h"
#include "music/s3m_info.h"
#include "music/song.h"

namespace {

constexpr int check_max_channels = song_max_channels;  // the loader's limit
constexpr int32_t check_rate = 44100;   // the player's rate

// Returned reasons point here, so a caller that needs one after another failing check must copy
// it.
char check_reason[256];

// The attribute lets the compiler check the arguments against the format string. Text beyond 255
// characters is cut off, and the buffer stays terminated.
[[gnu::format(printf, 1, 2)]] const char* check_fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(check_reason, sizeof check_reason, format, args);
  va_end(args);
  return check_reason;
}

// One plane of a sample: its zero lead and guard room lie in the storage (a sanitizer sees
// a plane that is too small), the value before data[0] reads 0, and the guard value at the
// loop end is the one its loop mode asks for.
const char* check_plane(const Sample* sample, const int16_t* data, int instrument, int slot) {
  const uint64_t loop_end = uint64_t{sample->loop_start} + sample->loop_length;
  volatile int16_t edge = data[-static_cast<int64_t>(sample_lead_values)];
  edge = data[sample->length + sample_guard_values - 1];
  (void)edge;
  if (data[-1] != 0)
    return check_fail("instrument %d sample %d: data[-1] is %d", instrument, slot, data[-1]);
  const int16_t guard = data[loop_end];
  int16_t expected = 0;
  if (sample->loop_mode == LOOP_FORWARD) expected = data[sample->loop_start];
  if (sample->loop_mode == LOOP_PINGPONG || sample->loop_mode == LOOP_PINGPONG_SHORT)
    expected = data[loop_end - 1];
  if (guard != expected) {
    return check_fail("instrument %d sample %d: guard %d, expected %d", instrument, slot, guard,
                      expected);
  }
  return nullptr;
}

const char* check_sample(const Sample* sample, int instrument, int slot) {
  if (sample->bits != 16)
    return check_fail("instrument %d sample %d: %u bits", instrument, slot, sample->bits);
  if (sample->loop_mode != LOOP_NONE && sample->loop_mode != LOOP_FORWARD &&
      sample->loop_mode != LOOP_PINGPONG && sample->loop_mode != LOOP_PINGPONG_SHORT) {
    return check_fail("instrument %d sample %d: loop mode %u", instrument, slot, sample->loop_mode);
  }
  if ((sample->data == nullptr) != (sample->length == 0)) {
    return check_fail("instrument %d sample %d: data %s with length %u", instrument, slot,
                      sample->data == nullptr ? "null" : "present", sample->length);
  }
  const uint64_t loop_end = uint64_t{sample->loop_start} + sample->loop_length;
  if (loop_end > sample->length) {
    return check_fail("instrument %d sample %d: loop ends at %llu past length %u", instrument, slot,
                      static_cast<unsigned long long>(loop_end), sample->length);
  }
  if (sample->loop_mode == LOOP_NONE &&
      (sample->loop_start != 0 || sample->loop_length != sample->length)) {
    return check_fail("instrument %d sample %d: no loop but loop %u+%u", instrument, slot,
                      sample->loop_start, sample->loop_length);
  }
  if (sample->loop_mode != LOOP_NONE && sample->loop_length == 0) {
    return check_fail("instrument %d sample %d: empty loop", instrument, slot);
  }
  if (sample->data == nullptr) {
    if (sample->data_second != nullptr)
      return check_fail("instrument %d sample %d: a second plane without a first", instrument, slot);
    return nullptr;
  }
  if (const char* problem = check_plane(sample, sample->data, instrument, slot)) return problem;
  if (sample->data_second == nullptr) return nullptr;
  return check_plane(sample, sample->data_second, instrument, slot);
}

const char* check_instrument(const Instrument* instrument, int number) {
  if (instrument->num_samples > static_cast<uint32_t>(instrument_max_samples)) {
    return check_fail("instrument %d: %u samples", number, instrument->num_samples);
  }
  if (instrument->pan_points > envelope_file_points) {
    return check_fail("instrument %d: %u pan points", number, instrument->pan_points);
  }
  if (instrument->pan_points < 2 && instrument->pan_type != 0) {
    return check_fail("instrument %d: pan type %u with %u points", number, instrument->pan_type,
                      instrument->pan_points);
  }
  // The loop start is a point index, so with 3 points only 0 to 2 pass.
  if ((instrument->pan_type & ENVELOPE_LOOP) &&
      instrument->pan_loop_start >= instrument->pan_points) {
    return check_fail("instrument %d: pan loop from %u of %u points", number,
                      instrument->pan_loop_start, instrument->pan_points);
  }
  // Visits all slots, not just the used ones, since unused slots must hold the shared placeholder,
  // which is compared by address.
  for (int slot = 0; slot < instrument_max_samples; ++slot) {
    const Sample* sample = instrument->samples[slot];
    if (sample == nullptr) return check_fail("instrument %d: slot %d is null", number, slot);
    if (static_cast<uint32_t>(slot) >= instrument->num_samples && sample != &empty_sample) {
      return check_fail("instrument %d: slot %d past the samples is not empty_sample", number,
                        slot);
    }
    // A slot within the sample count may hold the placeholder too; it is accepted without looking
    // inside.
    if (sample == &empty_sample) continue;
    if (const char* problem = check_sample(sample, number, slot)) return problem;
  }
  return nullptr;
}

// An IT sample's two records: both or neither, each a playable sample of the stated length
// (the second plane exactly when the sample is stereo), the sustained one its own only
// when the sample has a sustain loop.
const char* check_it_sample(const ItSample* sample, int number) {
  if ((sample->sustained == nullptr) != (sample->released == nullptr))
    return check_fail("IT sample %d: one record of two", number);
  if (sample->released == nullptr) return nullptr;
  if ((sample->sustained != sample->released) != sample->sustain)
    return check_fail("IT sample %d: a sustained record unlike its sustain loop", number);
  for (const Sample* record : {sample->released, sample->sustained}) {
    if (record->length != sample->length) {
      return check_fail("IT sample %d: a record of %u frames for %u", number, record->length,
                        sample->length);
    }
    if ((record->data_second != nullptr) != sample->stereo)
      return check_fail("IT sample %d: a second plane unlike its channels", number);
    if (const char* problem = check_sample(record, 0, number)) return problem;
  }
  return nullptr;
}

// An envelope's nodes are at most it_envelope_nodes, in time order, its loops' nodes among
// them.
const char* check_it_envelope(const ItEnvelope* envelope, int number, const char* kind) {
  if (envelope->nodes > it_envelope_nodes)
    return check_fail("IT instrument %d: %u %s nodes", number, envelope->nodes, kind);
  if ((envelope->flags & IT_ENV_ON) && envelope->nodes == 0)
    return check_fail("IT instrument %d: the %s envelope is on without nodes", number, kind);
  for (int i = 1; i < envelope->nodes; ++i) {
    if (envelope->node[i].tick < envelope->node[i - 1].tick)
      return check_fail("IT instrument %d: %s node %d goes back in time", number, kind, i);
  }
  const auto inside = [&](uint8_t first, uint8_t last) {
    return first <= last && last < envelope->nodes;
  };
  if ((envelope->flags & IT_ENV_LOOP) && !inside(envelope->loop_start, envelope->loop_end))
    return check_fail("IT instrument %d: the %s loop lies outside its nodes", number, kind);
  if ((envelope->flags & IT_ENV_SUSTAIN) &&
      !inside(envelope->sustain_start, envelope->sustain_end))
    return check_fail("IT instrument %d: the %s sustain loop lies outside its nodes", number, kind);
  return nullptr;
}

const char* check_it(const ItInfo* it) {
  if (it->num_samples < 0 || (it->num_samples > 0 && it->samples == nullptr))
    return check_fail("%d IT samples, table %p", it->num_samples, static_cast<const void*>(it->samples));
  if (it->num_instruments < 0 || (it->num_instruments > 0 && it->instruments == nullptr))
    return check_fail("%d IT instruments without a table", it->num_instruments);
  if (it->message == nullptr) return check_fail("no IT message text");
  for (int i = 0; i < it->num_samples; ++i) {
    if (const char* problem = check_it_sample(&it->samples[i], i + 1)) return problem;
  }
  for (int i = 0; i < it->num_instruments; ++i) {
    const ItInstrument& instrument = it->instruments[i];
    for (const ItKey& key : instrument.keyboard) {
      if (key.note < it_note_first || key.note > it_note_last)
        return check_fail("IT instrument %d: a key plays stored note %u", i + 1, key.note);
    }
    const ItEnvelope* envelopes[] = {&instrument.volume_envelope, &instrument.pan_envelope,
                                     &instrument.pitch_envelope};
    const char* kinds[] = {"volume", "pan", "pitch"};
    for (int e = 0; e < 3; ++e) {
      if (const char* problem = check_it_envelope(envelopes[e], i + 1, kinds[e])) return problem;
    }
  }
  return nullptr;
}

}  // namespace

const char* song_check_playable(const Song* song) {
  if (song->num_channels < 1 || song->num_channels > check_max_channels) {
    return check_fail("%d channels", song->num_channels);
  }
  if (song->song_length < 1 || song->song_length > song_max_orders) {
    return check_fail("song length %d", song->song_length);
  }
  if (song->restart_position < 0 || song->restart_position >= song->song_length) {
    return check_fail("restart %d of length %d", song->restart_position, song->song_length);
  }
  if (song->default_bpm < 1) return check_fail("default BPM %d", song->default_bpm);
  // An IT song's orders may name patterns the file lacks (and its skip and end marks), each
  // played as empty rows; an XM song's name patterns that all have cells.
  const bool it = song->it != nullptr;
  if (song->patterns == nullptr && (!it || song->pattern_slots != 0))
    return check_fail("no pattern table");
  for (int i = 0; i < song->song_length && !it; ++i) {
    // An S3M's "+++" and "---" markers name no pattern; the rules pass over them.
    const bool marker = song->s3m != nullptr && song->order_table[i] >= s3m_order_skip;
    if (!marker && song->order_table[i] >= song->pattern_slots) {
      return check_fail("order %d names pattern %u of %d", i, song->order_table[i],
                        song->pattern_slots);
    }
  }
  for (int p = 0; p < song->pattern_slots; ++p) {
    const Pattern& pattern = song->patterns[p];
    if (pattern.rows < 0) return check_fail("pattern %d has %d rows", p, pattern.rows);
    if (pattern.cells == nullptr && it) continue;
    if (pattern.cells == nullptr) return check_fail("pattern %d has no cells", p);
    // Row processing reads at least row 0: the last cell of the last row read must exist.
    const int64_t rows = pattern.rows > 0 ? pattern.rows : 1;
    volatile uint8_t last = pattern.cells[rows * song->num_channels - 1].note;
    (void)last;
  }
  if (song->num_instruments > 0 && song->instruments == nullptr) {
    return check_fail("%d instruments but no table", song->num_instruments);
  }
  for (int i = 0; i < song->num_instruments; ++i) {
    if (const char* problem = check_instrument(&song->instruments[i], i + 1)) return problem;
  }
  if (song->it != nullptr) return check_it(song->it);
  return nullptr;
}

namespace {

// Loads from an exact-size copy and checks the outcome.  *song is the loaded song (null
// when refused); the result is the problem, or null.
const char* check_load_into(const uint8_t* data, size_t size, Song** song, SongLoad mode) {
  // A fresh allocation of exactly the image's size: nothing lies after its last byte.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  char reason[song_reason_bytes];
  std::memset(reason, 'x', sizeof reason);  // a load must leave a terminated text either way
  // Through the format table: the detection dispatches to the image's loader.
  *song = module_load(copy.get(), size, mode, reason, sizeof reason);
  if (std::memchr(reason, '\0', sizeof reason) == nullptr) {
    return check_fail("the reason buffer was left unterminated");
  }
  if (*song == nullptr) {
    if (reason[0] == '\0') return check_fail("refused without a reason");
    return nullptr;
  }
  if (reason[0] != '\0') return check_fail("loaded, but with the reason \"%s\"", reason);
  // The player's reading is whole, or the load is the tolerant one.
  if (mode == SongLoad::player && (*song)->warnings[0] != '\0') {
    return check_fail("the player's reading loaded with damage: %s", (*song)->warnings);
  }
  if (const Song* other = (*song)->other_reading; other != nullptr) {
    if (mode == SongLoad::player) return check_fail("the player's reading kept another one");
    if (const char* problem = song_check_playable(other)) return problem;
  }
  return song_check_playable(*song);
}

// The rows the clock may walk at `order`: a pattern's (at least one), or the empty rows a
// missing pattern of an IT song plays.
int32_t check_rows_at(const Song* song, int32_t order) {
  constexpr int32_t missing_rows = 64;
  const int32_t number = song->order_table[order];
  if (number >= song->pattern_slots) return missing_rows;
  const int32_t rows = song->patterns[number].rows;
  return rows > 0 ? rows : 1;
}

// After a block: the clock inside the song, every mixed voice inside its sample.
const char* check_after_block(const Engine* engine, int block, const char* rules) {
  const Song* song = engine->song;
  const SongClock& clock = engine->clock;
  if (clock.order < 0 || clock.order >= song->song_length) {
    return check_fail("%s, block %d: order %d of %d", rules, block, clock.order, song->song_length);
  }
  const int32_t rows = check_rows_at(song, clock.order);
  if (clock.row < 0 || clock.row >= rows) {
    return check_fail("%s, block %d: row %d of %d", rules, block, clock.row, rows);
  }
  if (clock.tick_frames_left < 0)
    return check_fail("%s, block %d: %d frames left", rules, block, clock.tick_frames_left);
  for (int i = 0; i < engine->voices_mixed; ++i) {
    const Voice& voice = engine->voice_pool[i];
    if (voice.sample == nullptr) continue;
    // A pass may end a fraction past its end point (and the next frame then reads the value
    // after the guard), never further.
    const uint64_t end = uint64_t{voice.sample->loop_start} + voice.sample->loop_length;
    if (voice.position > end) {
      return check_fail("%s, block %d: voice %d at %u past its end point %llu", rules, block, i,
                        voice.position, static_cast<unsigned long long>(end));
    }
  }
  return nullptr;
}

}  // namespace

const char* song_check_load(const uint8_t* data, size_t size, SongLoad mode) {
  Song* song = nullptr;
  const char* problem = check_load_into(data, size, &song, mode);
  song_free(song);
  return problem;
}

namespace {

constexpr uint64_t fnv_offset = 0xcbf29ce484222325u;  // FNV-1a, 64-bit
constexpr uint64_t fnv_prime = 0x100000001b3u;

// Every rule set a song can be played by: each check plays under all of them.
const char* const check_rule_sets[] = {"compact", "ft2", "protracker", "st3", "it"};

// One hash per rendered block of the output buffer, when `hashes` is not null; the mixer on
// `path`.
const char* check_play(const uint8_t* data, size_t size, int blocks, uint64_t* hashes,
                       const char* rules_name, MixPath path, SongLoad mode) {
  Song* song = nullptr;
  const char* problem = check_load_into(data, size, &song, mode);
  Engine* engine = engine_create();
  if (engine == nullptr) problem = check_fail("no memory for an engine");
  if (song != nullptr && problem == nullptr) {
    engine_set_rate(engine, check_rate);
    const ReplayRules* rules = replay_rules_named(rules_name);
    // Each rule set plays the formats it names alone; the player's rules play the player's
    // reading of a whole file alone, the others the stated reading, where the load kept it.
    const bool must_refuse =
        rules != nullptr &&
        (!replay_rules_play_format(rules, song->format) ||
         (rules == &replay_rules_compact ? !song_reads_whole(song, SONG_READING_PLAYER)
                                         : song_reading(song, SONG_READING_STATED) == nullptr));
    if (rules == nullptr) {
      problem = check_fail("no rules named %s", rules_name);
    } else if (!mixer_use_path(&engine->mix_loops, path)) {
      problem = check_fail("no %s mixer path", mixer_path_name(path));
    } else if (!song_start_rules(engine, song, rules)) {
      // The loader reads songs of up to 64 channels; each rule set refuses more than it
      // plays, and that is no fault; so is a refusal of another format or reading.
      if (song->num_channels <= rules->channel_limit && !must_refuse) {
        problem = check_fail("a loaded song did not start under the %s rules", rules_name);
      }
      blocks = 0;
    } else if (must_refuse) {
      problem = check_fail("the %s rules started a song of another format or read otherwise than "
                           "they read it",
                           rules_name);
    }
    for (int block = 0; block < blocks && problem == nullptr; ++block) {
      render_block(engine);
      problem = check_after_block(engine, block, rules_name);
      if (hashes == nullptr) continue;
      uint64_t hash = fnv_offset;
      const auto* bytes = reinterpret_cast<const uint8_t*>(engine->output_buffer);
      for (size_t i = 0; i < sizeof engine->output_buffer; ++i) {
        hash = (hash ^ bytes[i]) * fnv_prime;
      }
      hashes[block] = hash;
    }
  }
  engine_free(engine);
  song_free(song);
  return problem;
}

}  // namespace

const char* song_check_play(const uint8_t* data, size_t size, int blocks, SongLoad mode) {
  for (const char* rules : check_rule_sets) {
    if (const char* problem =
            check_play(data, size, blocks, nullptr, rules, mixer_best_path(), mode)) {
      return problem;
    }
  }
  return nullptr;
}

const char* song_check_play_paths(const uint8_t* data, size_t size, int blocks, SongLoad mode) {
  std::unique_ptr<uint64_t[]> reference(new uint64_t[blocks > 0 ? blocks : 1]());
  std::unique_ptr<uint64_t[]> other(new uint64_t[blocks > 0 ? blocks : 1]());
  const char* problem = nullptr;
  for (const char* rules : check_rule_sets) {
    if (problem != nullptr) break;
    problem = check_play(data, size, blocks, reference.get(), rules, MixPath::reference, mode);
    for (MixPath path : {MixPath::sse2, MixPath::avx2}) {
      if (problem != nullptr || !mixer_path_available(path)) continue;
      problem = check_play(data, size, blocks, other.get(), rules, path, mode);
      for (int block = 0; block < blocks && problem == nullptr; ++block) {
        if (other[block] != reference[block]) {
          problem = check_fail("%s rules: the %s mixer path renders block %d unlike the reference",
                               rules, mixer_path_name(path), block);
        }
      }
    }
  }
  return problem;
}
