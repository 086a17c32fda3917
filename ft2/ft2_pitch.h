// Preparation of FastTracker 2's pitch tables.  Main thread, at the rules' start.
#pragma once

// Fills the Amiga period table (idempotent).
void ft2_pitch_prepare();
