// The canonical 44-byte header of a 16-bit stereo PCM WAV file at a given rate, and the
// 58-byte header of a 32-bit float stereo one (format 3), shared by the offline renderer
// and sonovar-play's WAV output so that both write the same bytes.  No process-wide state.
#pragma once

#include <cstdint>

constexpr uint32_t wav_header_bytes = 44;

// Fills header[0..43] for `data_bytes` of sample data.  Sizes past the 32-bit fields (or not
// yet known on a stream that cannot be rewound) are written as the largest value, which
// readers take as "until the end of the stream".
void wav_header_make(uint8_t* header, uint64_t data_bytes, uint32_t rate);

// The data size written for a stream whose length is not known yet.
constexpr uint64_t wav_size_unknown = 0xFFFFFFFFu;

constexpr uint32_t wav_float_header_bytes = 58;

// Fills header[0..57] for `data_bytes` of 32-bit float stereo frames: format 3 (IEEE
// float), the fmt chunk with its extension size (0) and the fact chunk with the frame count,
// as the format asks of every file that is not integer PCM.  Sizes as wav_header_make's.
void wav_float_header_make(uint8_t* header, uint64_t data_bytes, uint32_t rate);
