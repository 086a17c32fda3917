// The terminal status area of sonovar-play through ncurses: file, title, rules, position,
// time, speed and tempo, a level meter per channel, the keys.  Owns whether the screen is
// open; main thread only (ncurses' own stop handler gives the terminal back on Ctrl-Z and
// takes it again after fg).
#include <curses.h>

#include <cmath>
#include <cstdio>

#include "play/status.h"

namespace {

bool screen_active = false;
constexpr int header_lines = 7;   // lines above the meters
constexpr int footer_lines = 2;   // the message and the key line
constexpr int meter_label = 4;    // "01 |"
constexpr int meter_gap = 2;      // between meter columns
constexpr int escape_delay_ms = 25;  // how long a lone Escape waits for the rest of a key
// The meters read in decibels, as the ear does: a full bar is full scale, an empty one
// meter_floor_db below it or quieter.
constexpr float meter_floor_db = 48.0f;
constexpr float db_per_decade = 20.0f;

void screen_meters(const PlayStatus* status) {
  const int rows_free = LINES - header_lines - footer_lines;
  if (rows_free < 1 || status->channels < 1) return;
  const int columns = (status->channels + rows_free - 1) / rows_free;
  const int rows = (status->channels + columns - 1) / columns;
  const int column_width = COLS / columns;
  const int bar = column_width - meter_label - meter_gap - 1;
  if (bar < 1) return;
  for (int c = 0; c < status->channels; ++c) {
    const int y = header_lines + c % rows;
    const int x = c / rows * column_width;
    const float level = status->levels[c];
    const float db = level > 0.0f ? db_per_decade * std::log10(level) : -meter_floor_db;
    const float fraction = db <= -meter_floor_db ? 0.0f : 1.0f + db / meter_floor_db;
    const int filled = static_cast<int>(fraction * static_cast<float>(bar) + 0.5f);
    mvprintw(y, x, "%02d |", c + 1);
    for (int i = 0; i < bar; ++i) addch(i < filled ? '#' : ' ');
    addch('|');
  }
}

}  // namespace

bool screen_open() {
  if (initscr() == nullptr) return false;
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  curs_set(0);
  set_escdelay(escape_delay_ms);
  screen_active = true;
  return true;
}

void screen_draw(const PlayStatus* status) {
  if (!screen_active) return;
  char now[32];
  char total[32];
  status_format_time(now, sizeof now, static_cast<int64_t>(status->position.frames), status->rate);
  status_format_time(total, sizeof total, status->total_frames, status->rate);
  erase();
  mvprintw(0, 0, "sonovar-play %s    %s", sv_version(), status->paused ? "[paused]" : "");
  mvprintw(1, 0, "File:   %s  (%d of %d)", status->file, status->file_number, status->file_count);
  mvprintw(2, 0, "Title:  %s", status->title);
  mvprintw(3, 0, "Rules:  %-10s Output: %s, %d Hz", status->rules, status->output,
           static_cast<int>(status->rate));
  mvprintw(4, 0, "Order:  %3d/%-3d  Pattern: %3d  Row: %3d", status->position.order,
           status->orders, status->position.pattern, status->position.row);
  mvprintw(5, 0, "Speed:  %3d  Tempo: %3d    Time: %s / %s", status->position.speed,
           status->position.tempo, now, total);
  screen_meters(status);
  if (status->message[0] != '\0') mvprintw(LINES - 2, 0, "%.*s", COLS, status->message);
  mvprintw(LINES - 1, 0, "%.*s", COLS,
           "space pause   left/right order   n/p file   q quit");
  refresh();
}

PlayKey screen_key(int wait_ms) {
  if (!screen_active) return PlayKey::none;
  timeout(wait_ms);
  for (;;) {
    const int key = getch();
    switch (key) {
      case ERR:
        return PlayKey::none;
      case ' ':
        return PlayKey::pause;
      case KEY_LEFT:
        return PlayKey::order_back;
      case KEY_RIGHT:
        return PlayKey::order_forward;
      case 'n':
        return PlayKey::file_next;
      case 'p':
        return PlayKey::file_back;
      case 'q':
        return PlayKey::quit;
      default:
        // Any other key (a resize among them) is read and passed over; the next one may be
        // waiting already.
        timeout(0);
        break;
    }
  }
}

void screen_close() {
  if (!screen_active) return;
  screen_active = false;
  endwin();
}
