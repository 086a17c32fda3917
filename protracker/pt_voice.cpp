// The protracker rules' Amiga voice: a sample's registers loaded into a channel, a trigger
// (the block from the start for its length, then the loop registers), the move into the
// loop registers at the block's end (a sample swap, a block of one word), and the channel's
// period, volume and pan into its voice in the engine's pool (one view of the sample per
// voice, slot volumes by the linear pan law, the step from the Amiga's clock).  The
// engine's rendering thread.
//
// The mixer plays a view's block and its loop by itself; a voice needs the rules only where
// the block goes on into another loop than the view's own.  The rules foresee, each tick,
// whether the coming tick's mix reaches the block's end: into silence the view then ends
// there; into another loop the rest of the block and the loop's first values are copied into
// the channel's splice buffer, which the voice plays through the end, and on the next update
// the voice moves on to where it stands in the loop itself.  Where a splice would not fit
// (the first channels have one; at the fastest pitches and slowest tempi a tick outgrows
// it) the loop begins on the next tick, its timing kept.
#include <cstdint>
#include <cstring>

#include "engine/control.h"
#include "engine/engine.h"
#include "mixer/mix.h"
#include "mixer/voice.h"
#include "music/sample_layout.h"
#include "protracker/pt_channel.h"

namespace {

constexpr int finetune_units = 16;  // the song model's finetune is 16 x the file's nibble
constexpr int64_t pan_steps = 256;
constexpr int64_t volume_steps = 64;
constexpr int q32_shift = 32;

// The ramps MOD files are heard with in the reference reading, in time whatever the engine's
// rate: a note's start, a volume or pan an effect sets or slides, and a change to or from
// silence move within 0.363 ms where either side rises (16 frames at 44100 Hz), else within
// 0.952 ms (42 frames), as does the sound a new note replaces; the tremolo's swing and a
// sample number's volume glide over the whole tick.  (ProTracker itself moves at once.)
constexpr int64_t rise_microseconds = 363;
constexpr int64_t fall_microseconds = 952;
constexpr int64_t microseconds_per_second = 1000000;

// The short ramp's frames at the engine's rate, rounded to the nearest.
int64_t quick_frames(const Engine* engine, bool rises) {
  const int64_t microseconds = rises ? rise_microseconds : fall_microseconds;
  return (microseconds * engine->mix_rate + microseconds_per_second / 2) / microseconds_per_second;
}

// The new sound on `channel`, in place of `before`: the sound replaced fades out.
void replace_voice(Engine* engine, PtChannel* channel, Voice* voice) {
  Voice* before = channel->voice;
  channel->voice = voice;
  if (voice != before) voice_set_ramp(before, quick_frames(engine, false));
}

bool same_loop(const Sample* a, uint32_t a_start, uint32_t a_length, const Sample* b,
               uint32_t b_start, uint32_t b_length) {
  if (a == nullptr || b == nullptr) return a == b;
  return a == b && a_start == b_start && a_length == b_length;
}

// A loop that sounds: a sample with data and a loop of at least two words.
bool loop_sounds(const Sample* sample) {
  return sample != nullptr && sample->data != nullptr;
}

// The voice that plays a sound started on `voice` (voice_start hands a sounding one over).
Voice* started_voice(Engine* engine, Voice* voice) {
  if (voice->sample == nullptr) return voice;
  return &engine->voice_pool[voice_alternate(voice->index)];
}

Sample* view_of(Engine* engine, const Voice* voice) {
  return &pt_state(engine)->views[voice->index];
}

// Points the voice (sounding or idle) at a view looping [start, start + length) of
// `sample`, `into_q32` (32.32, any distance) past the loop's start.
void take_loop(Engine* engine, PtChannel* channel, const Sample* sample, uint32_t start,
               uint32_t length, uint64_t into_q32) {
  Voice* voice = channel->voice;
  Sample* view = view_of(engine, voice);
  *view = *sample;
  view->loop_mode = LOOP_FORWARD;
  view->loop_start = start;
  view->loop_length = length;
  const uint64_t length_q32 = uint64_t{length} << q32_shift;
  const uint64_t into = into_q32 % length_q32;
  voice->sample = view;
  voice->channel = channel->index;  // the channel's sound, heard through its controls
  voice->position = start + static_cast<uint32_t>(into >> q32_shift);
  voice->position_frac = static_cast<uint32_t>(into);
  voice->direction = VOICE_FORWARD;
  voice->looped = 1;  // inside its loop: the values before the loop start are the loop's
  channel->on_empty = 0;
  channel->held_sample = sample;
  channel->held_start = start;
  channel->held_length = length;
  channel->on_splice = 0;
}

// The trigger: the block [start, start + length) of the trigger's sample, going on into
// the loop registers it took.
void trigger(Engine* engine, PtChannel* channel) {
  const Sample* sample =
      channel->trigger_sample != nullptr ? channel->trigger_sample : &empty_sample;
  uint32_t start = channel->trigger_start;
  uint64_t end = uint64_t{start} + channel->trigger_length;
  if (end > sample->length) end = sample->length;
  channel->next_sample = channel->trigger_loop_sample;
  channel->next_start = channel->trigger_loop_start;
  channel->next_length = channel->trigger_loop_length;
  channel->switch_pending = 0;
  channel->on_splice = 0;
  channel->resumable = 0;
  channel->next_empty = 0;
  channel->on_empty = 0;
  const bool own_loop = sample->loop_mode != LOOP_NONE && channel->next_sample == sample &&
                        channel->next_start == sample->loop_start &&
                        channel->next_length == sample->loop_length;
  if (sample->data == nullptr || start >= end) {
    // Nothing to play: the old sound fades out, the loop registers follow at once.  A named
    // sample without data leaves the voice on it.
    replace_voice(engine, channel,
                  voice_start(engine->voice_pool, channel->voice, nullptr, 0, channel->index));
    channel->held_sample = nullptr;
    channel->resumable = sample->data != nullptr;
    channel->on_empty = sample->data == nullptr && channel->trigger_sample != nullptr;
    return;
  }
  Voice* target = started_voice(engine, channel->voice);
  Sample* view = &pt_state(engine)->views[target->index];
  *view = *sample;
  if (own_loop && end == sample->loop_start + sample->loop_length) {
    // The block runs into the sample's own loop: the view plays both.
    channel->held_sample = sample;
    channel->held_start = sample->loop_start;
    channel->held_length = sample->loop_length;
  } else {
    // The block alone (a one-shot, or one word past the sample's end); the update moves the
    // voice into the loop registers at its end.
    view->loop_mode = LOOP_NONE;
    view->loop_start = 0;
    view->loop_length = static_cast<uint32_t>(end);
    channel->held_sample = nullptr;
  }
  replace_voice(engine, channel,
                voice_start(engine->voice_pool, channel->voice, view, start, channel->index));
}

// The move at the block's end into the loop registers the voice holds, on the update after.
void take_next(Engine* engine, PtChannel* channel) {
  channel->switch_pending = 0;
  if (!loop_sounds(channel->next_sample)) {
    // Into silence: the one word of ProTracker's empty loop.
    channel->voice->sample = nullptr;
    channel->held_sample = nullptr;
    channel->on_empty = channel->next_empty;
    return;
  }
  take_loop(engine, channel, channel->next_sample, channel->next_start, channel->next_length,
            channel->overshoot_q32);
}

// Copies the rest of the voice's block and the next loop's first values into the channel's
// splice buffer and points the voice at it: the block ends inside the coming tick, and the
// mix runs from it into the loop at the very frame.  False where the channel has no buffer
// or the copy would not fit it.
bool splice_into_next(Engine* engine, PtChannel* channel, uint64_t travel_q32) {
  PtState* state = pt_state(engine);
  const ptrdiff_t index = channel - state->channels;
  if (index < 0 || index >= pt_splice_channels) return false;
  Voice* voice = channel->voice;
  Sample* view = view_of(engine, voice);
  const uint32_t end = view->loop_start + view->loop_length;
  const uint32_t position = voice->position;
  if (position >= end) return false;
  const uint64_t rest = end - position;
  // Values the voice may pass this tick, the splice's last interpolation reads included.
  const uint64_t ahead = (travel_q32 >> q32_shift) + 2 + sample_guard_values;
  const uint64_t size = sample_lead_values + rest + ahead + sample_guard_values;
  if (size > pt_splice_values) return false;
  int16_t* splice = state->splices[index];
  const int16_t* data = view->data;
  // The values before the position (the layout's zeros before the first lie in front of
  // the data), the block's rest, then the loop over and over.
  std::memcpy(splice, data + position - sample_lead_values,
              sizeof(int16_t) * (sample_lead_values + rest));
  const Sample* next = channel->next_sample;
  const int16_t* loop = next->data + channel->next_start;
  for (uint64_t i = 0, at = sample_lead_values + rest; at < size; ++i, ++at) {
    splice[at] = loop[i % channel->next_length];
  }
  const uint32_t spliced = static_cast<uint32_t>(rest + ahead);
  view->data = splice + sample_lead_values;
  view->data_second = nullptr;
  view->length = spliced;
  view->loop_mode = LOOP_NONE;
  view->loop_start = 0;
  view->loop_length = spliced;
  voice->position = 0;  // the fraction stays
  voice->looped = 0;
  channel->on_splice = 1;
  channel->splice_loop_at = static_cast<uint32_t>(rest);
  channel->held_sample = channel->next_sample;
  channel->held_start = channel->next_start;
  channel->held_length = channel->next_length;
  return true;
}

// The voice past a splice's block: on into the loop itself where it stands.
void leave_splice(Engine* engine, PtChannel* channel) {
  const Voice* voice = channel->voice;
  channel->on_splice = 0;
  if (voice->sample == nullptr || voice->position < channel->splice_loop_at) {
    // Not past the block's end (a step slowed to almost nothing): the loop from its start.
    take_loop(engine, channel, channel->next_sample, channel->next_start, channel->next_length, 0);
    return;
  }
  const uint64_t into =
      uint64_t{voice->position - channel->splice_loop_at} << q32_shift | voice->position_frac;
  take_loop(engine, channel, channel->next_sample, channel->next_start, channel->next_length, into);
}

// Where the voice must go on elsewhere than its view does: foresees whether the coming
// tick's mix reaches the block's end, and ends the block there (into silence), splices it
// into the next loop, or notes by how much it would pass it for the next update.
void foresee_block_end(Engine* engine, PtChannel* channel) {
  Voice* voice = channel->voice;
  if (same_loop(channel->held_sample, channel->held_start, channel->held_length,
                channel->next_sample, channel->next_start, channel->next_length)) {
    return;
  }
  if (voice->sample == nullptr) {
    // The block ended already: a trigger's start past its sample's end takes up the loop at
    // once; after a block ended into silence the channel stays silent, as the reference
    // reading plays it.
    if (loop_sounds(channel->next_sample) && channel->resumable) {
      take_loop(engine, channel, channel->next_sample, channel->next_start, channel->next_length,
                0);
    }
    return;
  }
  const Sample* view = voice->sample;
  const uint64_t end_q32 = uint64_t{view->loop_start + view->loop_length} << q32_shift;
  const uint64_t position_q32 = uint64_t{voice->position} << q32_shift | voice->position_frac;
  // The travel as the coming tick plays: its length under the tempo factor, the step under
  // the pitch factor.
  const uint64_t step_q32 = mixer_scaled_step(
      uint64_t{voice->step_int} << q32_shift | voice->step_frac, engine->control.pitch_factor);
  const int32_t frames = control_tick_frames(engine);
  const uint64_t distance = end_q32 > position_q32 ? end_q32 - position_q32 : 0;
  const uint64_t travel = step_q32 * static_cast<uint64_t>(frames);
  if (travel < distance) return;
  if (!loop_sounds(channel->next_sample)) {
    // Into silence: the view ends with the block.
    Sample* own = view_of(engine, voice);
    own->loop_mode = LOOP_NONE;
    own->loop_length = own->loop_start + own->loop_length;
    own->loop_start = 0;
    channel->held_sample = nullptr;
    channel->on_empty = channel->next_empty;
    return;
  }
  if (splice_into_next(engine, channel, travel)) return;
  channel->switch_pending = 1;
  channel->overshoot_q32 = travel - distance;
}

}  // namespace

