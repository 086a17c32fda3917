// The IT copy for the peers: version fields, reserved bytes, the extended filter range flag
// and other trackers' extension tags, patched in a copy of the image.  No state; any thread.
#include "tools/peer_compare/it_copy.h"

#include <cstring>

#include "music/format.h"
#include "music/it_info.h"
#include "music/song.h"

namespace {

constexpr size_t header_bytes = 0xC0;
constexpr size_t created_with_at = 0x28;
constexpr size_t compatible_at = 0x2A;
constexpr size_t flags_at = 0x2C;
constexpr size_t reserved_at = 0x3C;
constexpr size_t reserved_bytes = 4;
constexpr size_t tag_bytes = 4;
constexpr uint16_t impulse_214 = 0x0214;
constexpr uint16_t new_instruments = 0x0200;

void put_u16(std::vector<uint8_t>* image, size_t at, uint16_t value) {
  (*image)[at] = static_cast<uint8_t>(value & 0xFF);
  (*image)[at + 1] = static_cast<uint8_t>(value >> 8);
}

uint16_t u16_at(const std::vector<uint8_t>& image, size_t at) {
  return static_cast<uint16_t>(image[at] | image[at + 1] << 8);
}

}  // namespace

bool peer_is_it(const std::vector<uint8_t>& image) {
  return it_probe(image.data(), image.size());
}

PeerItCopy peer_it_copy(const std::vector<uint8_t>& image) {
  PeerItCopy copy;
  copy.image = image;
  if (!peer_is_it(image) || image.size() < header_bytes) return copy;
  put_u16(&copy.image, created_with_at, impulse_214);
  if (u16_at(image, compatible_at) >= new_instruments)
    put_u16(&copy.image, compatible_at, impulse_214);
  std::memset(copy.image.data() + reserved_at, 0, reserved_bytes);
  put_u16(&copy.image, flags_at,
          static_cast<uint16_t>(u16_at(image, flags_at) & ~IT_FLAG_EXTENDED_FILTER));
  // The extension tags our loader found outside every structure it read.
  char reason[song_reason_bytes];
  Song* song = module_load(image.data(), image.size(), SongLoad::tolerant, reason, sizeof reason);
  if (song == nullptr || song->it == nullptr) {
    song_free(song);
    return copy;
  }
  const ItInfo* it = song->it;
  for (int32_t i = 0; i < it->extension_mark_count; ++i) {
    const size_t at = it->extension_marks[i];
    if (at + tag_bytes <= copy.image.size()) std::memset(copy.image.data() + at, 0, tag_bytes);
  }
  for (int32_t i = 0; i < it->num_samples; ++i) {
    if (it->samples[i].stereo) {
      copy.reread.push_back("two-channel samples as another tracker saves them");
      break;
    }
  }
  song_free(song);
  return copy;
}
