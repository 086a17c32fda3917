// The listener's live control: a muted channel silences every voice its notes started (the
// sounds it hands over too; under every rule set each sounding voice names its channel),
// solo picks the channels heard and mute wins over it, a channel's volume scales its voices,
// the tempo factor sets each tick to the rules' frames x 65536 / factor truncated, the pitch
// factor every voice's step (what the rules reckon over a tick, an ft2 volume glide and a
// protracker sample swap, takes the tick and the step as they play), changes are heard from
// the next block, and renders with controls repeat byte for byte on every build (digests
// pinned from the x86-64 build; the m32, aarch64 and wasm suites run this test too).
#include "engine/control.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/dense_it.h"
#include "bench/dense_mod.h"
#include "bench/dense_module.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "mixer/fixed.h"
#include "mixer/mix.h"
#include "music/format.h"
#include "music/mod_effects.h"
#include "music/song.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/songs.h"
#include "support/test_engine.h"
#include "tools/mod_writer.h"
#include "tools/xm_writer.h"

namespace {

constexpr int values_per_frame = 2;
constexpr uint8_t note_c4 = 49;

// Four channels, each with its own sample, a new note on every other row (each new note
// hands the sound before it over to a fading voice); `silent_channel` (or -1) has its cells
// left empty.
std::vector<uint8_t> four_voices(int silent_channel) {
  XmModule module;
  module.channels = 4;
  module.orders = {0, 0};
  module.speed = 3;
  XmPattern pattern = xm_pattern_make(16, 4);
  for (int row = 0; row < 16; row += 2) {
    for (int c = 0; c < 4; ++c) {
      if (c == silent_channel) continue;
      xm_cell(&pattern, row, c) =
          NoteCell{static_cast<uint8_t>(note_c4 + 3 * c + row % 5), static_cast<uint8_t>(c + 1),
                   static_cast<uint8_t>(0x20 + 8 * c), 0, 0};
    }
  }
  module.patterns.push_back(pattern);
  for (int c = 0; c < 4; ++c) {
    XmSample sample;
    sample.sixteen_bit = true;
    for (int i = 0; i < 100; ++i) {
      sample.values.push_back(static_cast<int16_t>(((i * (37 + 11 * c)) % 200 - 100) * 90));
    }
    sample.loop_type = c % 2 == 0 ? xm_loop_forward : xm_loop_pingpong;
    sample.loop_start = 10;
    sample.loop_length = 80;
    sample.pan = static_cast<uint8_t>(40 + 50 * c);
    XmInstrument instrument;
    instrument.samples.push_back(sample);
    module.instruments.push_back(instrument);
  }
  return xm_write(&module);
}

// The same four channels as a MOD, played by the protracker rules (their voices also take
// the loop after a one-shot block and splice block ends in their own way).
std::vector<uint8_t> four_voices_mod(int silent_channel) {
  ModModule module;
  module.orders = {0, 0};
  ModPattern pattern = mod_pattern_make(4);
  constexpr int speed_row_channel = 3;
  for (int row = 0; row < 16; row += 2) {
    for (int c = 0; c < 4; ++c) {
      if (c == silent_channel) continue;
      mod_cell(&pattern, row, c) =
          ModCell{mod_period(12 + 3 * c + row % 5), static_cast<uint8_t>(c + 1), 0, 0};
    }
  }
  // The speed on a channel's own row 1, so that a silent channel changes nothing else.
  ModCell& speed =
      mod_cell(&pattern, 1, speed_row_channel == silent_channel ? 0 : speed_row_channel);
  speed.effect = mod_fx_speed_tempo;
  speed.param = 3;
  module.patterns.push_back(pattern);
  for (int c = 0; c < 4; ++c) {
    ModSample sample;
    for (int i = 0; i < 100; ++i) {
      sample.values.push_back(static_cast<int8_t>((i * (37 + 11 * c)) % 200 - 100));
    }
    if (c % 2 == 0) {
      sample.loop_start_words = 5;
      sample.loop_length_words = 40;
    }
    module.samples.push_back(sample);
  }
  return mod_write(&module);
}

using Controls = void (*)(Engine*);

std::vector<int16_t> render(const Song* song, const char* rules, int blocks, Controls controls,
                            MixPath path = mixer_best_path()) {
  EngineHandle engine = test_engine_make(44100);
  EXPECT_EQ(mixer_use_path(&engine->mix_loops, path), 1);
  EXPECT_EQ(song_start_at(engine.get(), song, replay_rules_named(rules), 0), 1);
  if (controls != nullptr) controls(engine.get());
  std::vector<int16_t> out;
  for (int b = 0; b < blocks; ++b) {
    render_block(engine.get());
    out.insert(out.end(), engine->output_buffer,
               engine->output_buffer + engine->block_frames * values_per_frame);
  }
  return out;
}

bool all_zero(const std::vector<int16_t>& audio) {
  for (int16_t value : audio) {
    if (value != 0) return false;
  }
  return true;
}

TEST(Control, MutingAChannelSilencesEveryVoiceItStartedOnEveryPath) {
  const SongHandle xm = test_load_module(four_voices(-1), SongLoad::tolerant);
  const SongHandle xm_without_2 = test_load_module(four_voices(2), SongLoad::tolerant);
  const SongHandle mod = test_load_module(four_voices_mod(-1), SongLoad::tolerant);
  const SongHandle mod_without_2 = test_load_module(four_voices_mod(2), SongLoad::tolerant);
  struct Case {
    const char* rules;
    const Song* song;
    const Song* without_2;
  };
  for (const Case& test :
       {Case{"compact", xm.get(), xm_without_2.get()}, Case{"ft2", xm.get(), xm_without_2.get()},
        Case{"protracker", mod.get(), mod_without_2.get()}}) {
    ASSERT_NE(test.song, nullptr);
    ASSERT_NE(test.without_2, nullptr);
    const char* rules = test.rules;
    for (MixPath path : {MixPath::reference, mixer_best_path()}) {
      SCOPED_TRACE(std::string(rules) + " " + mixer_path_name(path));
      // Channel 2 muted sounds exactly as the song without its notes: its fading voices too.
      const std::vector<int16_t> muted = render(
          test.song, rules, 30, [](Engine* e) { ASSERT_TRUE(control_set_mute(e, 2, true)); }, path);
      EXPECT_EQ(muted, render(test.without_2, rules, 30, nullptr, path));
      EXPECT_NE(muted, render(test.song, rules, 30, nullptr, path));
      // Solo of the others is the same render; a muted channel's solo is silence.
      EXPECT_EQ(muted, render(
                           test.song, rules, 30,
                           [](Engine* e) {
                             for (int c : {0, 1, 3}) ASSERT_TRUE(control_set_solo(e, c, true));
                           },
                           path));
      EXPECT_TRUE(all_zero(render(
          test.song, rules, 30,
          [](Engine* e) {
            ASSERT_TRUE(control_set_solo(e, 2, true));
            ASSERT_TRUE(control_set_mute(e, 2, true));
          },
          path)));
      // A channel's volume of 0 is its mute; full volume is no control at all.
      EXPECT_EQ(muted, render(
                           test.song, rules, 30,
                           [](Engine* e) { ASSERT_TRUE(control_set_volume(e, 2, 0)); }, path));
      EXPECT_EQ(render(test.song, rules, 30, nullptr, path),
                render(
                    test.song, rules, 30,
                    [](Engine* e) { ASSERT_TRUE(control_set_volume(e, 2, control_unity)); }, path));
    }
  }
}

// What mute, solo and channel volume stand on, under every rule set of the build: each voice
// that sounds names the channel whose note started it, so that muting every channel leaves
// nothing to hear.
TEST(Control, EverySoundingVoiceNamesItsChannelUnderEveryRuleSet) {
  struct Format {
    const char* name;
    SongHandle song;
  };
  // The IT's notes go on behind the next ones (new note action continue), half of them
  // filtered: the voices they leave behind name their channel too.
  const Format formats[] = {
      {"XM", test_load(four_voices(-1), SongLoad::tolerant)},
      {"MOD", test_load_module(dense_mod_effects(4))},
      {"S3M", test_load_module(dense_module_s3m(8))},
      {"IT", test_load_module(dense_it_module(8, true))},
  };
  int checked = 0;
  for (int r = 0; replay_rules_at(r) != nullptr; ++r) {
    const ReplayRules* rules = replay_rules_at(r);
    for (const Format& format : formats) {
      ASSERT_NE(format.song.get(), nullptr) << format.name;
      const Song* song = format.song.get();
      SCOPED_TRACE(std::string(rules->name) + " " + format.name);
      EngineHandle engine = test_engine_make(44100);
      if (!song_start_at(engine.get(), song, rules, 0)) continue;  // not this rule set's format
      ++checked;
      int sounding = 0;
      for (int b = 0; b < 40; ++b) {
        render_block(engine.get());
        for (int v = 0; v < engine->voices_mixed; ++v) {
          const Voice& voice = engine->voice_pool[v];
          if (voice.sample == nullptr) continue;
          ++sounding;
          EXPECT_GE(voice.channel, 0) << "voice " << v;
          EXPECT_LT(voice.channel, song->num_channels) << "voice " << v;
        }
      }
      EXPECT_GT(sounding, 0);
      EXPECT_TRUE(all_zero(render(song, rules->name, 40, [](Engine* e) {
        for (int c = 0; c < control_channels; ++c) ASSERT_TRUE(control_set_mute(e, c, true));
      })));
    }
  }
  // compact, ft2 and its variants on the XM, ft2 and protracker on the MOD, st3, it.
  EXPECT_GE(checked, 6);
}

TEST(Control, ChannelVolumeScalesItsVoicesSlotVolumesTruncated) {
  // A voice at slot volumes 200 and 51 heard through a gain of 0.3 (19660 / 65536).
  EngineHandle engine = test_engine_make(44100);
  ASSERT_TRUE(control_set_volume(engine.get(), 5, 19660));
  Voice voice{};
  Sample sample{};
  std::vector<int16_t> storage(400 + 16, 12000);
  sample.data = storage.data() + 8;
  sample.length = 400;
  sample.loop_mode = LOOP_FORWARD;
  sample.loop_start = 0;
  sample.loop_length = 400;
  voice.sample = &sample;
  voice.direction = VOICE_FORWARD;
  voice.step_int = 1;
  voice.volume0 = 200;
  voice.volume1 = 51;
  voice.channel = 5;
  const MixSetup setup = engine_mix_setup(engine.get());
  std::vector<float> out(2 * 300, 0.0f);
  mixer_mix_voice(&setup, 300, out.data(), out.data() + out.size(), &voice);
  EXPECT_EQ(voice.ramp_target0, 200 * 19660 / 65536);  // 59
  EXPECT_EQ(voice.ramp_target1, 51 * 19660 / 65536);   // 15
  EXPECT_EQ(voice.ramp_level0, 59 << fixed_level_shift);
  EXPECT_EQ(voice.ramp_level1, 15 << fixed_level_shift);
  // The voice record keeps its rules' volumes.
  EXPECT_EQ(voice.volume0, 200);
}

TEST(Control, ControlsRefuseChannelsAndFactorsOutsideTheirRanges) {
  EngineHandle engine = test_engine_make(44100);
  Engine* e = engine.get();
  struct Case {
    const char* name;
    int result;
  };
  const Case cases[] = {
      {"mute of channel -1", control_set_mute(e, -1, true)},
      {"mute of channel 64", control_set_mute(e, control_channels, true)},
      {"solo of channel 64", control_set_solo(e, control_channels, true)},
      {"volume above 1", control_set_volume(e, 0, control_unity + 1)},
      {"tempo factor below 0.25", control_set_tempo_factor(e, control_factor_min - 1)},
      {"tempo factor above 4", control_set_tempo_factor(e, control_factor_max + 1)},
      {"pitch factor of 0", control_set_pitch_factor(e, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, 0) << c.name;
  EXPECT_EQ(e->control.tempo_factor, control_unity);
  EXPECT_EQ(e->control.pitch_factor, control_unity);
  EXPECT_EQ(e->control.gains[0], control_unity);
  EXPECT_EQ(control_set_tempo_factor(e, control_factor_min), 1);
  EXPECT_EQ(control_set_pitch_factor(e, control_factor_max), 1);
}

// The first frames of the ticks of the engine's next `blocks` blocks that start inside a
// block (the record's entry at a block's first frame is the block's start, a tick or not).
std::vector<int64_t> tick_frames(Engine* engine, int blocks) {
  std::vector<int64_t> frames;
  for (int b = 0; b < blocks; ++b) {
    render_block(engine);
    for (int32_t e = 0; e < engine->block_tick_count; ++e) {
      const int32_t frame = engine->block_ticks[e].frame;
      if (frame != 0) frames.push_back(int64_t{b} * engine->block_frames + frame);
    }
  }
  return frames;
}

TEST(Control, TempoFactorSetsEveryTickToTheTruncatedQuotientFromTheNextBlock) {
  // 125 BPM at 44100 Hz: 882 frames a tick; a tick starts each row (speed 1) so that every
  // tick start is in the record.
  XmModule module;
  module.channels = 2;
  module.speed = 1;
  module.bpm = 125;
  module.orders = {0};
  module.patterns.push_back(xm_pattern_make(64, 2));
  const SongHandle song = test_load(xm_write(&module), SongLoad::tolerant);
  ASSERT_NE(song.get(), nullptr);
  struct Case {
    const char* name;
    uint32_t factor;
    int64_t tick_frames;
  };
  const Case cases[] = {
      {"1", control_unity, 882},
      {"1.5", control_unity * 3 / 2, 588},
      {"0.7 (45875 / 65536)", 45875, 882 * 65536 / 45875},  // 1259.98: 1259
      {"4", control_factor_max, 220},                       // 220.5 truncated
      {"0.25", control_factor_min, 3528},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHandle engine = test_engine_make(44100);
    ASSERT_EQ(song_start_at(engine.get(), song.get(), &replay_rules_ft2, 0), 1);
    // One block at factor 1, then the factor: from the next block's ticks on.
    const std::vector<int64_t> first = tick_frames(engine.get(), 1);
    ASSERT_EQ(control_set_tempo_factor(engine.get(), c.factor), 1);
    const std::vector<int64_t> later = tick_frames(engine.get(), 12);
    ASSERT_GE(later.size(), 4u);
    // The tick running across the block boundary keeps its length; the ones it sets up
    // after take the factor (a tick starting on a block's first frame hides in the record:
    // its neighbours then lie two ticks apart).
    int whole_ticks = 0;
    for (size_t i = 2; i < later.size(); ++i) {
      const int64_t apart = later[i] - later[i - 1];
      EXPECT_TRUE(apart == c.tick_frames || apart == 2 * c.tick_frames) << "tick " << i;
      whole_ticks += apart == c.tick_frames ? 1 : 0;
    }
    EXPECT_GT(whole_ticks, 0);
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[1] - first[0], 882);
  }
}

// Under the ft2 rules a volume change between rows glides over the tick it is made in: with
// a tempo factor, over the tick as it plays (a glide over the rules' own tick would run
// into the next ticks and lag behind the slide).
TEST(Control, Ft2VolumeGlidesLastTheTickAsTheTempoFactorPlaysIt) {
  XmModule module;
  module.channels = 1;
  module.speed = 6;
  module.bpm = 125;
  module.orders = {0};
  XmPattern pattern = xm_pattern_make(64, 1);
  constexpr uint8_t effect_volume_slide = 0x0A;
  for (int row = 0; row < 64; ++row)
    xm_cell(&pattern, row, 0) = NoteCell{0, 0, 0, effect_volume_slide, 0x01};
  xm_cell(&pattern, 0, 0) = NoteCell{note_c4, 1, 0, effect_volume_slide, 0x01};
  module.patterns.push_back(pattern);
  XmSample sample;
  sample.values.assign(256, 0);
  for (size_t i = 0; i < sample.values.size(); ++i) sample.values[i] = static_cast<int16_t>(i % 64);
  sample.loop_type = xm_loop_forward;
  sample.loop_length = 256;
  XmInstrument instrument;
  instrument.samples.push_back(sample);
  module.instruments.push_back(instrument);
  const SongHandle song = test_load(xm_write(&module), SongLoad::tolerant);
  ASSERT_NE(song.get(), nullptr);
  struct Case {
    const char* name;
    uint32_t factor;
    uint32_t glide_frames;
  };
  const Case cases[] = {
      {"1", control_unity, 882},
      {"2", control_unity * 2, 441},
      {"0.5", control_unity / 2, 1764},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHandle engine = test_engine_make(44100);
    ASSERT_EQ(song_start_at(engine.get(), song.get(), &replay_rules_ft2, 0), 1);
    ASSERT_EQ(control_set_tempo_factor(engine.get(), c.factor), 1);
    const auto sounding = [&engine]() -> const Voice* {
      for (int v = 0; v < voice_mixed; ++v) {
        const Voice& voice = engine->voice_pool[v];
        if (voice.sample != nullptr && voice.channel == 0 && voice.volume > 0) return &voice;
      }
      return nullptr;
    };
    render_block(engine.get());
    ASSERT_NE(sounding(), nullptr);
    const int32_t first_volume = sounding()->volume;
    // Into the slide's ticks.
    for (int b = 0; b < 5; ++b) render_block(engine.get());
    ASSERT_NE(sounding(), nullptr);
    EXPECT_LT(sounding()->volume, first_volume);
    EXPECT_EQ(sounding()->ramp_frames_own, c.glide_frames);
  }
}

// The protracker rules foresee each tick whether the voice reaches its block's end, and a
// lone sample number's loop is spliced on for the tick's travel: with factors, the travel
// as the tick and the step play (a forecast by the rules' own would leave the voice short of
// its splice, silent for the rest of the tick).
// Every rule set that glides a volume change over the tick it is made in (ft2 and its
// variants, protracker, it; st3 ramps over a millisecond) glides over the tick as the tempo
// factor plays it: at factor 2 no voice glides over the rules' own 882 frames at 125 BPM.
TEST(Control, GlidesOverATickTakeTheTickAsTheTempoFactorPlaysItUnderEveryRuleSet) {
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    const char* rules;
  };
  const Case cases[] = {
      {"dense XM with effects by ft2", dense_module_effects(8), "ft2"},
      {"dense XM with effects by milkytracker", dense_module_effects(8), "milkytracker"},
      {"dense MOD with effects by protracker", dense_mod_effects(4), "protracker"},
      {"dense IT by it", dense_it_module(8, true), "it"},
  };
  constexpr uint32_t rules_tick = 882;   // 125 BPM at 44100 Hz
  constexpr uint32_t played_tick = 441;  // at tempo factor 2
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SongHandle song = test_load_module(c.image);
    ASSERT_NE(song.get(), nullptr);
    const ReplayRules* rules = replay_rules_named(c.rules);
    ASSERT_NE(rules, nullptr);
    EngineHandle engine = test_engine_make(44100);
    ASSERT_EQ(song_start_at(engine.get(), song.get(), rules, 0), 1);
    ASSERT_TRUE(control_set_tempo_factor(engine.get(), control_unity * 2));
    int over_played = 0;
    int over_rules = 0;
    for (int b = 0; b < 40; ++b) {
      render_block(engine.get());
      for (int v = 0; v < engine->voices_mixed; ++v) {
        const Voice& voice = engine->voice_pool[v];
        if (voice.sample == nullptr) continue;
        over_played += voice.ramp_frames_own == played_tick;
        over_rules += voice.ramp_frames_own == rules_tick;
      }
    }
    EXPECT_GT(over_played, 0);
    EXPECT_EQ(over_rules, 0);
  }
}

