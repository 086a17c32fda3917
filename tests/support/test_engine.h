// Engines for tests: a handle that frees its engine, made at a rate.  Each test makes its
// own; the engine belongs to the test's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/engine.h"

struct EngineFree {
  void operator()(Engine* engine) const { engine_free(engine); }
};
using EngineHandle = std::unique_ptr<Engine, EngineFree>;

// A new engine at `rate` Hz (the voice pool reset, the fastest mixer path); never null (a
// test that runs out of memory for it fails there).
EngineHandle test_engine_make(int32_t rate = 44100);
