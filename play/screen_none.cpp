// The status area of a build without ncurses: there is none, and the progress line on
// standard error stands in for it.  No state.
#include "play/status.h"

bool screen_open() {
  return false;
}
void screen_draw(const PlayStatus*) {}
void screen_resize() {}
void screen_suspend() {}
void screen_resume() {}
void screen_restart_output() {}
void screen_close() {}
