// The listener's live control of one engine: channel mute, solo and volume, a tempo factor
// and a pitch factor, all in integers (65536 is 1) so that a render with them repeats on
// every build.  The record lives in the engine and belongs to its rendering thread: set
// between blocks, it is heard from the next block on.  The mixer reads the channel gains and
// the pitch factor through the engine's mix set-up; the renderer, the length walk and the
// seek take the tick length through control_tick_frames.
#pragma once

#include <cstdint>

#include "mixer/mix.h"

struct Engine;

// Channels the control reaches: every channel a module can have.
constexpr int control_channels = 64;
// A factor or a channel volume of 1 (the song as its rules play it).
constexpr uint32_t control_unity = mix_factor_unity;
// The tempo and pitch factors a listener may choose, 0.25 to 4 in steps of 1/65536.
constexpr uint32_t control_factor_min = control_unity / 4;
constexpr uint32_t control_factor_max = control_unity * 4;

struct EngineControl {
  uint32_t tempo_factor;  // ticks run this much faster (control_factor_min..max)
  uint32_t pitch_factor;  // every voice steps this much faster (control_factor_min..max)
  uint32_t volume[control_channels];  // each channel's volume, 0..control_unity
  uint8_t muted[control_channels];    // 1: the channel is muted
  uint8_t solo[control_channels];     // 1: the channel is among the soloed ones
  // What the mixer reads: 0 for a channel muted or left out by a solo, else its volume.
  uint32_t gains[control_channels];
  // True while every gain is unity (the song as its rules play it): the mixer reads none.
  bool gains_unity;
  // Counts every change, so that a seek knows whether the engine's state still follows
  // the render from the start with these controls.
  uint32_t changes;
};

// Every channel heard at full volume, no solo, both factors 1.
void control_reset(Engine* engine);
// 1 on success; 0 for a channel outside 0..control_channels - 1 or a value outside the
// range (nothing changes then).
[[nodiscard]] int control_set_mute(Engine* engine, int32_t channel, bool muted);
[[nodiscard]] int control_set_solo(Engine* engine, int32_t channel, bool solo);
[[nodiscard]] int control_set_volume(Engine* engine, int32_t channel, uint32_t volume);
[[nodiscard]] int control_set_tempo_factor(Engine* engine, uint32_t factor);
[[nodiscard]] int control_set_pitch_factor(Engine* engine, uint32_t factor);

// The frames of the tick the rules have just set up: their frames at the current tempo
// x 65536 / the tempo factor, truncated, and at least tick_frames_min.
int32_t control_tick_frames(const Engine* engine);
