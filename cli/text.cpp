// Escaping names for one-line messages (see text.h).  No process-wide state.
#include "cli/text.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr uint8_t text_first_printable = 0x20;
constexpr uint8_t text_delete = 0x7F;
constexpr uint8_t text_c1_lead = 0xC2;  // U+0080..U+00BF start with this byte
constexpr uint8_t text_c1_last = 0x9F;  // the C1 controls end at U+009F
constexpr char text_hex_digits[] = "0123456789ABCDEF";

void text_put_hex(std::string* out, uint8_t byte) {
  out->push_back('\\');
  out->push_back('x');
  out->push_back(text_hex_digits[byte >> 4]);
  out->push_back(text_hex_digits[byte & 0xF]);
}

// The length of the valid UTF-8 sequence at `at` (2 to 4 bytes, no overlong form, no
// surrogate, at most U+10FFFF), or 0 when the bytes there are none.
size_t text_utf8_length(const uint8_t* at, size_t left) {
  const uint8_t lead = at[0];
  size_t length = 0;
  uint32_t low = 0;  // the smallest code point of that length
  uint32_t point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    low = 0x80;
    point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = 0x800;
    point = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = 0x10000;
    point = lead & 0x07u;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((at[i] & 0xC0u) != 0x80u) return 0;
    point = point << 6 | (at[i] & 0x3Fu);
  }
  if (point < low || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string cli_escape_bytes(const char* bytes, size_t count) {
  std::string out;
  out.reserve(count);
  const uint8_t* text = reinterpret_cast<const uint8_t*>(bytes);
  size_t i = 0;
  while (i < count) {
    const uint8_t byte = text[i];
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < text_first_printable || byte == text_delete) {
      text_put_hex(&out, byte);
    } else if (byte < text_delete) {
      out.push_back(static_cast<char>(byte));
    } else {
      const size_t length = text_utf8_length(text + i, count - i);
      const bool c1_control = length == 2 && byte == text_c1_lead && text[i + 1] <= text_c1_last;
      if (length == 0 || c1_control) {
        // Each byte on its own: a terminal would read the C1 control as a command.
        text_put_hex(&out, byte);
        if (c1_control) text_put_hex(&out, text[i + 1]);
        i += c1_control ? 2 : 1;
        continue;
      }
      out.append(bytes + i, length);
      i += length;
      continue;
    }
    ++i;
  }
  return out;
}

std::string cli_escape(const char* text) {
  return cli_escape_bytes(text, std::strlen(text));
}

std::string cli_shown_input(const char* path) {
  return std::strcmp(path, "-") == 0 ? "standard input" : cli_escape(path);
}

std::string cli_shown_output(const char* path) {
  return std::strcmp(path, "-") == 0 ? "standard output" : cli_escape(path);
}
