// The player: sets up the sound device, loads "velmarch.xm" from the current directory,
// starts playback and keeps one status line up to date until the song reaches order 24.
// Owns the process's one engine (static storage), which the output thread drives once
// playback starts; the main thread reads nothing of it after that but the position snapshot.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/input.h"
#include "engine/engine.h"
#include "engine/rules.h"
#include "music/song.h"
#include "sound/device.h"
#include "sound/playback.h"

namespace {

constexpr int32_t output_rate = 44100;  // Hz
constexpr const char* module_name = "velmarch.xm";
constexpr size_t module_bytes = 42069;  // the module is read as this many bytes
constexpr int end_order = 24;           // order index at which playing ends
constexpr double ms_per_second = 1000.0;

constexpr int exit_done = 0;
constexpr int exit_no_device = 1;
// A missing or unreadable module, a module the loader refuses, or playback that cannot
// start: a status of its own, distinct from the device failure's 1.
constexpr int exit_no_song = 2;

// The player's one engine.  Its rate values are set by sound_open; the mix buffer and the
// rules' room are taken just before playback starts.
Engine player_engine;

// Ctrl-C: end the status line so that the shell's prompt starts on a fresh line, then die
// of the signal as usual (the shell sees the interrupt).  Only async-signal-safe calls.
extern "C" void player_on_interrupt(int signal_number) {
  const char newline = '\n';
  ssize_t ignored = write(STDOUT_FILENO, &newline, 1);
  (void)ignored;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
}

void player_catch_interrupt() {
  struct sigaction action {};
  action.sa_handler = player_on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

// Reads up to module_bytes of the module; the count actually read, or -1 with the reason
// when the file cannot be opened or read.  The file is opened without blocking, and
// anything but a regular file (a FIFO, which would wait for a writer for ever, a device, a
// folder) is refused as an unreadable file is; a regular file is read as ever, in binary
// mode with one read of the whole buffer.
long player_read_module(std::vector<uint8_t>* image, char* reason, size_t reason_bytes) {
  const int fd = input_open(module_name, nullptr, nullptr, reason, reason_bytes);
  if (fd < 0) {
    // The system's own words where it has them, as a failed open or read always said.
    if (errno != 0) std::snprintf(reason, reason_bytes, "%s", std::strerror(errno));
    return -1;
  }
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    std::snprintf(reason, reason_bytes, "%s", std::strerror(errno));
    close(fd);
    return -1;
  }
  const size_t got = std::fread(image->data(), 1, image->size(), file);
  const bool failed = std::ferror(file) != 0;
  const int read_errno = errno;
  std::fclose(file);
  if (failed) {
    std::snprintf(reason, reason_bytes, "%s", std::strerror(read_errno));
    return -1;
  }
  return static_cast<long>(got);
}

}  // namespace

int main() {
  Engine* engine = &player_engine;
  if (!sound_open(engine, output_rate)) {
    std::puts(" ! unable to initialize sonovar.");
    return exit_no_device;
  }

  std::vector<uint8_t> image(module_bytes);
  char reason[song_reason_bytes];  // one line saying why the module cannot be read or loaded
  const long got = player_read_module(&image, reason, sizeof reason);
  if (got < 0) {
    std::fprintf(stderr, "sonovar: cannot read %s: %s\n", module_name, reason);
    return exit_no_song;
  }
  // A file shorter than the fixed size hands the loader only the bytes that exist.
  Song* song = song_load(image.data(), static_cast<size_t>(got), reason, sizeof reason);
  if (song == nullptr) {
    std::fprintf(stderr, "sonovar: %s: %s\n", module_name, reason);
    return exit_no_song;
  }
  // The loader reads up to 64 channels for other rule sets; the player's own play 32, and a
  // module with more is refused as the player always refused it.
  if (song->num_channels > replay_rules_compact.channel_limit) {
    std::fprintf(stderr, "sonovar: %s: module header: %d channels; this player plays 1 to %d\n",
                 module_name, song->num_channels, replay_rules_compact.channel_limit);
    song_free(song);
    return exit_no_song;
  }
  // Ctrl-C is for this thread alone: the output thread starts with the interrupt blocked,
  // so the handler's newline is never followed by a status line printed here meanwhile.
  sigset_t interrupt;
  sigset_t previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
  const int playing = engine_init(engine) && song_play(engine, song);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!playing) {
    std::fputs("sonovar: cannot start playback (no memory for mixing or no output thread)\n",
               stderr);
    return exit_no_song;
  }
  player_catch_interrupt();

  // The status loop runs without pause: the console's speed is its only limit.
  for (;;) {
    const uint32_t time_ms = song_get_time(engine);
    const int row = song_get_row(engine);
    const int order = song_get_order(engine);
    std::printf("\r playing... pos: %d:%d  %.2f sec   ", order, row,
                static_cast<double>(time_ms) / ms_per_second);
    std::fflush(stdout);
    if (song_get_order(engine) == end_order) break;
    // A song that returns to its restart position before order 24 would never get there
    // (or its order 24 went by between two snapshots): it has played once, so end.
    if (song_get_ends(engine) != 0) break;
  }
  std::puts("\n...done.");
  return exit_done;
}
