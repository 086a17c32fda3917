// Engines for tests.
#include "support/test_engine.h"

#include <cstdio>
#include <cstdlib>

// Creates an engine and sets its rate, aborting when creation fails so callers need no null check.
EngineHandle test_engine_make(int32_t rate) {
  EngineHandle engine(engine_create());
  if (!engine) {
    std::fputs("test_engine_make: out of memory\n", stderr);
    std::abort();
  }
  engine_set_rate(engine.get(), rate);
  return engine;
}