TEST(Control, ProtrackerSampleSwapCarriesOnThroughTheTickAsTheFactorsPlayIt) {
  ModModule module;
  module.orders = {0};
  module.patterns.push_back(mod_pattern_make(4));
  constexpr uint16_t period_c2 = 428;
  mod_cell(&module.patterns[0], 0, 0) = ModCell{period_c2, 1, 0, 0};
  mod_cell(&module.patterns[0], 1, 0) = ModCell{0, 2, 0, 0};  // the swap at the block's end
  for (int8_t value : {int8_t{60}, int8_t{40}}) {
    ModSample sample;
    sample.values.assign(64, value);  // never 0: any silence is a voice that stopped
    sample.loop_start_words = 0;
    sample.loop_length_words = 32;
    module.samples.push_back(sample);
  }
  const SongHandle song = test_load_module(mod_write(&module));
  ASSERT_NE(song.get(), nullptr);
  const ReplayRules* rules = replay_rules_named("protracker");
  ASSERT_NE(rules, nullptr);
  struct Case {
    const char* name;
    uint32_t tempo;
    uint32_t pitch;
  };
  const Case cases[] = {
      {"no factors", control_unity, control_unity},
      {"pitch 4", control_unity, control_factor_max},
      {"tempo 0.25", control_factor_min, control_unity},
      {"pitch 4, tempo 0.25", control_factor_min, control_factor_max},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHandle engine = test_engine_make(44100);
    ASSERT_EQ(song_start_at(engine.get(), song.get(), rules, 0), 1);
    ASSERT_TRUE(control_set_tempo_factor(engine.get(), c.tempo));
    ASSERT_TRUE(control_set_pitch_factor(engine.get(), c.pitch));
    // 4 s of the first channel's side (left), from past the note's fade-in.
    int64_t silent = 0;
    for (int b = 0; b < 86; ++b) {
      render_block(engine.get());
      for (int32_t f = b == 0 ? 64 : 0; f < engine->block_frames; ++f) {
        silent += engine->output_buffer[f * values_per_frame] == 0;
      }
    }
    EXPECT_EQ(silent, 0);
  }
}