void pt_trigger(PtChannel* channel) {
  channel->flags |= PT_TRIGGER;
  channel->trigger_sample = channel->sample;
  channel->trigger_start = channel->start;
  channel->trigger_length = channel->length;
  channel->trigger_loop_sample = channel->loop_sample;
  channel->trigger_loop_start = channel->loop_start;
  channel->trigger_loop_length = channel->loop_length;
}

void pt_load_sample(Engine* engine, PtChannel* channel, int number) {
  const Song* song = engine->song;
  if (number < 1 || number > song->num_instruments || song->instruments == nullptr) return;
  const Sample* sample = song->instruments[number - 1].samples[0];
  if (sample == nullptr) sample = &empty_sample;
  channel->sample = sample;
  channel->finetune = static_cast<int8_t>(sample->finetune / finetune_units);
  // The sample's volume (0..64 as loaded), glided to over the tick.
  channel->volume = sample->default_volume;
  channel->out_volume = channel->volume;
  channel->start = 0;
  const bool looped = sample->loop_mode != LOOP_NONE;
  // A looped sample's block ends with its loop: the data after it is never heard.  (A loop
  // from 0 starts at once, as the reference reading plays it; ProTracker plays such a sample
  // whole once before it loops.)
  channel->length = looped ? sample->loop_start + sample->loop_length : sample->length;
  channel->loop_sample = looped ? sample : nullptr;
  channel->loop_start = looped ? sample->loop_start : 0;
  channel->loop_length = looped ? sample->loop_length : 0;
  // ProTracker writes the loop registers of every channel at the row's end: the sound
  // playing goes on into the new sample's loop when its block ends.
  if (pt_state(engine)->dialect.sample_swap) {
    channel->next_sample = channel->loop_sample;
    channel->next_start = channel->loop_start;
    channel->next_length = channel->loop_length;
    channel->next_empty = sample->data == nullptr;
  }
}

