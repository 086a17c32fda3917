// The it rules' voices: the choice of a voice for a new note, the envelopes (volume, pan,
// pitch or filter) with their loops, sustain loops and carry, the fade-out, the sample's
// auto-vibrato, and each voice's final volume, pan and pitch into its mixer voice, with the
// sustain loop left at a release.  Writes the it state's voices and the engine's pool; the
// engine's rendering thread.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "engine/engine.h"
#include "it/it_filter.h"
#include "it/it_state.h"
#include "mixer/voice.h"
#include "music/it_info.h"
#include "music/song.h"

namespace {

constexpr int32_t volume_max = 64;
constexpr int32_t global_volume_max = 128;
constexpr int32_t pan_envelope_range = 32;    // E = -32..32 swings the pan toward an edge
constexpr int32_t units_per_semitone = 64;    // 1/64 semitone
constexpr int32_t pitch_envelope_units = 32;  // a pitch envelope step is half a semitone
constexpr int32_t autovib_depth_scale = 256;  // the sweep counts 1/256 of a depth unit
constexpr int32_t autovib_shift = 6;          // table (-64..64) x depth / 64
constexpr int32_t percent = 100;
// The filter envelope's value E (-32..32) scales the cutoff by (E + 32) / 64.
constexpr int64_t filter_envelope_range = 32;
constexpr int32_t loudness_scale = 65536;  // final_volume at full loudness
// Slot volumes count in 1/256 of the mixer's volume unit (65280 steps at full scale).
constexpr uint32_t slot_volume_shift = 8;
constexpr double slot_volume_full = 255.0 * 256.0;
// The mix's loudness: a voice at full volume, full mix volume and one side plays at this
// fraction of full scale.
constexpr double mix_gain = 1.0;
constexpr double q32_one = 4294967296.0;
// Volume changes glide over 0.363 ms rising and 0.952 ms falling (16 and 42 frames at
// 44100 Hz), as libopenmpt's reading of Impulse Tracker ramps them: short enough that an
// attack keeps its edge, long enough that a cut does not click.
constexpr int64_t ramp_up_microseconds = 363;
constexpr int64_t ramp_down_microseconds = 952;
constexpr int64_t microseconds_per_second = 1000000;

// The envelope's value at `tick`, 16 fraction bits: a node's value at or before the first
// node and after the last, a straight line between two nodes.
int32_t envelope_value(const ItEnvelope& envelope, int32_t tick, int32_t* node_at) {
  const int nodes = envelope.nodes;
  int i = 0;
  while (i + 1 < nodes && envelope.node[i + 1].tick <= tick) ++i;
  *node_at = i;
  const ItEnvelopeNode& a = envelope.node[i];
  const int32_t base = static_cast<int32_t>(a.value) * (1 << it_envelope_shift);
  if (i + 1 >= nodes || tick <= a.tick) return base;
  const ItEnvelopeNode& b = envelope.node[i + 1];
  const int32_t span = b.tick - a.tick;
  if (span <= 0) return base;
  const int64_t rise =
      static_cast<int64_t>(b.value - a.value) * (tick - a.tick) * (1 << it_envelope_shift);
  return base + static_cast<int32_t>(rise / span);
}

// One tick of an envelope: its value at the position, then the position moves on through
// the sustain loop (while the key is held), the loop, or to its end.
void envelope_tick(ItEnvelopePlay* play, const ItEnvelope& envelope, bool key_on) {
  if (!play->enabled || play->paused || envelope.nodes == 0) return;
  play->value = envelope_value(envelope, play->tick, &play->node);
  int32_t next = play->tick + 1;
  const int last = envelope.nodes - 1;
  if (key_on && (envelope.flags & IT_ENV_SUSTAIN)) {
    if (next > envelope.node[envelope.sustain_end].tick)
      next = envelope.node[envelope.sustain_start].tick;
  } else if (envelope.flags & IT_ENV_LOOP) {
    if (next > envelope.node[envelope.loop_end].tick)
      next = envelope.node[envelope.loop_start].tick;
  } else if (next > envelope.node[last].tick) {
    next = envelope.node[last].tick;
    play->ended = true;
  }
  play->tick = next;
}

void envelope_start(ItEnvelopePlay* play, const ItEnvelope& envelope, int32_t resting,
                    const ItEnvelopePlay* carried) {
  const bool carry = carried != nullptr && (envelope.flags & IT_ENV_CARRY);
  if (carry) {
    *play = *carried;
    return;
  }
  play->tick = 0;
  play->node = 0;
  play->ended = false;
  play->enabled = (envelope.flags & IT_ENV_ON) != 0;
  play->value = resting;
}

Voice* mixer_voice(Engine* engine, ItState* state, const ItVoice* voice) {
  return &engine->voice_pool[voice - state->voices];
}

void voice_free(Engine* engine, ItState* state, ItVoice* voice) {
  Voice* mixed = mixer_voice(engine, state, voice);
  mixed->sample = nullptr;
  mixed->volume = 0;
  mixed->volume0 = 0;
  mixed->volume1 = 0;
  mixed->ramp_level0 = 0;
  mixed->ramp_level1 = 0;
  mixed->ramp_frames_left = 0;
  voice->active = false;
  voice->ending = false;
  voice->foreground = false;
}

// Leaves the sustain loop: the voice plays the sample's loop (or to its end) from where it
// stands; a position past the loop's end folds back into it.
void leave_sustain(Voice* mixed, const ItSample* sample) {
  const Sample* released = sample->released;
  if (mixed->sample == nullptr || mixed->sample == released) return;
  mixed->sample = released;
  if (released->loop_mode != LOOP_NONE && released->loop_length != 0) {
    const uint32_t end = released->loop_start + released->loop_length;
    if (mixed->position >= end) {
      mixed->position = released->loop_start + (mixed->position - end) % released->loop_length;
    }
    if (released->loop_mode == LOOP_FORWARD) mixed->direction = VOICE_FORWARD;
  } else {
    mixed->direction = VOICE_FORWARD;
    if (mixed->position >= released->length) mixed->sample = nullptr;
  }
}

void voice_tick(Engine* engine, ItState* state, ItVoice* voice) {
  const Song* song = engine->song;
  const ItInfo* it = song->it;
  Voice* mixed = mixer_voice(engine, state, voice);
  if (voice->ending) {
    // Cut: silent; released once the mixer's ramp has brought it to silence.
    if (mixed->ramp_level0 == 0 && mixed->ramp_level1 == 0) voice_free(engine, state, voice);
    return;
  }
  if (mixed->sample == nullptr) {  // the sample ended
    voice_free(engine, state, voice);
    return;
  }
  const ItChannel* channel = &state->channels[voice->channel];
  int32_t tremolo = 0, vibrato = 0, arpeggio = 0, panbrello = 0;
  bool tremor_off = false;
  if (voice->foreground) {
    voice->volume = channel->volume;
    voice->channel_volume = channel->channel_volume;
    voice->pan = channel->pan;
    voice->surround = channel->surround;
    voice->frequency = channel->frequency;
    tremolo = channel->tremolo_offset;
    vibrato = channel->vibrato_offset;
    arpeggio = channel->arpeggio;
    panbrello = channel->panbrello_offset;
    const NoteCell& cell = channel->cell;
    tremor_off = cell.effect == it_fx_tremor && !channel->tremor_on;
  }
  if (!voice->key_on && mixed->sample != voice->sample->released)
    leave_sustain(mixed, voice->sample);
  if (mixed->sample == nullptr) {
    voice_free(engine, state, voice);
    return;
  }

  // Envelopes and fade-out (instrument mode).
  int32_t envelope_volume = volume_max << it_envelope_shift;
  int32_t envelope_pan = 0;
  int32_t envelope_pitch = 0;
  bool envelope_filter = false;
  const ItInstrument* instrument = voice->instrument;
  if (instrument != nullptr) {
    envelope_tick(&voice->volume_envelope, instrument->volume_envelope, voice->key_on);
    envelope_tick(&voice->pan_envelope, instrument->pan_envelope, voice->key_on);
    envelope_tick(&voice->pitch_envelope, instrument->pitch_envelope, voice->key_on);
    if (voice->volume_envelope.enabled) {
      envelope_volume = voice->volume_envelope.value;
      if (voice->volume_envelope.ended) {
        if (envelope_volume == 0) {
          it_voice_cut(engine, voice);
          return;
        }
        voice->fading = true;
      }
    }
    if (voice->pan_envelope.enabled) envelope_pan = voice->pan_envelope.value;
    if (voice->pitch_envelope.enabled) {
      if (instrument->pitch_envelope.flags & IT_ENV_FILTER) {
        envelope_filter = true;
      } else {
        envelope_pitch = voice->pitch_envelope.value;
      }
    }
    if (voice->fading) {
      voice->fade -= voice->fadeout;
      if (voice->fade <= 0) {
        voice->fade = 0;
        it_voice_cut(engine, voice);
        return;
      }
    }
  }

  // Auto-vibrato (the sample's), nothing at all with a sweep of 0.
  const ItSample* sample = voice->sample;
  int32_t autovib = 0;
  if (sample->vibrato_rate != 0 && sample->vibrato_depth != 0) {
    voice->autovib_depth = std::min(voice->autovib_depth + sample->vibrato_rate,
                                    sample->vibrato_depth * autovib_depth_scale);
    const int32_t wave =
        sample->vibrato_wave == 3
            ? it_random_wave(&state->clock)
            : it_wave_value(sample->vibrato_wave, static_cast<uint8_t>(voice->autovib_phase));
    autovib = wave * (voice->autovib_depth / autovib_depth_scale) >> autovib_shift;
    voice->autovib_phase = (voice->autovib_phase + sample->vibrato_speed) & 0xFF;
  }

  // Loudness.
  int32_t volume =
      tremor_off ? 0 : std::clamp(voice->volume + tremolo * it_volume_scale, 0, it_volume_max);
  const double note = static_cast<double>(volume) * voice->volume_swing / percent / it_volume_max;
  const double sample_volume = static_cast<double>(sample->global_volume) / volume_max;
  const double instrument_volume =
      instrument != nullptr ? static_cast<double>(instrument->global_volume) / global_volume_max
                            : 1.0;
  const double channel_volume = static_cast<double>(voice->channel_volume) / volume_max;
  const double global = static_cast<double>(engine->clock.global_volume) / global_volume_max;
  const double envelope = static_cast<double>(envelope_volume) / (volume_max << it_envelope_shift);
  const double fade = static_cast<double>(voice->fade) / it_fade_full;
  double loudness = std::min(note, 1.0) * sample_volume * instrument_volume * channel_volume *
                    global * envelope * fade;
  if (channel->muted) loudness = 0.0;
  voice->final_volume = static_cast<int32_t>(loudness * loudness_scale);
  const double gain = loudness * it->mix_volume / global_volume_max * mix_gain;

  // Pan, 0..256.
  int32_t pan = it_pan_centre;
  if (!voice->surround) {
    pan = std::clamp(voice->pan + voice->pan_swing + panbrello, 0, it_pan_max);
    if (envelope_pan != 0) {
      // The envelope's value in whole steps, nearest, as libopenmpt's reading takes it.
      const int32_t steps = (envelope_pan + (1 << (it_envelope_shift - 1))) >> it_envelope_shift;
      const int32_t room = it_pan_centre - std::abs(pan - it_pan_centre);
      pan += steps * room / pan_envelope_range;
      pan = std::clamp(pan, 0, it_pan_max);
    }
  }
  if ((it->flags & IT_FLAG_STEREO) == 0) pan = it_pan_centre;
  const int32_t volume0 =
      static_cast<int32_t>(gain * slot_volume_full * (it_pan_max - pan) / it_pan_max);
  const int32_t volume1 = static_cast<int32_t>(gain * slot_volume_full * pan / it_pan_max);
  // A new note, a cut or a volume or pan set outright moves over the short ramps; slides,
  // envelopes, fades and LFOs glide over the whole tick, as libopenmpt's reading plays them.
  const bool quick = voice->quick || (voice->foreground && channel->quick);
  voice->quick = false;
  if (quick) {
    it_voice_ramp(engine, mixed, volume0 + volume1 >= mixed->volume0 + mixed->volume1);
  } else {
    const int32_t tick_frames = engine->clock.frames_per_tick;
    const uint32_t frames = static_cast<uint32_t>(tick_frames < 1 ? 1 : tick_frames);
    mixed->ramp_frames_own = frames;
    mixed->ramp_inverse_own = static_cast<float>(1.0 / static_cast<double>(frames));
  }
  mixed->volume_shift = slot_volume_shift;
  mixed->pan = pan;
  mixed->volume = static_cast<int32_t>(gain * volume_max);
  mixed->volume0 = volume0;
  mixed->volume1 = volume1;

  // The resonant filter: the cutoff scaled by the filter envelope, from 0 (E = -32) to the
  // full cutoff (E = 32), as libopenmpt's reading of Impulse Tracker plays it.
  int32_t cutoff = voice->cutoff * it_filter_cutoff_steps;
  if (envelope_filter) {
    const int64_t scale = static_cast<int64_t>(voice->pitch_envelope.value) +
                          (filter_envelope_range << it_envelope_shift);  // 0..64, 16.16
    cutoff = static_cast<int32_t>(voice->cutoff * it_filter_cutoff_steps * scale /
                                  (2 * filter_envelope_range << it_envelope_shift));
  }
  if (cutoff < it_filter_open * it_filter_cutoff_steps || voice->resonance > 0)
    voice->filter_on = true;
  mixed->filter.on = voice->filter_on ? 1 : 0;
  if (voice->filter_on)
    it_filter_coefficients(&mixed->filter, cutoff, voice->resonance, engine->mix_rate);

  // Pitch.
  const int32_t units = arpeggio * units_per_semitone + vibrato + autovib +
                        (envelope_pitch * pitch_envelope_units >> it_envelope_shift);
  double frequency = it_pitch_shift(voice->frequency, units);
  frequency = std::clamp(frequency, it_frequency_least, it_frequency_most);
  const double step = frequency / engine->mix_rate * q32_one;
  voice_set_step(mixed, static_cast<uint64_t>(step));
}

}  // namespace

