/* The page's WebAssembly module: the public interface (include/sonovar/sonovar.h) and the
 * engine under it, exported whole by the link (web/CMakeLists.txt); this file adds nothing
 * but makes the header's C declarations part of the module's own translation unit and
 * checks the layout of the records web/engine.js reads and writes.  No process-wide values
 * of its own; the audio worklet's thread (or the page's) calls it. */
#include <stddef.h>

#include "sonovar/sonovar.h"

/* web/engine.js writes the start options at these offsets. */
_Static_assert(offsetof(sv_start_options, levels) == 4, "engine.js's OPTIONS_LEVELS");
_Static_assert(offsetof(sv_start_options, format) == 12, "engine.js's OPTIONS_FORMAT");
_Static_assert(offsetof(sv_start_options, interpolation) == 16,
               "engine.js's OPTIONS_INTERPOLATION");
_Static_assert(offsetof(sv_start_options, stereo_separation) == 20,
               "engine.js's OPTIONS_SEPARATION");
_Static_assert(offsetof(sv_start_options, gain_db) == 24, "engine.js's OPTIONS_GAIN");
_Static_assert(sizeof(sv_start_options) == 32, "engine.js's OPTIONS_BYTES");
