// Reading whole files for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The file's bytes; empty when it cannot be read.
std::vector<uint8_t> test_read_file(const std::string& path);

// The file's complete lines, without their newlines; a last line without its newline (a
// process ended while writing it) is left out.
std::vector<std::string> test_read_lines(const std::string& path);
