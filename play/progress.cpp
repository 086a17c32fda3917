// The progress line of sonovar-play without a terminal, and the time format both views
// use.  Owns whether a line is open on standard error; main thread only.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "play/status.h"

namespace {

bool progress_line_open = false;
constexpr int64_t tenths_per_minute = 600;
constexpr int64_t tenths_per_second = 10;

}  // namespace

void status_format_time(char* out, int out_bytes, int64_t frames, int32_t rate) {
  if (frames < 0) {
    std::snprintf(out, static_cast<size_t>(out_bytes), "?");
    return;
  }
  const int64_t tenths = frames * tenths_per_second / rate;
  std::snprintf(out, static_cast<size_t>(out_bytes), "%" PRId64 ":%02" PRId64 ".%" PRId64,
                tenths / tenths_per_minute, tenths % tenths_per_minute / tenths_per_second,
                tenths % tenths_per_second);
}

void progress_update(const PlayStatus* status) {
  if (!isatty(STDERR_FILENO)) return;
  char now[32];
  char total[32];
  status_format_time(now, sizeof now, static_cast<int64_t>(status->position.frames), status->rate);
  status_format_time(total, sizeof total, status->total_frames, status->rate);
  std::fprintf(stderr, "\r%s  order %d/%d row %d  %s / %s   ", status->file, status->position.order,
               status->orders, status->position.row, now, total);
  std::fflush(stderr);
  progress_line_open = true;
}

bool progress_end() {
  if (!progress_line_open) return false;
  std::fputc('\n', stderr);
  progress_line_open = false;
  return true;
}
