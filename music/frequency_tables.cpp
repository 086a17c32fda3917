// The frequency lookups over the generated tables (frequency_tables_data.cpp).  No
// process-wide values beyond those read-only tables; any thread.
#include "music/frequency_tables.h"

int32_t freq_linear_hz(int64_t units) {
  if (units < freq_linear_units_first) return 0;
  if (units > freq_linear_units_last) return freq_linear_ceiling_hz;
  return freq_linear_table[units - freq_linear_units_first];
}

int32_t freq_amiga_period(uint8_t note, int8_t finetune) {
  if (note >= freq_amiga_notes) return 0;
  return freq_amiga_table[note][finetune + freq_amiga_finetune_bias];
}
