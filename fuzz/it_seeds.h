// The fuzzers' IT seed modules, built with the IT writer (fuzz_seeds writes them beside the
// XM ones).  No process-wide state.
#pragma once

#include <string>

// Writes the IT seeds into `folder`; false when one cannot be written.
bool it_seeds_save(const std::string& folder);
