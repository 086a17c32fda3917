// The it rules' note handling on a row's first tick (or a note delay's tick): the cell's
// note and instrument through the keyboard, tone portamento onto a playing note, the
// duplicate checks and new note actions that move a channel's note behind it, the start of
// a voice, note off, cut and fade.  Reads the song; writes the engine's it state and voices.
// The engine's rendering thread.
#include <cstdint>
#include <cstring>

#include "engine/engine.h"
#include "it/it_state.h"
#include "mixer/voice.h"
#include "music/it_effects.h"
#include "music/it_info.h"
#include "music/song.h"

namespace {

constexpr uint32_t offset_unit = 256;         // Oxx counts 256 frames
constexpr uint32_t high_offset_unit = 65536;  // SAy counts 65536 frames
constexpr int32_t volume_full = 64;
constexpr int32_t pitch_pan_divisor = 8;  // (note - centre) x separation / 8 on the 0..64 scale
constexpr int32_t percent = 100;

const ItInstrument* instrument_of(const ItInfo* it, uint8_t number) {
  if (number == 0 || number > it->num_instruments) return nullptr;
  return &it->instruments[number - 1];
}

const ItSample* sample_of(const ItInfo* it, uint8_t number) {
  if (number == 0 || number > it->num_samples) return nullptr;
  return &it->samples[number - 1];
}

bool voice_sounds(const Engine* engine, const ItVoice* voice) {
  return voice != nullptr && it_voice_sounds(engine, voice);
}

ItVoice* channel_voice(ItState* state, const ItChannel* channel) {
  return it_channel_voice(state, channel);
}

// The mixer voice of an it voice: the same index in the engine's pool.
Voice* mixer_voice(Engine* engine, const ItState* state, const ItVoice* voice) {
  return &engine->voice_pool[voice - state->voices];
}

// The new note action applied to the channel's sounding note when another starts.
void apply_action(Engine* engine, ItVoice* voice, uint8_t action) {
  switch (action) {
    case it_nna_cut:
      it_voice_cut(engine, voice);
      break;
    case it_nna_off:
      it_voice_release(voice);
      break;
    case it_nna_fade:
      it_voice_fade(voice);
      break;
    default:
      break;  // continue
  }
}

// The duplicate check of the new note's instrument over the channel's voices.
void duplicate_check(Engine* engine, ItState* state, int32_t index, const ItInstrument* instrument,
                     uint8_t pattern_note, uint8_t sample_number) {
  if (instrument == nullptr || instrument->dct == it_dct_off) return;
  for (ItVoice& voice : state->voices) {
    if (!voice_sounds(engine, &voice) || voice.channel != index || voice.instrument != instrument)
      continue;
    bool match = false;
    switch (instrument->dct) {
      case it_dct_note:
        match = voice.pattern_note == pattern_note;
        break;
      case it_dct_sample:
        match = voice.sample_number == sample_number;
        break;
      case it_dct_instrument:
        match = true;
        break;
      default:
        break;
    }
    if (!match) continue;
    static constexpr uint8_t actions[] = {it_nna_cut, it_nna_off, it_nna_fade};
    apply_action(engine, &voice, actions[instrument->dca]);
  }
}

// The channel's sounding note moves behind it by its new note action.
void new_note_action(Engine* engine, ItState* state, ItChannel* channel) {
  ItVoice* voice = channel_voice(state, channel);
  channel->voice = it_no_voice;
  if (!voice_sounds(engine, voice)) return;
  voice->foreground = false;
  voice->volume = channel->volume;
  voice->channel_volume = channel->channel_volume;
  voice->pan = channel->pan;
  voice->surround = channel->surround;
  voice->frequency = channel->frequency;
  apply_action(engine, voice, voice->nna);
}

// Where a note starts in its sample: Oxx with SAy, or 0.
uint32_t start_position(const Engine* engine, const ItChannel* channel, const ItSample* sample,
                        bool* past_end) {
  *past_end = false;
  const NoteCell& cell = channel->cell;
  if (cell.effect != it_fx_offset) return 0;
  const uint32_t position =
      channel->mem_offset * offset_unit + channel->high_offset * high_offset_unit;
  if (position < sample->length) return position;
  // Past the end: ignored, or under Old Effects the note plays from its end (silence).
  *past_end = (engine->song->it->flags & IT_FLAG_OLD_EFFECTS) != 0;
  return 0;
}

// The note's pan: the channel's, an instrument's or a sample's default, then pitch-pan
// separation and the random swing.
void note_pan(ItState* state, ItChannel* channel, ItVoice* voice, const ItInstrument* instrument,
              const ItSample* sample) {
  if (instrument != nullptr && instrument->pan_used) {
    channel->pan = instrument->pan * it_pan_scale;
    channel->surround = false;
  }
  if (sample->pan_used) {
    channel->pan = sample->pan * it_pan_scale;
    channel->surround = false;
  }
  voice->pan_swing = 0;
  if (instrument != nullptr) {
    const int32_t separation = (static_cast<int32_t>(voice->note) - instrument->pitch_pan_center) *
                               instrument->pitch_pan_separation * it_pan_scale / pitch_pan_divisor;
    voice->pan_swing += separation;
    if (instrument->random_pan != 0) {
      const uint32_t span = 2u * instrument->random_pan + 1;
      const int32_t swing =
          static_cast<int32_t>(it_random_next(&state->clock) % span) - instrument->random_pan;
      voice->pan_swing += swing * it_pan_scale;
    }
  }
}

// Starts the note on a new voice of the channel.
void trigger(Engine* engine, ItState* state, ItChannel* channel, int32_t index,
             const ItInstrument* instrument, const ItSample* sample, uint8_t sample_number,
             uint8_t played_note, const ItVoice* carried) {
  const int32_t taken = it_voice_take(engine, index);
  if (taken == it_no_voice) return;  // every voice busy in the foreground: the note is dropped
  ItVoice* voice = &state->voices[taken];
  const NoteCell& cell = channel->cell;
  *voice = ItVoice{};
  voice->active = true;
  voice->foreground = true;
  voice->channel = index;
  voice->instrument = instrument;
  voice->sample = sample;
  voice->instrument_number = instrument != nullptr ? channel->instrument_number : 0;
  voice->sample_number = sample_number;
  voice->pattern_note = cell.note;
  voice->note = played_note;
  voice->key_on = true;
  voice->fade = it_fade_full;
  voice->fadeout = instrument != nullptr ? instrument->fadeout : 0;
  voice->nna = instrument != nullptr ? instrument->nna : uint8_t{it_nna_cut};
  voice->started = state->clock.ticks;
  voice->quick = true;
  voice->volume_swing = percent;
  if (instrument != nullptr && instrument->random_volume != 0) {
    const uint32_t span = 2u * instrument->random_volume + 1;
    voice->volume_swing +=
        static_cast<int32_t>(it_random_next(&state->clock) % span) - instrument->random_volume;
  }
  channel->voice = taken;
  channel->retrigger_count = 0;
  channel->sample_number = sample_number;
  channel->nna_override = 0;
  note_pan(state, channel, voice, instrument, sample);
  channel->frequency = it_note_frequency(played_note, sample->c5_speed);
  channel->porta_target = 0.0;
  voice->frequency = channel->frequency;
  // A new note restarts the waveforms.
  channel->vibrato.position = 0;
  channel->tremolo.position = 0;
  channel->panbrello.position = 0;
  channel->panbrello_offset = 0;
  // The instrument's filter settings apply from its notes on.
  if (instrument != nullptr && instrument->cutoff_used) channel->cutoff = instrument->cutoff;
  if (instrument != nullptr && instrument->resonance_used)
    channel->resonance = instrument->resonance;
  voice->cutoff = channel->cutoff;
  voice->resonance = channel->resonance;
  it_envelopes_start(voice, carried);

  bool past_end = false;
  const uint32_t position = start_position(engine, channel, sample, &past_end);
  Voice* mixed = mixer_voice(engine, state, voice);
  mixed->sample = past_end ? nullptr : sample->sustained;
  mixed->position = position;
  mixed->position_frac = 0;
  mixed->direction = VOICE_FORWARD;
  mixed->volume = 0;
  mixed->volume0 = 0;
  mixed->volume1 = 0;
  mixed->ramp_level0 = 0;
  mixed->ramp_level1 = 0;
  mixed->ramp_frames_left = 0;
  mixed->looped = 0;
  mixed->filter = VoiceFilter{};
  // The listener's mute, solo and channel volume reach the sound by its channel, also once
  // a new note action has left it behind.
  mixed->channel = voice->channel;
  if (past_end) voice->active = false;
}

// The envelopes to carry into a new note of the same instrument, when the instrument says so.
const ItVoice* carry_source(const Engine* engine, ItState* state, const ItChannel* channel,
                            const ItInstrument* instrument) {
  const ItVoice* voice = it_channel_voice(state, channel);
  if (instrument == nullptr || !voice_sounds(engine, voice) || voice->instrument != instrument)
    return nullptr;
  const bool carries = (instrument->volume_envelope.flags | instrument->pan_envelope.flags |
                        instrument->pitch_envelope.flags) &
                       IT_ENV_CARRY;
  return carries ? voice : nullptr;
}

// A lone instrument number (no note): the note volume from the sample's default, the sample's
// properties reloaded while it keeps playing.  With nothing playing it gives a note that
// started without an instrument its sound (true: start the channel's last note now), or is
// kept for the next note.
bool lone_instrument(Engine* engine, ItState* state, ItChannel* channel) {
  const ItInfo* it = engine->song->it;
  ItVoice* voice = channel_voice(state, channel);
  const bool instrument_mode = (it->flags & IT_FLAG_INSTRUMENTS) != 0;
  const ItSample* sample = nullptr;
  if (!voice_sounds(engine, voice)) {
    if (channel->silent_note) return true;
    channel->pending_instrument = true;
  }
  if (instrument_mode) {
    const ItInstrument* instrument = instrument_of(it, channel->instrument_number);
    if (instrument == nullptr) return false;  // an invalid instrument number changes nothing
    const ItKey& key =
        instrument
            ->keyboard[it_file_note(channel->note < it_note_first ? it_note_first : channel->note)];
    sample = sample_of(it, key.sample);
    if (voice_sounds(engine, voice) && voice->instrument == instrument &&
        (it->flags & IT_FLAG_OLD_EFFECTS) && !channel->porta_row) {
      it_envelopes_start(voice, nullptr);  // Old Effects: a lone instrument number resets them
    }
  } else {
    sample = sample_of(it, channel->instrument_number);
    if (sample == nullptr || sample->released == nullptr) {
      // An invalid sample number cuts what plays.
      if (voice_sounds(engine, voice)) it_voice_cut(engine, voice);
      return false;
    }
  }
  if (sample == nullptr) return false;
  channel->volume = sample->volume * it_volume_scale;
  if (voice_sounds(engine, voice)) {
    voice->fade = it_fade_full;
    voice->fading = false;
  }
  return false;
}

}  // namespace

