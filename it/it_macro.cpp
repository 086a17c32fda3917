// The it rules' MIDI macros (Zxx): a macro's text (hex digit pairs and lowercase variables)
// into bytes, and the messages a player without MIDI acts on: the resonant filter's cutoff
// and resonance (F0 F0 00 xx, F0 F0 01 xx) and the resets (FA, FC, FF).  Other messages are
// MIDI and sound nothing here.  Writes the channel and its voice; the rendering thread.
#include <cstdint>

#include "engine/engine.h"
#include "it/it_state.h"
#include "music/it_info.h"
#include "music/song.h"

namespace {

constexpr int message_bytes_max = 64;      // bytes one macro can give
constexpr uint8_t internal_prefix = 0xF0;  // F0 F0 nn xx: a message for the player itself
constexpr uint8_t internal_cutoff = 0x00;
constexpr uint8_t internal_resonance = 0x01;
constexpr uint8_t reset_start = 0xFA;  // MIDI start, continue, stop and reset: the filter
constexpr uint8_t reset_stop = 0xFC;   // is set back to open without recomputing
constexpr uint8_t reset_system = 0xFF;
constexpr uint8_t filter_value_max = 127;
constexpr uint8_t parametered_first = 0x80;  // Z80..ZFF run the fixed macros

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The macro's bytes: digit pairs, and the variables this player knows (z the parameter, the
// others read as 0 but keep their place).
int macro_bytes(const char* text, uint8_t param, const ItChannel* channel, uint8_t* out) {
  int count = 0;
  int high = -1;
  for (const char* p = text; *p != '\0' && count < message_bytes_max; ++p) {
    const int digit = hex_value(*p);
    if (digit >= 0) {
      if (high < 0) {
        high = digit;
      } else {
        out[count++] = static_cast<uint8_t>(high << 4 | digit);
        high = -1;
      }
      continue;
    }
    if (*p == ' ' || *p == '\t') continue;
    if (high >= 0) {  // a lone digit ends as one byte
      out[count++] = static_cast<uint8_t>(high);
      high = -1;
    }
    switch (*p) {
      case 'z':
        out[count++] = param;
        break;
      case 'n':
        out[count++] = static_cast<uint8_t>(channel->note - 1);
        break;
      case 'u':
      case 'v':
      case 'x':
      case 'y':
      case 'a':
      case 'b':
      case 'c':
      case 'h':
      case 'm':
      case 'o':
      case 'p':
        out[count++] = 0;
        break;
      default:
        break;
    }
  }
  if (high >= 0 && count < message_bytes_max) out[count++] = static_cast<uint8_t>(high);
  return count;
}

void set_filter(Engine* engine, ItChannel* channel, bool cutoff, uint8_t value) {
  if (value > filter_value_max) value = filter_value_max;
  if (cutoff) {
    channel->cutoff = value;
  } else {
    channel->resonance = value;
  }
  ItVoice* voice = it_channel_voice(it_state(engine), channel);
  if (voice == nullptr || !voice->active) return;
  voice->cutoff = channel->cutoff;
  voice->resonance = channel->resonance;
}

}  // namespace

void it_macro_run(Engine* engine, ItChannel* channel, uint8_t param) {
  const ItMacros& macros = engine->song->it->macros;
  const char* text = param < parametered_first ? macros.parametered[channel->macro & 0x0F]
                                               : macros.fixed[param - parametered_first];
  uint8_t bytes[message_bytes_max];
  const int count = macro_bytes(text, param, channel, bytes);
  for (int i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    if (b == internal_prefix && i + 3 < count && bytes[i + 1] == internal_prefix) {
      const uint8_t kind = bytes[i + 2];
      const uint8_t value = bytes[i + 3];
      if (kind == internal_cutoff) set_filter(engine, channel, true, value);
      if (kind == internal_resonance) set_filter(engine, channel, false, value);
      i += 3;
    } else if (b == reset_start || b == reset_stop || b == reset_system) {
      channel->cutoff = filter_value_max;
      channel->resonance = 0;
    }
  }
}
