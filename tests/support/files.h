// Reading whole files for tests.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// The file's bytes; empty when it cannot be read.
std::vector<uint8_t> test_read_file(const std::string& path);

// The file's complete lines, without their newlines; a last line without its newline (a
// process ended while writing it) is left out.
std::vector<std::string> test_read_lines(const std::string& path);

// The files of a shared module folder (as "behaviour/name.it") whose SOURCES.md Kind
// column says "robustness": malformed on purpose.  Empty when the folder has no SOURCES.md.
std::set<std::string> test_robustness_files(const std::string& folder);
