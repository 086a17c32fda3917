// The compact rules' state: the replay state of one pattern column (Channel), and the
// record the rules keep in their engine (CompactState: 32 channels and the clock's wrap
// count).  Cleared and bound to voices by the rules' start; afterwards the engine's
// rendering thread alone reads or writes it.
#pragma once

#include <cstdint>

struct Engine;
struct Voice;
struct Sample;
struct Instrument;
struct Song;

constexpr int channel_count = 32;  // records in channels; a song has at most this many
// A slot's volume for the loudest note hard to one side: the product of envelope, volume,
// fadeout and global volume at their tops, 2^35, times 255 / 2^35 truncates to 127.
constexpr int32_t compact_slot_volume_full = 127;

// Update flags: what the voice update recomputes at the end of a channel's tick.
constexpr uint8_t UPDATE_FREQUENCY = 1;  // step from period and period_offset
constexpr uint8_t UPDATE_VOLUME = 2;     // voice volume and its slot split
constexpr uint8_t UPDATE_PAN = 4;        // voice pan from pan and the pan envelope
constexpr uint8_t UPDATE_TRIGGER = 8;    // restart the sample (hand-over to the alternate voice)

struct Channel {
  uint8_t note;                 // latched note - 1, keymap index 0..95
  uint8_t update_flags;         // UPDATE_* of the current tick
  Voice* voice;                 // the voice this channel drives now
  int32_t period;               // linear period units, 64 per semitone; larger is lower
  int32_t volume;               // 0..64 (a default volume above 64 is taken as is)
  int32_t pan;                  // 0..255, 128 centre; slides may leave the range
  int32_t period_offset;        // upward pitch offset for this tick only (arpeggio)
  int32_t envelope_volume;      // 64 after an instrument reset, 0 once the key is off
  int32_t pan_env_tick;         // ticks counted by the pan envelope since its restart
  int32_t pan_env_point;        // index of the next point to reach
  int32_t pan_env_fixed;        // envelope value, 16.16
  int32_t pan_env_value;        // integer envelope value, 32 centre
  int32_t pan_env_step;         // per-tick increment of pan_env_fixed, 16.16
  uint8_t pan_env_done;         // 1 once the last point is reached
  int32_t fadeout_volume;       // 65536 after a reset, lowered each tick after key-off, >= 0
  uint8_t key_off;              // 1 after a key-off
  uint8_t instrument_index;     // latched instrument number - 1
  int32_t target_period;        // period of the last note a period was computed for
  uint8_t porta_down_memory;    // last non-zero parameter of effect 2
  uint8_t volume_slide_memory;  // last non-zero parameter of effect 0xA
};

// The compact rules' own record in an engine (Engine::rules_state while they play).
struct CompactState {
  Channel channels[channel_count];
  // Returns to the restart position counted by the clock: the rules' end count, published
  // with the position snapshot.
  uint32_t seq_wrap_count;
  // Set when a row start has pointed the pending order back at the restart position; the
  // next row start that applies the pending order counts one wrap.
  bool seq_wrap_pending;
};

// The engine's state record as the compact rules' own (their files and tests alone).
CompactState* compact_state(Engine* engine);
const CompactState* compact_state(const Engine* engine);

// What a channel's latched instrument and note select.  Never null: an instrument
// number beyond the song gives empty_instrument, a note or slot without a sample
// gives empty_sample.
struct ChannelSource {
  const Instrument* instrument;
  const Sample* sample;
};

// Resolves the channel's latched instrument_index and note against the song.
ChannelSource channel_resolve(const Channel* channel, const Song* song);

// Raises volume by `amount`, capping at 64 (a slide up by 0 still caps a louder default).
void channel_volume_slide_up(Channel* channel, int32_t amount);

// Lowers volume by `amount`, flooring at 0 (a louder default above 64 is left above 64).
void channel_volume_slide_down(Channel* channel, int32_t amount);

// The per-tick envelope work of every tick, row tick or not: one step of the
// instrument's pan envelope while it is on and not done, then, once the key is off, the
// fadeout (raising UPDATE_VOLUME every tick, also for a fadeout of 0).
void channel_step_envelopes(Channel* channel, const Instrument* instrument);

// Restarts the channel from `sample` when a cell names an instrument: volume, pan,
// envelope and fadeout state; raises UPDATE_VOLUME and UPDATE_PAN.
void channel_reset_instrument(Channel* channel, const Sample* sample);

// Applies the channel's update flags to its voice in the engine's pool (trigger with
// hand-over, volume, pan, frequency at the engine's rate).  Called last for every channel on
// every tick.
void channel_update_voice(Engine* engine, Channel* channel, const Sample* sample);
