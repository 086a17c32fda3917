// AdLib instruments under the st3 rules: the OPL chip's registers for each AdLib melody
// channel (instrument, frequency number and block, key-on, total level, output sides) and
// the chip's output resampled into the mix (st3_adlib.h gives the arithmetic).  The chip
// lives in the rules' state; the engine's rendering thread alone touches it.
#include "st3/st3_adlib.h"

#include <cstdint>

#include "engine/control.h"
#include "engine/engine.h"
#include "music/s3m_info.h"
#include "st3/st3_state.h"

namespace {

// The chip's registers.
constexpr uint16_t reg_waveform_enable = 0x01;
constexpr uint8_t waveform_enable = 0x20;
constexpr uint16_t reg_opl3_mode = 0x105;  // bit 0: OPL3 mode, where the output sides work
constexpr uint8_t opl3_mode = 0x01;
constexpr uint16_t reg_character = 0x20;   // AM, vibrato, sustain, KSR, multiplier
constexpr uint16_t reg_level = 0x40;       // key scale level, total level
constexpr uint16_t reg_attack = 0x60;      // attack, decay
constexpr uint16_t reg_sustain = 0x80;     // sustain level, release
constexpr uint16_t reg_wave = 0xE0;        // waveform
constexpr uint16_t reg_fnum_low = 0xA0;
constexpr uint16_t reg_key_block = 0xB0;   // key-on, block, fnum high bits
constexpr uint16_t reg_connection = 0xC0;  // output sides, feedback, connection
constexpr uint8_t key_on_bit = 0x20;
constexpr uint8_t side_bits = 0x30;        // bit 4 left, bit 5 right
constexpr uint8_t side_left = 0x10;
constexpr uint8_t side_right = 0x20;
constexpr uint8_t side_none = 0x00;  // neither side: a channel the listener silenced
constexpr uint8_t pan_bits_unwritten = 0xFF;  // the connection register awaits its write
constexpr uint8_t additive_bit = 0x01;
constexpr uint8_t level_mask = 0x3F;
constexpr uint8_t scale_mask = 0xC0;
constexpr int32_t level_silent = 63;
constexpr int32_t volume_full = 64;
constexpr int32_t fnum_max = 1023;
constexpr int32_t block_max = 7;
constexpr int fnum_shift = 20;  // Hz = fnum x 49716 / 2^(20 - block)
// An AdLib note's period names the rate a sample would play at; the tone the chip plays is
// that rate over 32 (C-4 at C2SPD 8363 is 261 Hz, middle C).
constexpr int64_t tone_divisor = 32;
// The instrument's twelve bytes in the file's order: modulator then carrier of each pair.
constexpr int adlib_character = 0;
constexpr int adlib_level = 2;
constexpr int adlib_attack = 4;
constexpr int adlib_sustain = 6;
constexpr int adlib_wave = 8;
constexpr int adlib_connection = 10;
// Each melody channel's modulator operator; its carrier is 3 further.
constexpr uint8_t modulator_of[st3_adlib_melody_channels] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
constexpr uint8_t carrier_offset = 3;
// Pans 0..255 below this play on the left side alone, above 255 minus it on the right.
constexpr int32_t side_threshold = 85;
constexpr int32_t pan_max = 255;
// The chip's values into the mix: 1.1 dB above its own full scale, where libopenmpt's
// AdLib notes stand beside its samples (measured on the shared AdLib modules).
constexpr float chip_gain = 1.135f;

int melody_index(const St3Channel* channel) {
  const int kind = channel->setting & s3m_channel_kind_mask;
  if (kind < s3m_channel_adlib_first || kind > s3m_channel_adlib_melody_last) return -1;
  return kind - s3m_channel_adlib_first;
}

void write_instrument(OplChip* chip, int index, const S3mInstrument* record) {
  const uint16_t modulator = modulator_of[index];
  const uint16_t carrier = modulator + carrier_offset;
  const uint8_t* bytes = record->adlib;
  opl_write(chip, reg_character + modulator, bytes[adlib_character]);
  opl_write(chip, reg_character + carrier, bytes[adlib_character + 1]);
  opl_write(chip, reg_level + modulator, bytes[adlib_level]);
  opl_write(chip, reg_level + carrier, bytes[adlib_level + 1]);
  opl_write(chip, reg_attack + modulator, bytes[adlib_attack]);
  opl_write(chip, reg_attack + carrier, bytes[adlib_attack + 1]);
  opl_write(chip, reg_sustain + modulator, bytes[adlib_sustain]);
  opl_write(chip, reg_sustain + carrier, bytes[adlib_sustain + 1]);
  opl_write(chip, reg_wave + modulator, bytes[adlib_wave]);
  opl_write(chip, reg_wave + carrier, bytes[adlib_wave + 1]);
}

// A total level scaled by the volume: 63 - (63 - level) x volume / 64.
uint8_t scaled_level(uint8_t byte, int32_t volume) {
  const int32_t level = byte & level_mask;
  const int32_t scaled = level_silent - (level_silent - level) * volume / volume_full;
  return static_cast<uint8_t>((byte & scale_mask) | scaled);
}

}  // namespace

