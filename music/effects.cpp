// Effect ticks: placeholder until the ticks between rows are written.
#include "music/sequencer.h"

void seq_process_effects(Song*) {}
