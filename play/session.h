// One run of sonovar-play shared by its three threads: the options and the playlist (set
// by the main thread before the others start, read-only after), the output (the sound
// thread's once it runs), and the hand-overs between them: the keys' commands to the sound
// thread, the sound thread's report lines, its picture of what plays and the handle the
// screen reads the song through, to the main thread.  Each hand-over names its two threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/input.h"
#include "play/keys.h"
#include "play/output.h"
#include "play/queue.h"
#include "sonovar/sonovar.h"

struct Options {
  const char* output = nullptr;  // null: the first paced output that opens
  const char* rules = nullptr;   // null: each module's own default
  sv_start_options start{};      // what the engine is started with: rate, subsong
  int64_t loop = 0;              // extra passes after the first; cli_loop_forever
  int64_t limit_frames = -1;     // --seconds as whole blocks; -1 no limit
  bool quiet = false;
  bool shuffle = false;  // the list in a new random order on every pass
  bool repeat = false;   // the list starts again after its last file
  // --start as a frame at the start's rate, and the controls (channels from 0: bit c,
  // channel c), set on every file as it starts.
  uint64_t start_frame = 0;
  uint64_t muted = 0;
  uint64_t solo = 0;
  double tempo_factor = 1.0;
  double pitch_factor = 1.0;
  std::vector<std::string> files;     // the modules to play: files named, folders' modules
  std::vector<std::string> shown;     // their names as messages show them
  std::vector<InputIdentity> inputs;  // the files that exist, which no output may replace
};

// The output chosen and whether it is open.
struct Output {
  const PlayOutput* kind = nullptr;
  const char* target = nullptr;
  bool open = false;
  std::string label;  // "pulse", "wav:song.wav", ...
};

// What plays, as the sound thread last saw it: after every write, and while paused.
struct PlaySnapshot {
  uint32_t serial;       // counts the files started; 0 before the first
  int32_t file_index;    // into Options::files
  sv_position position;  // of the last frame handed out
  int64_t total_frames;  // what the file will play; -1 not known (it does not end)
  bool paused;
  bool looping;      // the l key: the song plays on past its ends
  uint64_t muted;    // channels, bit c for channel c (from 0)
  uint64_t soloed;   // likewise: while any is, only those sound
  int32_t subsong;   // from 0
  int32_t subsongs;  // how many the song has; 0 not yet counted (the < and > keys do)
  int32_t channels;
  float levels[SV_MAX_CHANNELS];  // 0..1 per channel
};

// The song the screen reads its views from: a handle of its own on the song playing
// (sv_share), with what the sound thread knows of it.  Made by the sound thread when a file
// starts, handed over whole, freed by whichever thread holds it last.
struct PlayView {
  sv_module* module = nullptr;  // the screen's own handle; the song's queries only
  uint32_t serial = 0;          // the snapshot's serial of the file
  int32_t file_index = 0;
  std::string rules;          // the rules it plays by
  int64_t length_frames = 0;  // sv_length of the playing handle
};

enum class ReportKind : uint8_t { error, played, note };

// A line from the sound thread: an error, (without a status area) the line that says a
// file has played, or a note the status area shows until the next line (where a seek
// landed), printed nowhere else.  Fixed size: the ring copies it as it is.
constexpr int report_line_bytes = 512;
struct PlayReport {
  ReportKind kind;
  char line[report_line_bytes];
};

constexpr size_t session_command_slots = 64;
constexpr size_t session_view_action_slots = 16;
constexpr size_t session_report_slots = 64;

struct PlaySession {
  Options options;
  Output output;
  bool screen = false;  // a status area is drawn (main thread), and the keys are read

  PlayRing<PlayKeyEvent, session_command_slots> commands;          // key thread -> sound
  PlayRing<PlayKeyEvent, session_view_action_slots> view_actions;  // key thread -> main
  PlayRing<PlayReport, session_report_slots> reports;              // sound -> main
  PlayLatest<PlaySnapshot> latest;                                 // sound -> main
  std::atomic<PlayView*> view{nullptr};                            // sound -> main
  std::atomic<uint32_t> reports_lost{0};  // lines the full ring could not take (sound)
  std::atomic<bool> done{false};          // the sound thread has ended (sound -> main)
  std::atomic<int> signal_number{0};      // a terminating signal (handler -> all)

  std::atomic<bool> quit{false};  // q was pressed (key -> main and sound)

  // The sound thread's result, read by the main thread after joining it.
  bool all_played = true;
};

// Sound thread: plays the list to its end, a q or a signal, then sets `done`.
void sound_thread_run(PlaySession* session);

// The key thread: a key's command for the sound thread, which reads it between two writes
// (one block of 2048 frames, 46 ms, apart at most once the output's queue is full).
void session_command(PlaySession* session, PlayKeyEvent event);

// The sound thread's report of one line (an error, shown on the screen and printed at
// the end; or a file's closing line).
void session_report(PlaySession* session, ReportKind kind, const std::string& line);

// Opens the named output, or the first paced one that opens; false with the reason
// reported.  The main thread before the sound thread starts, then the sound thread.
bool session_open_output(PlaySession* session);
void session_close_output(PlaySession* session);
