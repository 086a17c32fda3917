// Reading whole files for tests.
#include "support/files.h"

#include <fstream>
#include <iterator>

std::vector<uint8_t> test_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