void pt_update_voice(Engine* engine, PtChannel* channel) {
  const bool triggered = (channel->flags & PT_TRIGGER) != 0;
  const bool quick = triggered || (channel->flags & PT_QUICK) != 0;
  if (triggered) {
    trigger(engine, channel);
  } else if (channel->on_splice) {
    leave_splice(engine, channel);
  } else if (channel->switch_pending) {
    take_next(engine, channel);
  }
  channel->flags = 0;
  Voice* voice = channel->voice;
  const PtState* state = pt_state(engine);
  const int32_t period = channel->out_period;
  // Period 0, the table's trailing 0 an arpeggio reads past B-3, holds the voice still: it
  // sounds the value it stands on.
  const int64_t volume = channel->out_volume;
  const int64_t pan = channel->pan;
  const int64_t scale = volume * state->gain_units;
  const int32_t volume0 =
      static_cast<int32_t>(scale * (pan_steps - pan) / (volume_steps * pan_steps));
  const int32_t volume1 = static_cast<int32_t>(scale * pan / (volume_steps * pan_steps));
  if (quick || volume == 0 || voice->volume == 0) {
    // A started voice rises from silence.
    const bool rises = triggered || volume0 > voice->volume0 || volume1 > voice->volume1;
    voice_set_ramp(voice, quick_frames(engine, rises));
  } else {
    // Over the tick as it plays: the tempo factor's length, not the rules' own.
    voice_set_ramp(voice, control_tick_frames(engine));
  }
  voice->volume = static_cast<int32_t>(volume);
  voice->volume_shift = pt_slot_volume_shift;
  voice->pan = static_cast<int32_t>(pan);
  voice->volume0 = volume0;
  voice->volume1 = volume1;
  if (period > 0) {
    pt_set_step(engine, voice, period);
  } else {
    voice_set_step(voice, 0);
  }
  foresee_block_end(engine, channel);
}
