// The log-line formatting shared by the test-only preload libraries: one printf-style
// line with its newline, cut to fit the buffer, so that a caller writes it with one write.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Formats into `line` (of `size` bytes, at least 2) and returns the length including the
// newline, or -1 when the format fails.
inline int preload_format_line(char* line, size_t size, const char* format, va_list args) {
  int length = std::vsnprintf(line, size - 1, format, args);
  if (length < 0) return -1;
  if (static_cast<size_t>(length) > size - 2) length = static_cast<int>(size - 2);
  line[length++] = '\n';
  return length;
}