TEST(Control, PitchFactorScalesTheStepTheMixerPlaysNotTheRulesStep) {
  EngineHandle engine = test_engine_make(44100);
  ASSERT_TRUE(control_set_pitch_factor(engine.get(), control_unity * 3 / 2));
  std::vector<int16_t> storage(100000 + 16, 1000);
  Sample sample{};
  sample.data = storage.data() + 8;
  sample.length = 100000;
  sample.loop_mode = LOOP_NONE;
  sample.loop_length = 100000;
  Voice voice{};
  voice.sample = &sample;
  voice.direction = VOICE_FORWARD;
  voice_set_step(&voice, (uint64_t{1} << 32) + 0x2000'0000u);  // 1.125 samples a frame
  const MixSetup setup = engine_mix_setup(engine.get());
  mixer_advance_voice(&setup, 1000, &voice);
  // 1.6875 samples a frame for 1000 frames.
  EXPECT_EQ(voice.position, 1687u);
  EXPECT_EQ(voice.position_frac, 0x8000'0000u);
  EXPECT_EQ(voice.step_int, 1u);
  EXPECT_EQ(voice.step_frac, 0x2000'0000u);
}

// 64-bit FNV-1a over the render.
uint64_t digest(const std::vector<int16_t>& audio) {
  uint64_t hash = 0xcbf29ce484222325u;
  const auto* bytes = reinterpret_cast<const uint8_t*>(audio.data());
  for (size_t i = 0; i < audio.size() * sizeof(int16_t); ++i)
    hash = (hash ^ bytes[i]) * 0x100000001b3u;
  return hash;
}

// Renders with controls, against digests recorded from the x86-64 build: every build must
// give these bytes.  Record printed digests only with a reason (a change of the sound).
TEST(Control, RendersWithControlsRepeatOnEveryBuild) {
  const std::vector<uint8_t> demo = test_read_file(test_paths::source_dir() + "/velmarch.xm");
  const SongHandle velmarch = test_load(demo, SongLoad::tolerant);
  const SongHandle dense = test_load(dense_module_effects(8), SongLoad::tolerant);
  ASSERT_NE(velmarch.get(), nullptr);
  ASSERT_NE(dense.get(), nullptr);
  const SongHandle dense_mod4 = test_load_module(dense_mod_effects(4));
  ASSERT_NE(dense_mod4.get(), nullptr);
  const SongHandle dense_it = test_load_module(dense_it_module(8, true));
  const SongHandle dense_s3m = test_load_module(dense_module_s3m(8));
  ASSERT_NE(dense_it.get(), nullptr);
  ASSERT_NE(dense_s3m.get(), nullptr);
  struct Case {
    const char* name;
    const Song* song;
    const char* rules;
    Controls controls;
    uint64_t digest;
  };
  const Case cases[] = {
      {"velmarch, channel 2 muted, tempo 1.25, pitch 0.9", velmarch.get(), "compact",
       [](Engine* e) {
         ASSERT_TRUE(control_set_mute(e, 1, true));
         ASSERT_TRUE(control_set_tempo_factor(e, 81920));
         ASSERT_TRUE(control_set_pitch_factor(e, 58982));
       },
       0x58a07ac79134596u},
      {"velmarch by ft2, solo 1 and 4, channel 4 at 0.6", velmarch.get(), "ft2",
       [](Engine* e) {
         ASSERT_TRUE(control_set_solo(e, 0, true));
         ASSERT_TRUE(control_set_solo(e, 3, true));
         ASSERT_TRUE(control_set_volume(e, 3, 39321));
       },
       0xdcfa44a26f4ad868u},
      {"dense effects, tempo 0.3, pitch 3.7", dense.get(), "ft2",
       [](Engine* e) {
         ASSERT_TRUE(control_set_tempo_factor(e, 19661));
         ASSERT_TRUE(control_set_pitch_factor(e, 242483));
       },
       0x912a3fef1e0f365eu},
      {"dense effects by compact, tempo 4, pitch 0.25, channel 3 muted", dense.get(), "compact",
       [](Engine* e) {
         ASSERT_TRUE(control_set_tempo_factor(e, control_factor_max));
         ASSERT_TRUE(control_set_pitch_factor(e, control_factor_min));
         ASSERT_TRUE(control_set_mute(e, 2, true));
       },
       0x3326f0059853c61au},
      {"dense MOD effects by protracker, tempo 0.8, pitch 1.5, channel 2 muted", dense_mod4.get(),
       "protracker",
       [](Engine* e) {
         ASSERT_TRUE(control_set_tempo_factor(e, 52429));
         ASSERT_TRUE(control_set_pitch_factor(e, control_unity * 3 / 2));
         ASSERT_TRUE(control_set_mute(e, 1, true));
       },
       0x29ecf879946ef089u},
      {"dense IT, half filtered, by it, tempo 1.3, pitch 0.8, channel 4 muted", dense_it.get(),
       "it",
       [](Engine* e) {
         ASSERT_TRUE(control_set_tempo_factor(e, 85197));
         ASSERT_TRUE(control_set_pitch_factor(e, 52429));
         ASSERT_TRUE(control_set_mute(e, 3, true));
       },
       0xd9da0c1c78bb7f3cu},
      {"dense S3M by st3, solo 2 and 5, channel 5 at 0.4, pitch 2.5", dense_s3m.get(), "st3",
       [](Engine* e) {
         ASSERT_TRUE(control_set_solo(e, 1, true));
         ASSERT_TRUE(control_set_solo(e, 4, true));
         ASSERT_TRUE(control_set_volume(e, 4, 26214));
         ASSERT_TRUE(control_set_pitch_factor(e, control_unity * 5 / 2));
       },
       0x7f30602b45e0e6aeu},
  };
  for (const Case& c : cases) {
    // 10 s of each.
    const uint64_t got = digest(render(c.song, c.rules, 216, c.controls));
    EXPECT_EQ(got, c.digest) << c.name << ": now 0x" << std::hex << got << "u";
  }
}

}  // namespace
