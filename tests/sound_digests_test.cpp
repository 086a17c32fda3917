// Every interpolation and both sample formats, and the master bus, pinned: the demo song, a
// dense module and a shared module under each XM rule set (compact, ft2), a dense MOD and a
// shared MOD under the protracker rules, a dense S3M and a shared S3M under the st3 rules,
// 30 seconds each (the bus on the songs, not on the
// dense modules), against digests recorded from the x86-64 build.  Every
// preset runs this test (m32, aarch64 under its emulator, wasm plain and SIMD under node),
// so each build renders these bytes or fails.  A change of them is a change of the sound:
// record the printed digests only with a reason.  Engines of its own; test thread only.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "bench/dense_mod.h"
#include "bench/dense_module.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/rules.h"
#include "mixer/bus.h"
#include "mixer/mix.h"
#include "music/song.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/songs.h"
#include "support/test_engine.h"

namespace {

constexpr int32_t digest_rate = 44100;
constexpr int digest_seconds = 30;
constexpr uint64_t fnv_offset = 0xcbf29ce484222325u;  // FNV-1a, 64-bit
constexpr uint64_t fnv_prime = 0x100000001b3u;
// The shared module of the set: panning and volume effects, envelopes, 8 channels.
constexpr const char* shared_module = "mj_totsnuk08.xm";
// The shared MOD of the set: a ProTracker song of 4 channels, 2:13 long.
constexpr const char* shared_mod = "CV_TECH.MOD";
// The shared S3M of the set: a Scream Tracker 3.20 song of 12 channels, sampled instruments
// only (AdLib ones sound only where the build links an emulator).
constexpr const char* shared_s3m = "BEAT.S3M";

void digest_add(uint64_t* hash, const void* data, size_t bytes) {
  const auto* at = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < bytes; ++i) *hash = (*hash ^ at[i]) * fnv_prime;
}

// The sound of a pinned render: the interpolation and the bus.  Each render gives both
// formats: the engine renders float, and its mix block goes through the engine's own 16-bit
// copy as well, which is exactly what a 16-bit engine's block renderer does with it.
struct DigestSound {
  const char* name;
  MixInterpolation interpolation;
  int32_t separation;
  double gain_db;
  bool bus;  // a bus case: its arithmetic is the same on any module, so not on the dense one
};
constexpr DigestSound digest_sounds[] = {
    {"nearest", MixInterpolation::nearest, 100, 0.0, false},
    {"linear", MixInterpolation::linear, 100, 0.0, false},
    {"cubic", MixInterpolation::cubic, 100, 0.0, false},
    {"sinc", MixInterpolation::sinc, 100, 0.0, false},
    {"linear 0% -6dB", MixInterpolation::linear, 0, -6.0, true},
    {"sinc 160% +4.5dB", MixInterpolation::sinc, 160, 4.5, true},
};

struct Digests {
  uint64_t s16;
  uint64_t f32;
};

Digests digest_render(const Song* song, const ReplayRules* rules, const DigestSound& sound) {
  const EngineHandle engine = test_engine_make(digest_rate);
  engine_set_sound(engine.get(),
                   {sound.interpolation, sound.separation, sound.gain_db, EngineFormat::f32});
  Digests digests = {fnv_offset, fnv_offset};
  if (!song_start_rules(engine.get(), song, rules)) return {0, 0};
  int16_t fixed[output_buffer_frames * 2];
  const int64_t frames = int64_t{digest_seconds} * digest_rate;
  for (int64_t done = 0; done < frames; done += engine->block_frames) {
    render_block(engine.get());
    mixer_clip_copy(&engine->mix_loops, fixed, engine->mix_buffer, engine->block_frames);
    digest_add(&digests.s16, fixed, sizeof fixed);
    digest_add(&digests.f32, engine->output_float, sizeof engine->output_float);
  }
  return digests;
}

struct Pinned {
  const char* module;
  const char* rules;
  const char* sound;
  uint64_t s16;
  uint64_t f32;
};

