// A bounds-checked reader over a module image: little-endian values assembled from
// bytes at absolute offsets, 0 for any byte past the end, with a sticky overrun flag
// that remembers the first read that did not fit.  No process-wide state; used by the
// loader on the thread that loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct XmReader {
  std::span<const uint8_t> image;  // the whole module image, never written
  bool overrun;                    // set by the first read that does not fit; never cleared
  uint64_t overrun_offset;         // first byte of that read
  uint64_t overrun_end;            // one past its last byte
};

// A reader over the image, with no overrun yet.
inline XmReader xm_reader_make(std::span<const uint8_t> image) {
  return XmReader{image, false, 0, 0};
}

// 1 when the count bytes from offset all lie inside the image (offsets are 64-bit, so
// offset + count cannot wrap for any size a 32-bit field can describe).
inline bool xm_reader_has(const XmReader* reader, uint64_t offset, uint64_t count) {
  const uint64_t size = reader->image.size();
  return offset <= size && count <= size - offset;
}

// 1 when the count bytes from offset exist; otherwise records the overrun and gives 0.
inline bool xm_reader_need(XmReader* reader, uint64_t offset, uint64_t count) {
  if (xm_reader_has(reader, offset, count)) return true;
  if (!reader->overrun) {
    reader->overrun = true;
    reader->overrun_offset = offset;
    reader->overrun_end = offset + count;
  }
  return false;
}

// The byte at offset, or 0 past the end.
inline uint8_t xm_read_u8(XmReader* reader, uint64_t offset) {
  if (!xm_reader_need(reader, offset, 1)) return 0;
  return reader->image[static_cast<size_t>(offset)];
}

// The little-endian 16-bit value at offset, or 0 when any of its bytes lies past the end.
inline uint16_t xm_read_u16(XmReader* reader, uint64_t offset) {
  if (!xm_reader_need(reader, offset, 2)) return 0;
  const size_t at = static_cast<size_t>(offset);
  return static_cast<uint16_t>(reader->image[at] | reader->image[at + 1] << 8);
}

// The little-endian 32-bit value at offset, or 0 when any of its bytes lies past the end.
inline uint32_t xm_read_u32(XmReader* reader, uint64_t offset) {
  if (!xm_reader_need(reader, offset, 4)) return 0;
  const size_t at = static_cast<size_t>(offset);
  return static_cast<uint32_t>(reader->image[at]) |
         static_cast<uint32_t>(reader->image[at + 1]) << 8 |
         static_cast<uint32_t>(reader->image[at + 2]) << 16 |
         static_cast<uint32_t>(reader->image[at + 3]) << 24;
}

// Signed views of the same bytes (two's complement, as the file stores them).
inline int8_t xm_read_s8(XmReader* reader, uint64_t offset) {
  return static_cast<int8_t>(xm_read_u8(reader, offset));
}
inline int16_t xm_read_s16(XmReader* reader, uint64_t offset) {
  return static_cast<int16_t>(xm_read_u16(reader, offset));
}

// Copies up to `count` bytes of text from offset into `out` (count + 1 bytes of room),
// stopping at the first zero byte or the end of the image, and ends it with a zero.
// Text is decoration: a name cut off by the end of the image is not an overrun.
inline void xm_read_text(const XmReader* reader, uint64_t offset, uint64_t count, char* out) {
  uint64_t i = 0;
  for (; i < count && xm_reader_has(reader, offset + i, 1); ++i) {
    const uint8_t byte = reader->image[static_cast<size_t>(offset + i)];
    if (byte == 0) break;
    out[i] = static_cast<char>(byte);
  }
  out[i] = '\0';
}

// The count bytes from offset as one view; empty (and an overrun) when they do not all
// exist.  The view lives as long as the image.
inline std::span<const uint8_t> xm_read_span(XmReader* reader, uint64_t offset, uint64_t count) {
  if (!xm_reader_need(reader, offset, count)) return {};
  return reader->image.subspan(static_cast<size_t>(offset), static_cast<size_t>(count));
}
