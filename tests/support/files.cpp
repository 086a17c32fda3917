// Reading whole files for tests.
#include "support/files.h"

#include <fstream>
#include <iterator>
#include <sstream>

// Every result here comes from one binary read of the whole file: lines are split out of those
// bytes, and the robustness names are picked from the table rows among the lines.
std::vector<uint8_t> test_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> test_read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::string line;
  for (uint8_t byte : test_read_file(path)) {
    if (byte == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(byte));
    }
  }
  return lines;
}

std::set<std::string> test_robustness_files(const std::string& folder) {
  std::set<std::string> names;
  // A cell of spaces alone trims to nothing: the first erase gets npos and clears it, then npos +
  // 1 wraps to 0.
  const auto trim = [](std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  };
  for (const std::string& line : test_read_lines(folder + "/SOURCES.md")) {
    // A table row: "| file | kind | ...".
    std::stringstream cells(line);
    std::string before, file, kind;
    // The first cell is whatever precedes the row's opening bar.
    if (!std::getline(cells, before, '|') || !std::getline(cells, file, '|') ||
        !std::getline(cells, kind, '|'))
      continue;
    if (trim(kind) == "robustness") names.insert(trim(file));
  }
  return names;
}
