// Preparation of the ft2 voice update's pan-law table.  Main thread, at the rules' start.
#pragma once

// Fills the square-root pan-law table (idempotent).
void ft2_voice_prepare();