// Recorded from the x86-64 build (the ft2 rules' again when they took FastTracker 2's
// square-root pan law; the protracker rules' when they came, and again when their volume
// ramps came; the st3 rules' when they came).  The linear 16-bit digests of the demo song
// are those tests/rates_test.cpp pins at 44100 Hz.
constexpr Pinned pinned[] = {
    {"velmarch.xm", "compact", "nearest", 0xdbd3938a27c9bc8au, 0x2be3cc7019fa31cdu},
    {"velmarch.xm", "compact", "linear", 0x9c75d019671beafeu, 0x73756ab922370b10u},
    {"velmarch.xm", "compact", "cubic", 0xbeb38f101eeaac11u, 0xccd6a1c3b80176b5u},
    {"velmarch.xm", "compact", "sinc", 0x80b68821d02636abu, 0x471fff34dae77dadu},
    {"velmarch.xm", "compact", "linear 0% -6dB", 0xeae4cec017f138f5u, 0x726a152da90a7d85u},
    {"velmarch.xm", "compact", "sinc 160% +4.5dB", 0x16329f888b053a1cu, 0x7e24bc86af94a902u},
    {"velmarch.xm", "ft2", "nearest", 0xad8dbd783ff8d7c3u, 0xc3584c1d88e45f70u},
    {"velmarch.xm", "ft2", "linear", 0xf8ae5a59606bf7c5u, 0xb07a671a6ab0d3c2u},
    {"velmarch.xm", "ft2", "cubic", 0xa8319bc9362b8006u, 0x6b30df65ba869491u},
    {"velmarch.xm", "ft2", "sinc", 0x701c5f6cbbc9d370u, 0xabb932aaa3a4b3d4u},
    {"velmarch.xm", "ft2", "linear 0% -6dB", 0xd56774dcc9af33bdu, 0x2b10216c22cc04b1u},
    {"velmarch.xm", "ft2", "sinc 160% +4.5dB", 0x1eb92f37a9026bc5u, 0xe86ab736b588b2c5u},
    {"dense 8", "compact", "nearest", 0xa62e9391cb0c5f61u, 0x44f56a1f47551f2du},
    {"dense 8", "compact", "linear", 0x98f1904e93bc3e89u, 0x4c1cddeb4b1a17bdu},
    {"dense 8", "compact", "cubic", 0xa88911f5027c502du, 0xd6043b8eb880a79du},
    {"dense 8", "compact", "sinc", 0xf3b51d65977761d5u, 0x3ffdce37be582195u},
    {"dense 8", "ft2", "nearest", 0x714630d19ed19dd5u, 0xd14ddf9cf65858e1u},
    {"dense 8", "ft2", "linear", 0xa5baf20a3845ecadu, 0x62ea4d05345d9029u},
    {"dense 8", "ft2", "cubic", 0x5490282cd60a00d5u, 0x21d689d6435bb1du},
    {"dense 8", "ft2", "sinc", 0xe66b7ecfdc4af44du, 0x51f8afaf1e9b557du},
    {"mj_totsnuk08.xm", "compact", "nearest", 0x94c8165dc29ed5f1u, 0xd32c091da77796a1u},
    {"mj_totsnuk08.xm", "compact", "linear", 0x83716b44644ed831u, 0x23e3dfd7400f70bdu},
    {"mj_totsnuk08.xm", "compact", "cubic", 0xca72937f58a43f25u, 0xe8b2e0196806c00du},
    {"mj_totsnuk08.xm", "compact", "sinc", 0x204ddad9836ac659u, 0x5125cbdbaf16eb7du},
    {"mj_totsnuk08.xm", "compact", "linear 0% -6dB", 0xbe56359b916f3d89u, 0x67176d6c25b5f779u},
    {"mj_totsnuk08.xm", "compact", "sinc 160% +4.5dB", 0x50e8b6085397a01du, 0x8edc8e5d930c91f9u},
    {"mj_totsnuk08.xm", "ft2", "nearest", 0x9b74968f97ef983bu, 0x6ddf3c3ecce0728du},
    {"mj_totsnuk08.xm", "ft2", "linear", 0x75e038343bc38081u, 0xbbba5be61ce5cce1u},
    {"mj_totsnuk08.xm", "ft2", "cubic", 0xd16341325bda2b93u, 0x9559325ea1e41a33u},
    {"mj_totsnuk08.xm", "ft2", "sinc", 0x6b2cbd128278ec4eu, 0x3958bc056eebc8a4u},
    {"mj_totsnuk08.xm", "ft2", "linear 0% -6dB", 0x93be7ea7ad1aabe1u, 0x1db912ff6865fd55u},
    {"mj_totsnuk08.xm", "ft2", "sinc 160% +4.5dB", 0xf3670bdbe3f6d01du, 0x99d1355258d7eeadu},
    {"dense MOD 4 with effects", "protracker", "nearest", 0x81e1c43c9d57b227u, 0x51cbd12b71865a75u},
    {"dense MOD 4 with effects", "protracker", "linear", 0x4c8551b05bdbcfb1u, 0xe48395d770b73d9au},
    {"dense MOD 4 with effects", "protracker", "cubic", 0x3cf5406c8e5bd8c7u, 0xecd6dd6e493c91edu},
    {"dense MOD 4 with effects", "protracker", "sinc", 0xa52505ab88123c8fu, 0x3fc62f8681f8fdbeu},
    {"CV_TECH.MOD", "protracker", "nearest", 0x3ea84ee2d84d9ec6u, 0x76a7c1b609824511u},
    {"CV_TECH.MOD", "protracker", "linear", 0x89b4b2d665e0c06bu, 0xdc33b32c3b043cf2u},
    {"CV_TECH.MOD", "protracker", "cubic", 0xb27aec7b14a04de4u, 0xf946ba6d0e61274du},
    {"CV_TECH.MOD", "protracker", "sinc", 0xebf3a2e66f4a81f0u, 0xa030d11051c2fa0u},
    {"CV_TECH.MOD", "protracker", "linear 0% -6dB", 0x614ea4b4ca434bbdu, 0xd079a9a0a8ff3c71u},
    {"CV_TECH.MOD", "protracker", "sinc 160% +4.5dB", 0xd8313f6372feb59du, 0x9fd2b0f4f6730468u},
    {"dense S3M 16", "st3", "nearest", 0x2d743945fa523c56u, 0xf69295f2aa490394u},
    {"dense S3M 16", "st3", "linear", 0x9f0fe78afb349fe9u, 0x253ad4108e842511u},
    {"dense S3M 16", "st3", "cubic", 0x54e8fefbbcbc53d4u, 0x1ae51e27bd6911fau},
    {"dense S3M 16", "st3", "sinc", 0x43f52a5ca3d916b9u, 0xa2a356c85729d610u},
    {"BEAT.S3M", "st3", "nearest", 0x25e83b15c3daa979u, 0x539816b9a9348879u},
    {"BEAT.S3M", "st3", "linear", 0xd534e3c10282db39u, 0x8d00bf5866b54901u},
    {"BEAT.S3M", "st3", "cubic", 0x466e97d025933345u, 0x9850c42b43d9faadu},
    {"BEAT.S3M", "st3", "sinc", 0x8af99f0d10dacf31u, 0x2593e21279998175u},
    {"BEAT.S3M", "st3", "linear 0% -6dB", 0x3a61c5ebef2e4d1u, 0xcc19436e22ec35du},
    {"BEAT.S3M", "st3", "sinc 160% +4.5dB", 0xe460ec6a117ffd51u, 0x4e649978bf9b1349u},
};