void it_voice_cut(Engine* engine, ItVoice* voice) {
  if (!voice->active) return;
  ItState* state = it_state(engine);
  voice->ending = true;
  voice->foreground = false;
  Voice* mixed = mixer_voice(engine, state, voice);
  it_voice_ramp(engine, mixed, false);
  mixed->volume = 0;
  mixed->volume0 = 0;
  mixed->volume1 = 0;
}

void it_voice_release(ItVoice* voice) {
  if (!voice->active || !voice->key_on) return;
  voice->key_on = false;
  // Without a volume envelope, or with one that loops, the note fades once released.
  const ItInstrument* instrument = voice->instrument;
  if (instrument != nullptr) {
    const ItEnvelope& envelope = instrument->volume_envelope;
    if (!voice->volume_envelope.enabled || (envelope.flags & IT_ENV_LOOP)) voice->fading = true;
  }
}

void it_voice_fade(ItVoice* voice) {
  if (voice->active && voice->instrument != nullptr) voice->fading = true;
}

void it_note_channel(Engine* engine, ItChannel* channel, int32_t index) {
  const Song* song = engine->song;
  const ItInfo* it = song->it;
  ItState* state = it_state(engine);
  const NoteCell& cell = channel->cell;
  const bool instrument_mode = (it->flags & IT_FLAG_INSTRUMENTS) != 0;
  uint8_t note = cell.note;
  ItVoice* voice = channel_voice(state, channel);

  if (cell.instrument != 0) channel->instrument_number = cell.instrument;
  if (note == it_note_off) {
    if (voice_sounds(engine, voice)) it_voice_release(voice);
  } else if (note == it_note_cut) {
    if (voice_sounds(engine, voice)) it_voice_cut(engine, voice);
    channel->silent_note = false;
  } else if (note == it_note_fade) {
    if (voice_sounds(engine, voice) && instrument_mode) it_voice_fade(voice);
  }
  if (!it_note_is_key(note)) {
    if (cell.instrument == 0 || !lone_instrument(engine, state, channel)) return;
    note = channel->note;  // the note that started without an instrument sounds now
  }
  const bool instrument_given = cell.instrument != 0 || channel->pending_instrument;

  // The note through the keyboard (instrument mode) or straight to the sample.
  channel->note = note;
  const ItInstrument* instrument = nullptr;
  uint8_t sample_number = 0;
  uint8_t played = note;
  if (instrument_mode) {
    instrument = instrument_of(it, channel->instrument_number);
    if (instrument == nullptr) {
      // A note without an instrument plays nothing, until an instrument number gives it one.
      if (!voice_sounds(engine, voice)) channel->silent_note = true;
      return;
    }
    const ItKey& key = instrument->keyboard[it_file_note(note)];
    sample_number = key.sample;
    played = key.note;
  } else {
    sample_number = channel->instrument_number;
  }
  const ItSample* sample = sample_of(it, sample_number);
  if (sample == nullptr || sample->released == nullptr) {
    // A key mapped to no sample, or to one without data: the whole cell is skipped, its
    // effects too.  In sample mode a note of an invalid sample cuts what plays.
    if (instrument_mode) {
      channel->ignored = true;
    } else if (voice_sounds(engine, voice)) {
      it_voice_cut(engine, voice);
    }
    return;
  }
  channel->pending_instrument = false;
  channel->silent_note = false;

  const bool porta = channel->porta_row && voice_sounds(engine, voice);
  if (porta) {
    if (instrument_given) channel->volume = sample->volume * it_volume_scale;
    // Tone portamento onto the sounding note: a new target, the note goes on.
    const ItSample* playing = voice->sample;
    const bool compatible = (it->flags & IT_FLAG_COMPATIBLE_GXX) != 0;
    if (sample != playing && !compatible) {
      // The new sample takes over at the position the old one reached.
      voice->sample = sample;
      voice->sample_number = sample_number;
      Voice* mixed = mixer_voice(engine, state, voice);
      if (mixed->sample != nullptr)
        mixed->sample = voice->key_on ? sample->sustained : sample->released;
      if (mixed->sample != nullptr && mixed->position >= mixed->sample->length)
        mixed->sample = nullptr;
      playing = sample;
    }
    channel->porta_target = it_note_frequency(played, playing->c5_speed);
    voice->note = played;
    voice->pattern_note = note;
    if (cell.instrument != 0 && compatible) it_envelopes_start(voice, nullptr);
    if (compatible) {
      voice->key_on = true;
      voice->fading = false;
    }
    return;
  }

  const ItVoice* carried = carry_source(engine, state, channel, instrument);
  ItVoice carried_copy{};
  if (carried != nullptr) {
    carried_copy = *carried;
    carried = &carried_copy;
  }
  // The sounding note leaves with the channel's values as they were before this one.
  if (instrument_mode) {
    duplicate_check(engine, state, index, instrument, note, sample_number);
    new_note_action(engine, state, channel);
  } else if (voice_sounds(engine, voice)) {
    it_voice_cut(engine, voice);
    channel->voice = it_no_voice;
  }
  if (instrument_given) channel->volume = sample->volume * it_volume_scale;
  trigger(engine, state, channel, index, instrument, sample, sample_number, played, carried);
  (void)volume_full;
}