bool it_voice_sounds(const Engine* engine, const ItVoice* voice) {
  const ItState* state = it_state(engine);
  return voice->active && !voice->ending &&
         engine->voice_pool[voice - state->voices].sample != nullptr;
}

void it_voice_ramp(const Engine* engine, Voice* mixed, bool rising) {
  const int64_t microseconds = rising ? ramp_up_microseconds : ramp_down_microseconds;
  int64_t frames =
      (static_cast<int64_t>(engine->mix_rate) * microseconds + microseconds_per_second / 2) /
      microseconds_per_second;
  if (frames < 1) frames = 1;
  mixed->ramp_frames_own = static_cast<uint32_t>(frames);
  mixed->ramp_inverse_own = static_cast<float>(1.0 / static_cast<double>(frames));
}

ItVoice* it_channel_voice(ItState* state, const ItChannel* channel) {
  if (channel->voice == it_no_voice) return nullptr;
  ItVoice* voice = &state->voices[channel->voice];
  return voice->channel == channel - state->channels ? voice : nullptr;
}

int32_t it_voice_take(Engine* engine, int32_t channel) {
  ItState* state = it_state(engine);
  (void)channel;
  int32_t ending = it_no_voice;
  int32_t quietest = it_no_voice;
  for (int32_t i = 0; i < it_voice_count; ++i) {
    const ItVoice& voice = state->voices[i];
    if (!voice.active) return i;
    if (voice.ending) {
      if (ending == it_no_voice) ending = i;
      continue;
    }
    if (voice.foreground) continue;
    if (quietest == it_no_voice) {
      quietest = i;
      continue;
    }
    const ItVoice& best = state->voices[quietest];
    if (voice.final_volume < best.final_volume ||
        (voice.final_volume == best.final_volume && voice.started < best.started)) {
      quietest = i;
    }
  }
  const int32_t taken = ending != it_no_voice ? ending : quietest;
  if (taken != it_no_voice) voice_free(engine, state, &state->voices[taken]);
  return taken;
}

void it_envelopes_start(ItVoice* voice, const ItVoice* carried) {
  const ItInstrument* instrument = voice->instrument;
  if (instrument == nullptr) return;
  envelope_start(&voice->volume_envelope, instrument->volume_envelope,
                 volume_max << it_envelope_shift,
                 carried != nullptr ? &carried->volume_envelope : nullptr);
  envelope_start(&voice->pan_envelope, instrument->pan_envelope, 0,
                 carried != nullptr ? &carried->pan_envelope : nullptr);
  envelope_start(&voice->pitch_envelope, instrument->pitch_envelope, 0,
                 carried != nullptr ? &carried->pitch_envelope : nullptr);
}

void it_voices_tick(Engine* engine) {
  ItState* state = it_state(engine);
  for (ItVoice& voice : state->voices) {
    if (voice.active) voice_tick(engine, state, &voice);
  }
}