const Pinned* pinned_for(const std::string& module, const char* rules, const char* sound) {
  for (const Pinned& p : pinned) {
    if (module == p.module && std::string(rules) == p.rules && std::string(sound) == p.sound)
      return &p;
  }
  return nullptr;
}

TEST(SoundDigests, EveryInterpolationFormatAndBusRendersTheRecordedBytes) {
  struct Module {
    std::string name;
    std::vector<uint8_t> image;
    bool dense;
    std::vector<const ReplayRules*> rules;
  };
  const std::vector<const ReplayRules*> xm_rules = {&replay_rules_compact, &replay_rules_ft2};
  const std::vector<const ReplayRules*> mod_rules = {&replay_rules_protracker};
  const std::vector<const ReplayRules*> s3m_rules = {&replay_rules_st3};
  // The dense module of 8 channels: the 32-channel one costs four times as much under an
  // emulator and shows nothing more about a platform's arithmetic.  The dense MOD of 4
  // channels plays by ProTracker's dialect, with its sample swaps and offsets.
  std::vector<Module> modules = {
      {"velmarch.xm", test_read_file(test_paths::source_dir() + "/velmarch.xm"), false, xm_rules},
      {"dense 8", dense_module(8), true, xm_rules},
      {shared_module, test_read_file(test_paths::thirdparty_dir() + "/" + shared_module), false,
       xm_rules},
      {"dense MOD 4 with effects", dense_mod_effects(4), true, mod_rules},
      {shared_mod, test_read_file(test_paths::shared_dir() + "/modules/mod/" + shared_mod), false,
       mod_rules},
      {"dense S3M 16", dense_module_s3m(16), true, s3m_rules},
      {shared_s3m, test_read_file(test_paths::shared_dir() + "/modules/s3m/" + shared_s3m), false,
       s3m_rules},
  };
  ASSERT_FALSE(modules[0].image.empty());
  int checked = 0;
  for (const Module& module : modules) {
    if (module.image.empty()) {
      std::printf("no %s here: its renders are not checked\n", module.name.c_str());
      continue;
    }
    const SongHandle song = test_load_module(module.image);
    ASSERT_TRUE(song) << module.name;
    for (const ReplayRules* rules : module.rules) {
      for (const DigestSound& sound : digest_sounds) {
        if (module.dense && sound.bus) continue;
        const Digests got = digest_render(song.get(), rules, sound);
        const Pinned* want = pinned_for(module.name, rules->name, sound.name);
        const bool same = want != nullptr && want->s16 == got.s16 && want->f32 == got.f32;
        EXPECT_TRUE(same) << module.name << " by " << rules->name << ", " << sound.name
                          << ": now {\"" << module.name << "\", \"" << rules->name << "\", \""
                          << sound.name << "\", 0x" << std::hex << got.s16 << "u, 0x" << got.f32
                          << "u},";
        ++checked;
      }
    }
  }
  // The demo song and the three dense modules are always here.
  EXPECT_GE(checked, 2 * static_cast<int>(std::size(digest_sounds)) + 4 * 4);
}

}  // namespace
