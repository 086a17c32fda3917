// The terminal status area of sonovar-play through ncurses: file, title, rules, position,
// time, speed and tempo, then a level meter per channel or the view a key chose (the
// information view, the key list), the messages wrapped to the width, the keys.  Owns
// whether the screen is open; the main thread alone draws, and gives the terminal back on
// Ctrl-Z and takes it again after fg.  Keys are read by the key
// thread straight from standard input: ncurses reads nothing.
#include <curses.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>

#include "play/keys.h"
#include "play/status.h"

namespace {

bool screen_active = false;
std::atomic<bool> screen_output_ours{false};  // the screen is open: Ctrl-Q's work is ours
constexpr int header_lines = 7;               // lines above the meters or the view
constexpr int key_lines = 1;                  // the key line at the bottom
constexpr int meter_label = 4;                // "01 |"
constexpr int meter_gap = 2;                  // between meter columns
// The meters read in decibels, as the ear does: a full bar is full scale, an empty one
// meter_floor_db below it or quieter.
constexpr float meter_floor_db = 48.0f;
constexpr float db_per_decade = 20.0f;
constexpr char key_hint[] =
    "space pause  j/k seek  left/right order  n/p file  1-0 mute  v patterns  i info  h keys  q quit";

void screen_meters(const PlayStatus* status, int top, int bottom) {
  const int rows_free = bottom - top;
  if (rows_free < 1 || status->channels < 1) return;
  const int columns = (status->channels + rows_free - 1) / rows_free;
  const int rows = (status->channels + columns - 1) / columns;
  const int column_width = COLS / columns;
  const int bar = column_width - meter_label - meter_gap - 1;
  if (bar < 1) return;
  for (int c = 0; c < status->channels; ++c) {
    const int y = top + c % rows;
    const int x = c / rows * column_width;
    const float level = status->levels[c];
    const float db = level > 0.0f ? db_per_decade * std::log10(level) : -meter_floor_db;
    const float fraction = db <= -meter_floor_db ? 0.0f : 1.0f + db / meter_floor_db;
    const int filled = static_cast<int>(fraction * static_cast<float>(bar) + 0.5f);
    // m: muted, s: soloed (the keys 1-0 and s).
    const uint64_t bit = uint64_t{1} << c;
    const char mark = (status->muted & bit) != 0 ? 'm' : (status->soloed & bit) != 0 ? 's' : ' ';
    mvprintw(y, x, "%02d%c|", c + 1, mark);
    for (int i = 0; i < bar; ++i) addch(i < filled ? '#' : ' ');
    addch('|');
  }
}

// Lines from `top` down to (not including) `bottom`; what does not fit is counted.
void screen_lines(const std::vector<std::string>& lines, int top, int bottom) {
  const int room = bottom - top;
  if (room < 1) return;
  const int count = static_cast<int>(lines.size());
  const int shown = count > room ? room - 1 : count;
  for (int i = 0; i < shown; ++i)
    mvprintw(top + i, 0, "%.*s", COLS, lines[static_cast<size_t>(i)].c_str());
  if (shown < count)
    mvprintw(top + shown, 0, "... %d more lines (a larger window shows them)", count - shown);
}

}  // namespace

bool screen_open() {
  if (initscr() == nullptr) return false;
  cbreak();
  noecho();
  curs_set(0);
  screen_active = true;
  screen_output_ours.store(true);
  return true;
}

void screen_draw(const PlayStatus* status) {
  if (!screen_active) return;
  char now[32];
  char total[32];
  status_format_time(now, sizeof now, static_cast<int64_t>(status->position.frames), status->rate);
  status_format_time(total, sizeof total, status->total_frames, status->rate);
  erase();
  mvprintw(0, 0, "sonovar-play %s    %s%s", sv_version(), status->paused ? "[paused] " : "",
           status->looping ? "[loop]" : "");
  mvprintw(1, 0, "File:   %.*s  (%d of %d)", COLS > 30 ? COLS - 30 : 1, status->file,
           status->file_number, status->file_count);
  mvprintw(2, 0, "Title:  %s", status->title);
  mvprintw(3, 0, "Rules:  %-10s Output: %s, %d Hz", status->rules, status->output,
           static_cast<int>(status->rate));
  mvprintw(4, 0, "Order:  %3d/%-3d  Pattern: %3d  Row: %3d", status->position.order, status->orders,
           status->position.pattern, status->position.row);
  // The subsong once the < and > keys have counted them (or one other than the first plays).
  if (status->subsongs > 1 || status->subsong > 0) {
    printw("  Subsong: %d/%d", status->subsong + 1, status->subsongs > 0 ? status->subsongs : status->subsong + 1);
  }
  mvprintw(5, 0, "Speed:  %3d  Tempo: %3d    Time: %s / %s", status->position.speed,
           status->position.tempo, now, total);
  // The last message, wrapped whole above the key line: never cut at the width.
  const std::vector<std::string> message =
      status->message[0] != '\0' ? status_wrap(status->message, COLS) : std::vector<std::string>{};
  const int message_top = LINES - key_lines - static_cast<int>(message.size());
  for (size_t i = 0; i < message.size(); ++i) {
    mvprintw(message_top + static_cast<int>(i), 0, "%s", message[i].c_str());
  }
  const int bottom = message_top;
  switch (status->view) {
    case ScreenView::status:
      screen_meters(status, header_lines, bottom);
      break;
    case ScreenView::pattern:
      if (status->song != nullptr) {
        const int rows = bottom - header_lines;
        const std::vector<std::string> lines = status_pattern_lines(status, COLS, rows);
        for (size_t i = 0; i < lines.size(); ++i) {
          mvprintw(header_lines + static_cast<int>(i), 0, "%.*s", COLS, lines[i].c_str());
        }
      }
      break;
    case ScreenView::info:
      if (status->song != nullptr)
        screen_lines(status_info_lines(status, COLS), header_lines - 1, bottom);
      break;
    case ScreenView::help: {
      std::vector<std::string> lines{"Keys:"};
      for (const char* const* line = key_help_lines; *line != nullptr; ++line)
        lines.emplace_back(*line);
      screen_lines(lines, header_lines - 1, bottom);
      break;
    }
  }
  mvprintw(LINES - 1, 0, "%.*s", COLS, key_hint);
  refresh();
}

void screen_resize() {
  if (!screen_active) return;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resizeterm(size.ws_row, size.ws_col);
  }
}

void screen_suspend() {
  if (!screen_active) return;
  endwin();
}

void screen_resume() {
  if (!screen_active) return;
  screen_resize();  // the window may have changed meanwhile
  clearok(curscr, TRUE);
  refresh();
}

void screen_restart_output() {
  if (!screen_output_ours.load(std::memory_order_relaxed)) return;
  // TCOON alone restarts only output that TCOOFF stopped; after TCOOFF it restarts the
  // output Ctrl-S stopped too.
  (void)tcflow(STDOUT_FILENO, TCOOFF);
  (void)tcflow(STDOUT_FILENO, TCOON);
}

void screen_close() {
  if (!screen_active) return;
  screen_active = false;
  screen_restart_output();
  endwin();
  screen_output_ours.store(false);
}
