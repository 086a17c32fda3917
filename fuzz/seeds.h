// The fuzz seed writers of each format, called by fuzz_seeds (seeds.cpp).  No state.
#pragma once

#include <string>

// Writes the MOD seed modules (seeds_mod.cpp) into `folder`; false when a file could not be
// written.
bool seed_write_mods(const std::string& folder);
