// The key table, its decoder, and the key thread of sonovar-play (see keys.h).  Owns the
// key thread and the pipe that wakes it to end; the thread reads standard input only, so a
// terminal whose output is stopped (Ctrl-S) never holds up a key.
#include "play/keys.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

struct KeyBinding {
  const char* bytes;  // what the terminal sends
  PlayAction action;
  int32_t value;
};

constexpr uint8_t key_escape = 0x1b;
constexpr char key_escape_text[] = "\x1b";

// The arrows come as ESC [ X, or as ESC O X while the keypad transmits (ncurses turns that
// on); both are listed.  xmp's keys where the two peers differ (n and p the next and the
// previous file, l the loop, h help), openmpt123's j and k to seek, taken to 10 s; J and
// K seek a minute.
constexpr KeyBinding key_bindings[] = {
    {" ", PlayAction::pause, 0},
    {"q", PlayAction::quit, 0},
    {key_escape_text, PlayAction::quit, 0},
    {"\x1b[D", PlayAction::order_back, 0},
    {"\x1bOD", PlayAction::order_back, 0},
    {"b", PlayAction::order_back, 0},
    {"\x1b[C", PlayAction::order_forward, 0},
    {"\x1bOC", PlayAction::order_forward, 0},
    {"f", PlayAction::order_forward, 0},
    {"n", PlayAction::file_next, 0},
    {"\x1b[A", PlayAction::file_next, 0},
    {"\x1bOA", PlayAction::file_next, 0},
    {"p", PlayAction::file_back, 0},
    {"\x1b[B", PlayAction::file_back, 0},
    {"\x1bOB", PlayAction::file_back, 0},
    {"j", PlayAction::seek, -key_seek_short_seconds},
    {"k", PlayAction::seek, key_seek_short_seconds},
    {"J", PlayAction::seek, -key_seek_long_seconds},
    {"K", PlayAction::seek, key_seek_long_seconds},
    {"<", PlayAction::subsong_back, 0},
    {">", PlayAction::subsong_forward, 0},
    {"1", PlayAction::channel_mute, 0},
    {"2", PlayAction::channel_mute, 1},
    {"3", PlayAction::channel_mute, 2},
    {"4", PlayAction::channel_mute, 3},
    {"5", PlayAction::channel_mute, 4},
    {"6", PlayAction::channel_mute, 5},
    {"7", PlayAction::channel_mute, 6},
    {"8", PlayAction::channel_mute, 7},
    {"9", PlayAction::channel_mute, 8},
    {"0", PlayAction::channel_mute, 9},
    {"s", PlayAction::solo_next, 0},
    {"!", PlayAction::unmute_all, 0},
    {"l", PlayAction::loop, 0},
    {"i", PlayAction::view_info, 0},
    {"m", PlayAction::view_info, 0},
    {"v", PlayAction::view_pattern, 0},
    {"h", PlayAction::view_help, 0},
    {"?", PlayAction::view_help, 0},
};

// The end of an escape sequence: after ESC [ or ESC O, any parameter bytes (0x20-0x3f)
// and one final byte (0x40-0x7e); after ESC and another byte, that byte.  0 while cut short.
size_t key_sequence_length(const uint8_t* bytes, size_t count) {
  constexpr uint8_t final_low = 0x40;
  constexpr uint8_t final_high = 0x7e;
  if (count < 2) return 0;
  if (bytes[1] != '[' && bytes[1] != 'O') return 2;
  for (size_t at = 2; at < count; ++at) {
    if (bytes[at] >= final_low && bytes[at] <= final_high) return at + 1;
  }
  return 0;
}

int key_wake_pipe[2] = {-1, -1};  // written by key_thread_stop, read by the thread
std::thread key_reader;

void key_thread_run(KeySink sink, void* user) {
  constexpr size_t key_buffer_bytes = 64;
  uint8_t buffer[key_buffer_bytes];
  size_t filled = 0;
  bool solo = false;
  for (;;) {
    // A lone Escape waits a moment for the rest of its sequence.
    const bool partial = filled > 0;
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {key_wake_pipe[0], POLLIN, 0}};
    const int ready = poll(watched, 2, partial ? key_escape_wait_ms : -1);
    if (ready < 0 && errno != EINTR) return;
    if ((watched[1].revents & POLLIN) != 0) return;
    bool more_may_follow = false;
    if (ready > 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = read(STDIN_FILENO, buffer + filled, sizeof buffer - filled);
      if (got <= 0) {
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return;  // the terminal is gone
      }
      filled += static_cast<size_t>(got);
      more_may_follow = true;
    } else if (ready < 0) {
      continue;
    }
    size_t at = 0;
    while (at < filled) {
      size_t used = 0;
      const PlayKeyEvent event = key_decode(buffer + at, filled - at, more_may_follow, &used);
      if (used == 0) break;
      at += used;
      if (event.action == PlayAction::solo_next) {
        solo = true;
        continue;
      }
      if (event.action == PlayAction::none) continue;
      PlayKeyEvent sent = event;
      if (solo && event.action == PlayAction::channel_mute) sent.action = PlayAction::channel_solo;
      solo = false;
      sink(user, sent);
    }
    std::memmove(buffer, buffer + at, filled - at);
    filled -= at;
    if (filled == sizeof buffer) filled = 0;  // no key is this long: drop it
  }
}

}  // namespace

const char* const key_help_lines[] = {
    "space      pause and play on",
    "q, Esc     quit",
    "left, b    previous order         right, f   next order",
    "j / k      back / forward 10 s    J / K      back / forward 60 s",
    "p, down    previous file          n, up      next file",
    "< / >      previous / next subsong",
    "1-9, 0     mute or sound channel 1-10 again",
    "s then 1-0 solo that channel (again: all sound)   !  all channels sound",
    "l          loop the song for ever, or end it as the options say",
    "i, m       the information view   v          the pattern view",
    "h, ?       this help              (the same key again: back)",
    nullptr,
};

PlayKeyEvent key_decode(const uint8_t* bytes, size_t count, bool more_may_follow, size_t* used) {
  *used = 0;
  if (count == 0) return {PlayAction::none, 0};
  size_t length = 1;
  if (bytes[0] == key_escape) {
    length = key_sequence_length(bytes, count);
    if (length == 0) {
      // Cut short: wait for the rest, unless nothing more is coming (a lone Escape, or an
      // escape and a bracket alone).
      if (more_may_follow) return {PlayAction::none, 0};
      length = count == 1 ? 1 : count;
    }
  }
  *used = length;
  for (const KeyBinding& binding : key_bindings) {
    if (std::strlen(binding.bytes) == length && std::memcmp(binding.bytes, bytes, length) == 0) {
      return {binding.action, binding.value};
    }
  }
  return {PlayAction::none, 0};
}

bool key_thread_start(KeySink sink, void* user) {
  if (pipe2(key_wake_pipe, O_CLOEXEC) != 0) return false;
  try {
    key_reader = std::thread(key_thread_run, sink, user);
  } catch (...) {
    close(key_wake_pipe[0]);
    close(key_wake_pipe[1]);
    key_wake_pipe[0] = key_wake_pipe[1] = -1;
    return false;
  }
  return true;
}

void key_thread_stop() {
  if (!key_reader.joinable()) return;
  const char wake = 1;
  (void)!write(key_wake_pipe[1], &wake, 1);
  key_reader.join();
  close(key_wake_pipe[0]);
  close(key_wake_pipe[1]);
  key_wake_pipe[0] = key_wake_pipe[1] = -1;
}
