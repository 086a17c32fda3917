// The XM record's helpers: the record a song plays by, and the list of things met that
// nothing plays.  A constant default record; the loading thread writes, any thread reads.
#include "music/xm_info.h"

#include <cstring>

#include "music/song.h"

namespace {

// A song built without a record (a test's, by hand) is FastTracker 2's.
constexpr XmInfo ft2_info = [] {
  XmInfo info{};
  info.writer = XmWriter::fasttracker2;
  info.stored.mix_levels = XmMixLevels::unset;
  return info;
}();

}  // namespace

const XmInfo* song_xm_info(const Song* song) {
  if (song == nullptr) return &ft2_info;
  const Song* stated = song_reading(song, SONG_READING_STATED);
  if (stated != nullptr && stated->xm != nullptr) return stated->xm;
  return song->xm != nullptr ? song->xm : &ft2_info;
}

void xm_info_unfollowed(XmInfo* info, const char code[4], const char* what) {
  for (uint8_t i = 0; i < info->unfollowed_count; ++i) {
    if (std::memcmp(info->unfollowed[i].code, code, 4) == 0) return;
  }
  if (info->unfollowed_count >= xm_unfollowed_max) {
    info->unfollowed_more = true;
    return;
  }
  XmUnfollowed* entry = &info->unfollowed[info->unfollowed_count++];
  std::memcpy(entry->code, code, 4);
  entry->code[4] = '\0';
  entry->what = what;
}
