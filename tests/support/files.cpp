// Reading whole files for tests.
#include "support/files.h"

#include <fstream>
#include <iterator>

// Reads a file's raw bytes through stream iterators, and splits those same bytes into lines.
std::vector<uint8_t> test_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> test_read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::string line;
  for (uint8_t byte : test_read_file(path)) {
    // Only a newline stores a line: "a\n\nb" gives "a" and an empty line.
    if (byte == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(byte));
    }
  }
  return lines;
}