void st3_adlib_start(Engine* engine) {
  St3State* state = st3_state(engine);
  St3Adlib* adlib = &state->adlib;
  const S3mInfo* info = st3_info(engine);
  adlib->in_use = false;
  adlib->accumulator = 0;
  adlib->before[0] = adlib->before[1] = 0;
  adlib->after[0] = adlib->after[1] = 0;
  if (!opl_available()) return;
  const int32_t count = engine->song->num_channels;
  for (int32_t c = 0; c < count && c < s3m_channels; ++c) {
    if (s3m_channel_is_adlib(info->channel_settings[c])) adlib->in_use = true;
  }
  if (!adlib->in_use) return;
  opl_reset(&adlib->chip);
  opl_write(&adlib->chip, reg_opl3_mode, opl3_mode);
  opl_write(&adlib->chip, reg_waveform_enable, waveform_enable);
  opl_generate(&adlib->chip, adlib->before);
  opl_generate(&adlib->chip, adlib->after);
}

void st3_adlib_update(Engine* engine, St3Channel* channel) {
  St3Adlib* adlib = &st3_state(engine)->adlib;
  const int index = melody_index(channel);
  if (!adlib->in_use || index < 0) return;
  const S3mInfo* info = st3_info(engine);
  OplChip* chip = &adlib->chip;
  St3AdlibVoice* note = &channel->opl;
  const uint8_t flags = channel->flags;
  const uint8_t number = channel->instrument;
  const bool adlib_instrument = number != 0 && number <= info->num_instruments &&
                                s3m_instrument_is_adlib(info->instruments[number - 1].kind);
  if ((flags & ST3_STOP) || ((flags & ST3_TRIGGER) && !adlib_instrument)) {
    if (note->keyed) {
      opl_write(chip, reg_key_block + index, static_cast<uint8_t>(note->block << 2 | note->fnum >> 8));
      note->keyed = false;
    }
    return;
  }
  if (!adlib_instrument) return;
  const S3mInstrument* record = &info->instruments[number - 1];
  if ((flags & ST3_TRIGGER) || note->instrument != number) {
    write_instrument(chip, index, record);
    note->instrument = number;
    note->level = 0xFF;
    note->pan_bits = pan_bits_unwritten;
  }
  // The frequency number and block of the period's tone: the lowest block that holds it.
  int32_t period = channel->out_period < st3_period_min ? st3_period_min : channel->out_period;
  // The listener's pitch factor, as the mixer applies it to the voices: the period over it.
  const uint32_t pitch = engine->control.pitch_factor != 0 ? engine->control.pitch_factor
                                                           : control_unity;
  if (pitch != control_unity) {
    const int64_t scaled = (int64_t{period} * control_unity + pitch / 2) / pitch;
    period = static_cast<int32_t>(scaled < 1 ? 1 : scaled);
  }
  int32_t block = 0;
  int64_t fnum = 0;
  for (; block <= block_max; ++block) {
    const int64_t divisor = int64_t{period} * opl_native_rate * tone_divisor;
    fnum = ((st3_period_clock << (fnum_shift - block)) + divisor / 2) / divisor;
    if (fnum <= fnum_max) break;
  }
  if (block > block_max) {
    block = block_max;
    fnum = fnum_max;
  }
  // The volume as the carrier's level (and the modulator's, where both sound).
  const int32_t global = engine->clock.global_volume < volume_full ? engine->clock.global_volume
                                                                   : volume_full;
  // The listener's mute, solo and channel volume reach the chip's level too (the mixer's
  // channel gain does so for sampled voices).
  const uint32_t gain = engine->control.gains[channel->column];
  const int32_t volume =
      channel->muted ? 0
                     : static_cast<int32_t>(int64_t{channel->out_volume} * global / volume_full *
                                            gain / control_unity);
  const uint16_t modulator = modulator_of[index];
  const uint8_t level = scaled_level(record->adlib[adlib_level + 1], volume);
  if (level != note->level) {
    opl_write(chip, reg_level + modulator + carrier_offset, level);
    if (record->adlib[adlib_connection] & additive_bit) {
      opl_write(chip, reg_level + modulator, scaled_level(record->adlib[adlib_level], volume));
    }
    note->level = level;
  }
  const int32_t pan = channel->pan;
  // A channel the listener muted (gain 0) leaves both outputs, as the lowest level does not
  // silence the chip; its envelopes run on, so that it comes back as it would have sounded.
  const uint8_t sides = gain == 0                        ? side_none
                        : pan < side_threshold           ? side_left
                        : pan > pan_max - side_threshold ? side_right
                                                         : side_bits;
  if (sides != note->pan_bits) {
    opl_write(chip, reg_connection + index,
              static_cast<uint8_t>((record->adlib[adlib_connection] & ~side_bits) | sides));
    note->pan_bits = sides;
  }
  const uint8_t high = static_cast<uint8_t>(block << 2 | static_cast<int32_t>(fnum) >> 8);
  if (flags & ST3_TRIGGER) {
    // A new note starts the envelopes over: the key goes up and down again.
    opl_write(chip, reg_key_block + index, high);
    note->keyed = false;
  }
  if (!channel->sounding) return;
  if ((flags & ST3_TRIGGER) || fnum != note->fnum || block != note->block || !note->keyed) {
    opl_write(chip, reg_fnum_low + index, static_cast<uint8_t>(fnum & 0xFF));
    opl_write(chip, reg_key_block + index, static_cast<uint8_t>(high | key_on_bit));
    note->fnum = static_cast<uint16_t>(fnum);
    note->block = static_cast<uint8_t>(block);
    note->keyed = true;
  }
}

void st3_adlib_mix(Engine* engine, float* start, int32_t frames) {
  St3Adlib* adlib = &st3_state(engine)->adlib;
  if (!adlib->in_use) return;
  const int64_t rate = engine->mix_rate;
  float* out = start;
  for (int32_t i = 0; i < frames; ++i) {
    const int64_t a = adlib->accumulator;
    if (out != nullptr) {
      for (int side = 0; side < 2; ++side) {
        const int64_t before = adlib->before[side];
        const int64_t value = before + (adlib->after[side] - before) * a / rate;
        out[side] += static_cast<float>(value) * chip_gain;
      }
      out += 2;
    }
    int64_t next = a + opl_native_rate;
    while (next >= rate) {
      next -= rate;
      adlib->before[0] = adlib->after[0];
      adlib->before[1] = adlib->after[1];
      opl_generate(&adlib->chip, adlib->after);
    }
    adlib->accumulator = next;
  }
}
