/* The page's WebAssembly module: the public interface (include/sonovar/sonovar.h) and the
 * engine under it, exported whole by the link (web/CMakeLists.txt); this file adds nothing
 * but makes the header's C declarations part of the module's own translation unit.  No
 * process-wide values of its own; the audio worklet's thread (or the page's) calls it. */
#include "sonovar/sonovar.h"