void it_row_channel(Engine* engine, ItChannel* channel, int32_t index, const NoteCell* cell) {
  ItState* state = it_state(engine);
  ItClock* clock = &state->clock;
  if (clock->first_repetition) {
    channel->cell = *cell;
    channel->delay_tick = -1;
    channel->delay_dropped = false;
    channel->cut_tick = -1;
    channel->ignored = false;
    const NoteCell& c = channel->cell;
    const int32_t column = it_column_byte(c.volume);
    channel->porta_row = c.effect == it_fx_tone_porta || c.effect == it_fx_porta_slide ||
                         (column >= it_vc_tone_porta && column < it_vc_tone_porta + it_vc_amounts);
    // The offset's memories, read by the note that starts on this row.
    if (c.effect == it_fx_offset && c.param != 0) channel->mem_offset = c.param;
    if (c.effect == it_fx_special) {
      const uint8_t param = c.param != 0 ? c.param : channel->mem_special;
      if ((param >> 4) == it_sx_high_offset) channel->high_offset = param & 0x0F;
      if ((param >> 4) == it_sx_note_delay) {
        // Checked against the row's length once the row's effects have set it.
        channel->delay_tick = (param & 0x0F) == 0 ? 1 : param & 0x0F;
      }
    }
  }
  const bool delayed = channel->delay_tick >= 0 || channel->delay_dropped;
  if (!delayed && clock->first_repetition) it_note_channel(engine, channel, index);
  if (channel->ignored) return;
  it_effects_first(engine, channel, index, !delayed && clock->first_repetition);
}
