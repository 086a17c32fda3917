// Output rates from 8000 to 192000 Hz under both rule sets: tick starts where the tick
// length of the engine's rate puts them, volume ramps and steps from that rate, notes at
// their pitch and rows at their time whatever the rate, and renders pinned byte for byte so
// that every platform (x86-64, 32-bit x86, 64-bit ARM, WebAssembly: this test runs on every
// preset) gives the same bytes at every rate.  Each render on an engine of its own.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "music/song.h"
#include "music/tick_length.h"
#include "music/xm_effects.h"
#include "support/files.h"
#include "support/listen.h"
#include "support/paths.h"
#include "support/songs.h"
#include "support/test_engine.h"
#include "tools/xm_writer.h"

namespace {

constexpr int32_t rates[] = {8000, 22050, 44100, 48000, 96000, 192000};
const char* const rule_sets[] = {"compact", "ft2"};
constexpr int values_per_frame = 2;

// A looping 16-bit square wave of `values` values at +-amplitude.
XmSample square_wave(int values, int16_t amplitude) {
  XmSample sample;
  sample.sixteen_bit = true;
  for (int i = 0; i < values; ++i) {
    sample.values.push_back(static_cast<int16_t>(i < values / 2 ? amplitude : -amplitude));
  }
  sample.loop_type = xm_loop_forward;
  sample.loop_length = static_cast<uint32_t>(values);
  return sample;
}

// One channel at `speed` and `bpm`, a pattern of `rows` rows whose row 0 holds `first`, and
// one instrument playing `sample`.
XmModule one_channel_module(uint16_t speed, uint16_t bpm, uint16_t rows, NoteCell first,
                            const XmSample& sample) {
  XmModule module;
  module.tracker = "FastTracker v2.00";
  module.channels = 1;
  module.speed = speed;
  module.bpm = bpm;
  module.orders = {0};
  XmPattern pattern = xm_pattern_make(rows, 1);
  xm_cell(&pattern, 0, 0) = first;
  module.patterns = {pattern};
  XmInstrument instrument;
  instrument.samples = {sample};
  module.instruments = {instrument};
  return module;
}

// Speed 1 (every tick a row), 256 rows, a looping 32-value square wave at C-4 from row 0
// (8363 Hz through 32 values: 261.3 Hz), at `bpm`.
std::vector<uint8_t> square_module(uint16_t bpm) {
  const XmModule module =
      one_channel_module(1, bpm, 256, NoteCell{49, 1, 0, 0, 0}, square_wave(32, 12000));
  return xm_write(&module);
}

// Loads the image and starts it by `rules` at `rate` on a new engine; fails the test when
// either refuses.
struct Started {
  SongHandle song;
  EngineHandle engine;
};
Started start_at(const std::vector<uint8_t>& image, const char* rules, int32_t rate) {
  Started started{test_load(image), test_engine_make(rate)};
  EXPECT_TRUE(started.song) << test_load_reason();
  if (started.song) {
    EXPECT_EQ(song_start_rules(started.engine.get(), started.song.get(), replay_rules_named(rules)),
              1);
  }
  return started;
}

TEST(Rates, TicksStartWhereTheTickLengthOfTheEnginesRatePutsThem) {
  constexpr int blocks = 8;
  for (const char* rules : rule_sets) {
    for (int32_t rate : rates) {
      SCOPED_TRACE(std::string(rules) + " at " + std::to_string(rate));
      const uint16_t bpm = 125;
      const int64_t tick = tick_length_frames(rate, bpm);
      Started started = start_at(square_module(bpm), rules, rate);
      ASSERT_TRUE(started.song);
      Engine* engine = started.engine.get();
      // Every tick is a row tick at speed 1: row r starts at frame r x tick.  A block's first
      // entry shows the row playing at its first frame; each later entry is a tick's start.
      int64_t block_start = 0;
      int ticks_seen = 0;
      for (int block = 0; block < blocks; ++block) {
        render_block(engine);
        for (int32_t entry = 0; entry < engine->block_tick_count; ++entry) {
          const BlockTick& at = engine->block_ticks[entry];
          const int64_t frame = block_start + at.frame;
          EXPECT_EQ(at.row, frame / tick) << "frame " << frame;
          if (entry > 0) {
            EXPECT_EQ(frame % tick, 0) << "a tick starting at frame " << frame;
            ++ticks_seen;
          }
        }
        block_start += engine->block_frames;
      }
      // The ticks after frame 0 that start inside the blocks, less those that fall on a block's
      // first frame (the entry there is the block's first).
      int expected = 0;
      for (int64_t frame = tick; frame < block_start; frame += tick) {
        expected += frame % engine->block_frames != 0;
      }
      EXPECT_EQ(ticks_seen, expected);
      EXPECT_EQ(engine->clock.row, (block_start - 1) / tick);
    }
  }
}

// The first note's volume ramp: the compact rules ramp over the rate's ramp_length
// (rate x 128 / 44100), the ft2 rules over 5 ms (rate / 200); a slide then glides over the
// tick at that rate.
TEST(Rates, RampsTakeTheirLengthFromTheEnginesRate) {
  for (const char* rules : rule_sets) {
    for (int32_t rate : rates) {
      SCOPED_TRACE(std::string(rules) + " at " + std::to_string(rate));
      const XmModule module = one_channel_module(
          3, 125, 4, NoteCell{49, 1, 0, xm_fx_volume_slide, 0x04}, square_wave(64, 10000));
      Started started = start_at(xm_write(&module), rules, rate);
      ASSERT_TRUE(started.song);
      Engine* engine = started.engine.get();
      const uint32_t ramp = static_cast<uint32_t>(int64_t{rate} * 128 / 44100);
      ASSERT_EQ(engine->ramp_length, ramp);
      const bool ft2 = std::string(rules) == "ft2";
      const uint32_t note_ramp = ft2 ? static_cast<uint32_t>(rate / 200) : ramp;

      engine->rules->tick(engine);  // row 0, tick 0: the note
      mixer_mix_voices(engine, engine->mix_buffer, 1);
      const Voice& voice = engine->voice_pool[0];
      ASSERT_NE(voice.sample, nullptr);
      EXPECT_EQ(static_cast<uint32_t>(voice.ramp_frames_left), note_ramp - 1);
      if (ft2) {
        engine->rules->tick(engine);  // tick 1: the slide glides over the whole tick
        EXPECT_EQ(voice.ramp_frames_own, static_cast<uint32_t>(engine->clock.frames_per_tick));
        EXPECT_EQ(engine->clock.frames_per_tick, tick_length_frames(rate, 125));
      }
    }
  }
}

// The square wave's pitch and the play time, heard: the same at every rate.
TEST(Rates, NotesSoundAtTheirPitchAndRowsAtTheirTimeAtEveryRate) {
  const double hz = 8363.0 / 32;
  for (const char* rules : rule_sets) {
    for (int32_t rate : rates) {
      SCOPED_TRACE(std::string(rules) + " at " + std::to_string(rate));
      Started started = start_at(square_module(32), rules, rate);
      ASSERT_TRUE(started.song);
      Engine* engine = started.engine.get();
      Heard heard;
      const size_t frames = static_cast<size_t>(rate) / 2;  // half a second
      int chunks = 0;  // stretches between ticks and block ends: each entry of a block starts one
      while (heard.frames() < frames) {
        render_block(engine);
        chunks += engine->block_tick_count;
        heard.samples.insert(heard.samples.end(), engine->output_buffer,
                             engine->output_buffer + engine->block_frames * values_per_frame);
      }
      // listen_pitch counts in frames of 44100 Hz: scale to this rate.
      const size_t settled = static_cast<size_t>(rate) / 20;
      const double measured =
          listen_pitch(heard, settled, heard.frames() - settled, 0) * rate / listen_rate;
      EXPECT_NEAR(measured, hz, hz * 0.002);
      // The play time counts the rate's frames, each chunk's milliseconds truncated: what was
      // heard, less under a millisecond a chunk.
      const double heard_ms = 1000.0 * static_cast<double>(heard.frames()) / rate;
      EXPECT_LE(song_get_time(engine), heard_ms);
      EXPECT_GE(song_get_time(engine), heard_ms - chunks);
    }
  }
}

// 64-bit FNV-1a over a render's bytes.
uint64_t render_digest(const std::vector<uint8_t>& image, const char* rules, int32_t rate,
                       int seconds) {
  Started started = start_at(image, rules, rate);
  if (!started.song) return 0;
  Engine* engine = started.engine.get();
  const int64_t frames = int64_t{seconds} * rate;
  uint64_t hash = 0xcbf29ce484222325u;
  for (int64_t done = 0; done < frames; done += engine->block_frames) {
    render_block(engine);
    const auto* bytes = reinterpret_cast<const uint8_t*>(engine->output_buffer);
    for (size_t i = 0; i < sizeof engine->output_buffer; ++i) {
      hash = (hash ^ bytes[i]) * 0x100000001b3u;
    }
  }
  return hash;
}

// The demo song and a busy module of integer samples (so that every platform builds the
// same bytes), 30 s (the busy module 10 s) at every rate under each rule set, against the
// digests recorded from the x86-64 build; the 44100 Hz ones are those of the bytes
// sonovar-render wrote before the engine took its rate from its start.  A change of these
// bytes is a change of the sound: record the printed digests only with a reason.
struct PinnedRender {
  const char* module;
  const char* rules;
  int32_t rate;
  uint64_t digest;
};

// Eight channels of square and saw waves (one 8-bit ping-pong, one 16-bit forward loop),
// with volume and pan envelopes, auto-vibrato, and on every row a new note or one of the
// effects both rule sets play (arpeggio, portamento down, volume slides), tempo changes,
// and `linear` frequencies or the Amiga table.
std::vector<uint8_t> busy_module(bool linear) {
  XmModule module;
  module.tracker = "FastTracker v2.00";
  module.channels = 8;
  module.flags = linear ? SONG_LINEAR_FREQUENCIES : 0;
  module.speed = 4;
  module.bpm = 140;
  module.orders = {0, 1, 0, 1};
  for (int p = 0; p < 2; ++p) {
    XmPattern pattern = xm_pattern_make(32, 8);
    for (int row = 0; row < 32; ++row) {
      for (int channel = 0; channel < 8; ++channel) {
        const int k = row * 8 + channel + p * 7;
        NoteCell cell{0, 0, 0, 0, 0};
        if ((row + channel) % 3 == 0) {
          cell.note = static_cast<uint8_t>(25 + (k * 5) % 48);
          cell.instrument = static_cast<uint8_t>(1 + channel % 2);
          cell.volume = static_cast<uint8_t>(xm_vc_volume_first + 20 + (k * 7) % 44);
        } else if (k % 11 == 4) {
          cell.note = xm_note_key_off;
        }
        switch (k % 5) {
          case 0:
            cell.effect = xm_fx_arpeggio;
            cell.param = 0x47;
            break;
          case 1:
            cell.effect = xm_fx_porta_down;
            cell.param = 0x03;
            break;
          case 2:
            cell.effect = xm_fx_volume_slide;
            cell.param = (k % 2) ? 0x02 : 0x20;
            break;
          case 3:
            cell.volume = xm_column_byte(xm_vc_pan_right, 3);
            break;
          default:
            break;
        }
        xm_cell(&pattern, row, channel) = cell;
      }
    }
    xm_cell(&pattern, 0, 7) =
        NoteCell{0, 0, 0, xm_fx_speed_tempo, static_cast<uint8_t>(p == 0 ? 140 : 97)};
    module.patterns.push_back(pattern);
  }
  XmInstrument square;
  XmSample square_sample = square_wave(48, 9000);
  square_sample.finetune = -40;
  square.samples = {square_sample};
  square.volume.points = {{0, 64}, {10, 40}, {30, 50}, {60, 0}};
  square.volume.sustain = 2;
  square.volume.type = ENVELOPE_ON | ENVELOPE_SUSTAIN;
  square.fadeout = 900;
  square.vibrato_depth = 6;
  square.vibrato_rate = 20;
  square.vibrato_sweep = 8;
  XmInstrument saw;
  XmSample saw_wave;
  for (int i = 0; i < 40; ++i) saw_wave.values.push_back(static_cast<int16_t>(-100 + 5 * i));
  saw_wave.loop_type = xm_loop_pingpong;
  saw_wave.loop_start = 4;
  saw_wave.loop_length = 30;
  saw_wave.pan = 60;
  saw.samples = {saw_wave};
  saw.pan.points = {{0, 10}, {16, 54}, {32, 32}};
  saw.pan.loop_start = 0;
  saw.pan.loop_end = 2;
  saw.pan.type = ENVELOPE_ON | ENVELOPE_LOOP;
  module.instruments = {square, saw};
  return xm_write(&module);
}

TEST(Rates, RendersAtEveryRateAreTheRecordedBytes) {
  const std::vector<uint8_t> demo = test_read_file(test_paths::source_dir() + "/velmarch.xm");
  ASSERT_FALSE(demo.empty());
  const std::vector<uint8_t> busy_linear = busy_module(true);
  const std::vector<uint8_t> busy_amiga = busy_module(false);
  const PinnedRender pinned[] = {
      {"velmarch.xm", "compact", 8000, 0x189c9f9825959b48u},
      {"velmarch.xm", "compact", 22050, 0x2fec38060e733574u},
      {"velmarch.xm", "compact", 44100, 0x9c75d019671beafeu},
      {"velmarch.xm", "compact", 48000, 0xbba1e3c1b00d4c72u},
      {"velmarch.xm", "compact", 96000, 0xc8fe96d9281632d4u},
      {"velmarch.xm", "compact", 192000, 0x27dcf4c35617fe60u},
      {"velmarch.xm", "ft2", 8000, 0xfc55d9a169861c14u},
      {"velmarch.xm", "ft2", 22050, 0xf083c0ae253f3ce3u},
      {"velmarch.xm", "ft2", 44100, 0xf8ae5a59606bf7c5u},
      {"velmarch.xm", "ft2", 48000, 0x125f9cfe45734c53u},
      {"velmarch.xm", "ft2", 96000, 0xd3e93538134e98e5u},
      {"velmarch.xm", "ft2", 192000, 0x19e5c0d37f8932d0u},
      {"busy linear", "compact", 8000, 0xd156b1463c793b9eu},
      {"busy linear", "compact", 22050, 0xf3aa3803436948deu},
      {"busy linear", "compact", 44100, 0xba2055b161e24c06u},
      {"busy linear", "compact", 48000, 0xfe1d7a9122497ccfu},
      {"busy linear", "compact", 96000, 0x9913e8ec96cd7361u},
      {"busy linear", "compact", 192000, 0xc35d7b3aced6f147u},
      {"busy linear", "ft2", 8000, 0xf6658b64bca74c58u},
      {"busy linear", "ft2", 22050, 0x2decec458772fa59u},
      {"busy linear", "ft2", 44100, 0x5fefce13095a2decu},
      {"busy linear", "ft2", 48000, 0x3ead1f64638a6717u},
      {"busy linear", "ft2", 96000, 0x62aa5cd00c7026bu},
      {"busy linear", "ft2", 192000, 0xbe670b224c1bc8d3u},
      {"busy amiga", "compact", 8000, 0x4eac34ca88d3fb5u},
      {"busy amiga", "compact", 22050, 0x3fa83ad81cc1a628u},
      {"busy amiga", "compact", 44100, 0xdf50037be583a9e7u},
      {"busy amiga", "compact", 48000, 0x62b97a9e7bf734bfu},
      {"busy amiga", "compact", 96000, 0x5d5c2a6dc82c54cbu},
      {"busy amiga", "compact", 192000, 0xe3d0f2f60ab63d67u},
      {"busy amiga", "ft2", 8000, 0x1407dc6bfdadb69fu},
      {"busy amiga", "ft2", 22050, 0x6f1bfca0e0502070u},
      {"busy amiga", "ft2", 44100, 0xbbf6f3a61b0385e2u},
      {"busy amiga", "ft2", 48000, 0xa03a38b1bc08a1au},
      {"busy amiga", "ft2", 96000, 0x9adeead4a3ec3ee3u},
      {"busy amiga", "ft2", 192000, 0x938ffed5f08b8a2fu},
  };
  int checked = 0;
  for (const PinnedRender& p : pinned) {
    const std::string module = p.module;
    const std::vector<uint8_t>& image = module == "velmarch.xm"   ? demo
                                        : module == "busy linear" ? busy_linear
                                                                  : busy_amiga;
    const int seconds = module == "velmarch.xm" ? 30 : 10;
    const uint64_t digest = render_digest(image, p.rules, p.rate, seconds);
    EXPECT_EQ(digest, p.digest) << module << " by " << p.rules << " at " << p.rate << ": now {\""
                                << module << "\", \"" << p.rules << "\", " << p.rate << ", 0x"
                                << std::hex << digest << "u},";
    ++checked;
  }
  EXPECT_EQ(checked, 3 * 2 * static_cast<int>(std::size(rates)));
}

}  // namespace
