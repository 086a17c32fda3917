// The keys of sonovar-play: the table that names what each key does (as xmp and openmpt123
// name them where they agree), the decoder from the terminal's bytes to those actions, and
// the key thread, which reads standard input and never writes to the terminal.  The
// decoder has no state; the key thread's state is its own file's (keys.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

enum class PlayAction : uint8_t {
  none,
  pause,            // pause or play on
  quit,             // q, or Escape alone
  order_back,       // the previous order (Left, b)
  order_forward,    // the next order (Right, f)
  file_next,        // n, Up
  file_back,        // p, Down
  seek,             // value: seconds, back when negative
  subsong_back,     // <
  subsong_forward,  // >
  channel_mute,     // value: the channel from 0; mute or sound again
  channel_solo,     // value: the channel from 0; solo or all again
  solo_next,        // s: the next channel key solos instead of muting
  unmute_all,       // !
  loop,             // the song loops for ever, or ends as the options say
  view_info,        // the information view, or back to the status area
  view_pattern,     // the pattern view, or back
  view_help,        // the key list, or back
};

struct PlayKeyEvent {
  PlayAction action;
  int32_t value;  // seconds (seek) or channel (mute, solo); 0 otherwise
};

constexpr int32_t key_seek_short_seconds = 10;
constexpr int32_t key_seek_long_seconds = 60;
constexpr int key_channel_keys = 10;  // 1..9 and 0: channels 1 to 10

// How long a lone Escape waits for the rest of a key's sequence before it counts alone.
constexpr int key_escape_wait_ms = 25;

// Decodes the first key in bytes[0 .. count): its event, with the bytes it used in *used.
// A sequence cut short (an Escape and part of what follows it) with `more_may_follow`
// uses nothing and gives none: wait for the rest.  Bytes of no key (an unknown escape
// sequence whole, or any other byte) are used and give PlayAction::none.
PlayKeyEvent key_decode(const uint8_t* bytes, size_t count, bool more_may_follow, size_t* used);

// The key list of the help view and the status area's last line: one entry per line,
// ending with a null entry.
extern const char* const key_help_lines[];

// Where the key thread sends what it decodes; called on the key thread.
using KeySink = void (*)(void* user, PlayKeyEvent event);

// Starts the key thread on standard input (a terminal in non-canonical mode): each key's
// event goes to `sink`, an s then a channel key as channel_solo.  False when the thread
// cannot start.  The thread ends at end of input or at key_thread_stop.
bool key_thread_start(KeySink sink, void* user);
// Ends the key thread and waits for it; safe when none was started.  Main thread.
void key_thread_stop();
