// The protracker rules' Amiga voice: a sample's registers loaded into a channel, a trigger
// (the block from the start for its length, then the loop registers), the move to the loop
// registers at the block's end (a sample swap, a loop from 0 after the whole sample, a
// block of one word), and the channel's period, volume and pan into its voice in the
// engine's pool (one view of the sample per voice, slot volumes by the linear pan law, the
// step from the Amiga's clock).  The engine's rendering thread.
//
// The mixer plays a view's block and its loop by itself; a voice needs the rules only where
// the block goes on into another loop than the view's own.  The rules then foresee, each
// tick, whether the mix of the coming tick reaches the block's end, and move the voice on
// the next update to where it would stand in the new loop: the sound of that loop begins
// up to one tick late, its timing kept.
#include <cstdint>

#include "engine/engine.h"
#include "mixer/voice.h"
#include "protracker/pt_channel.h"

namespace {

constexpr int finetune_units = 16;  // the song model's finetune is 16 x the file's nibble
constexpr uint32_t slot_volume_shift = 6;  // slot volumes in 1/64 of the mixer's unit
constexpr int64_t pan_steps = 256;
constexpr int64_t volume_steps = 64;
constexpr int q32_shift = 32;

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

// Points the voice at a view looping [start, start + length) of `sample`, at `position`.
void take_loop(Engine* engine, PtChannel* channel, const Sample* sample, uint32_t start,
               uint32_t length, uint64_t position_q32) {
  Voice* voice = channel->voice;
  Sample* view = view_of(engine, voice);
  *view = *sample;
  view->loop_mode = LOOP_FORWARD;
  view->loop_start = start;
  view->loop_length = length;
  const uint64_t length_q32 = uint64_t{length} << q32_shift;
  const uint64_t into = position_q32 % length_q32;
  voice->sample = view;
  voice->position = start + static_cast<uint32_t>(into >> q32_shift);
  voice->position_frac = static_cast<uint32_t>(into);
  voice->direction = VOICE_FORWARD;
  voice->looped = 1;  // inside its loop: the values before the loop start are the loop's
  channel->held_sample = sample;
  channel->held_start = start;
  channel->held_length = length;
}

// The trigger: the block [start, start + length) of the trigger's sample, going on into
// the loop registers it took.
void trigger(Engine* engine, PtChannel* channel) {
  const PtDialect& dialect = pt_state(engine)->dialect;
  const Sample* sample = channel->trigger_sample != nullptr ? channel->trigger_sample : &empty_sample;
  uint32_t start = channel->trigger_start;
  uint64_t end = uint64_t{start} + channel->trigger_length;
  if (end > sample->length) end = sample->length;
  channel->next_sample = channel->trigger_loop_sample;
  channel->next_start = channel->trigger_loop_start;
  channel->next_length = channel->trigger_loop_length;
  channel->switch_pending = 0;
  const bool own_loop = sample->loop_mode != LOOP_NONE && channel->next_sample == sample &&
                        channel->next_start == sample->loop_start &&
                        channel->next_length == sample->loop_length;
  const uint32_t loop_end = sample->loop_start + sample->loop_length;
  if (own_loop && !dialect.first_pass_whole && start >= loop_end) start = sample->loop_start;
  if (sample->data == nullptr || start >= end) {
    // Nothing to play: the old sound fades out, the loop registers follow at once.
    channel->voice = voice_start(engine->voice_pool, channel->voice, nullptr, 0);
    channel->held_sample = nullptr;
    channel->switch_pending = loop_sounds(channel->next_sample) ? 1 : 0;
    channel->overshoot_q32 = 0;
    return;
  }
  Voice* target = started_voice(engine, channel->voice);
  Sample* view = &pt_state(engine)->views[target->index];
  *view = *sample;
  if (own_loop && (end == loop_end || !dialect.first_pass_whole)) {
    // The block runs into the sample's own loop: the view plays both.
    channel->held_sample = sample;
    channel->held_start = sample->loop_start;
    channel->held_length = sample->loop_length;
  } else if (own_loop && sample->loop_start == 0 && end == sample->length) {
    // A loop from 0 after the whole sample: the view wraps to 0, and the update narrows
    // the loop once the voice is past the wrap.
    view->loop_start = 0;
    view->loop_length = static_cast<uint32_t>(end);
    channel->held_sample = sample;
    channel->held_start = 0;
    channel->held_length = static_cast<uint32_t>(end);
  } else {
    // The block alone; the update moves the voice into the loop registers at its end.
    view->loop_mode = LOOP_NONE;
    view->loop_start = 0;
    view->loop_length = static_cast<uint32_t>(end);
    channel->held_sample = nullptr;
  }
  channel->voice = voice_start(engine->voice_pool, channel->voice, view, start);
}

// The move at the block's end into the loop registers the voice holds.
void take_next(Engine* engine, PtChannel* channel) {
  channel->switch_pending = 0;
  if (!loop_sounds(channel->next_sample)) {
    // Into silence: the one word of ProTracker's empty loop.
    channel->voice->sample = nullptr;
    channel->held_sample = nullptr;
    return;
  }
  take_loop(engine, channel, channel->next_sample, channel->next_start, channel->next_length,
            channel->overshoot_q32);
}

// Foresees whether the coming tick's mix reaches the end of the voice's block while the
// voice must go on elsewhere; notes by how much it would pass it.
void foresee_block_end(Engine* engine, PtChannel* channel) {
  const Voice* voice = channel->voice;
  if (same_loop(channel->held_sample, channel->held_start, channel->held_length,
                channel->next_sample, channel->next_start, channel->next_length)) {
    return;
  }
  if (voice->sample == nullptr) {
    // The block ended already (a one-shot, long done): the loop starts at once.
    if (loop_sounds(channel->next_sample)) {
      channel->overshoot_q32 = 0;
      take_next(engine, channel);
    }
    return;
  }
  const Sample* view = voice->sample;
  const uint64_t end_q32 = uint64_t{view->loop_start + view->loop_length} << q32_shift;
  const uint64_t position_q32 = uint64_t{voice->position} << q32_shift | voice->position_frac;
  const uint64_t step_q32 = uint64_t{voice->step_int} << q32_shift | voice->step_frac;
  const int32_t frames = engine->clock.frames_per_tick < 1 ? 1 : engine->clock.frames_per_tick;
  const uint64_t distance = end_q32 > position_q32 ? end_q32 - position_q32 : 0;
  const uint64_t travel = step_q32 * static_cast<uint64_t>(frames);
  if (travel >= distance) {
    channel->switch_pending = 1;
    channel->overshoot_q32 = travel - distance;
  }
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
  pt_set_volume(channel, sample->default_volume);
  channel->start = 0;
  const bool looped = sample->loop_mode != LOOP_NONE;
  // A loop from past the start ends the block there: the data after it is never heard.
  channel->length = looped && sample->loop_start > 0 ? sample->loop_start + sample->loop_length
                                                    : sample->length;
  channel->loop_sample = looped ? sample : nullptr;
  channel->loop_start = looped ? sample->loop_start : 0;
  channel->loop_length = looped ? sample->loop_length : 0;
  // ProTracker writes the loop registers of every channel at the row's end: the sound
  // playing goes on into the new sample's loop when its block ends.
  if (pt_state(engine)->dialect.sample_swap) {
    channel->next_sample = channel->loop_sample;
    channel->next_start = channel->loop_start;
    channel->next_length = channel->loop_length;
  }
}

void pt_update_voice(Engine* engine, PtChannel* channel) {
  if (channel->flags & PT_TRIGGER) {
    trigger(engine, channel);
  } else if (channel->switch_pending) {
    take_next(engine, channel);
  }
  channel->flags = 0;
  Voice* voice = channel->voice;
  const PtState* state = pt_state(engine);
  const int32_t period = channel->out_period;
  // A period of 0 (the end of the table, or no note yet) sounds nothing.
  const int64_t volume = period > 0 ? channel->out_volume : 0;
  const int64_t pan = channel->pan;
  const int64_t scale = volume * state->gain_units;
  voice->volume = static_cast<int32_t>(volume);
  voice->volume_shift = slot_volume_shift;
  voice->pan = static_cast<int32_t>(pan);
  voice->volume0 = static_cast<int32_t>(scale * (pan_steps - pan) / (volume_steps * pan_steps));
  voice->volume1 = static_cast<int32_t>(scale * pan / (volume_steps * pan_steps));
  voice->ramp_frames_own = 0;
  if (period > 0) pt_set_step(engine, voice, period);
  foresee_block_end(engine, channel);
}
