// make_dense: writes a dense benchmark module (a new note on every row of every channel)
// to a file, an XM, (OUTPUT ending in .mod) a MOD, (.s3m) an S3M or (.it) the IT module
// whose notes continue behind the next (bench/dense_it.h); with "effects", the variant
// whose envelopes, vibrato and slides (a MOD's effects) keep moving, for the IT module the
// one with half its voices under the resonant filter.
// Usage: make_dense CHANNELS OUTPUT [effects].  Single-threaded, no engine state.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/dense_it.h"
#include "bench/dense_mod.h"
#include "bench/dense_module.h"

int main(int argc, char** argv) {
  constexpr long channels_max = 32;
  const bool effects = argc == 4 && std::strcmp(argv[3], "effects") == 0;
  if (argc != 3 && !effects) {
    std::fputs("usage: make_dense CHANNELS OUTPUT [effects]\n", stderr);
    return 2;
  }
  char* end = nullptr;
  const long channels = std::strtol(argv[1], &end, 10);
  if (*end != '\0' || channels < 1 || channels > channels_max) {
    std::fprintf(stderr, "make_dense: CHANNELS must be 1..32, not %s\n", argv[1]);
    return 2;
  }
  const size_t length = std::strlen(argv[2]);
  const auto ends_with = [&](const char* tail) {
    const size_t tail_length = std::strlen(tail);
    return length > tail_length && std::strcmp(argv[2] + length - tail_length, tail) == 0;
  };
  const bool mod = ends_with(".mod");
  const bool s3m = ends_with(".s3m");
  const bool it = ends_with(".it");
  const uint16_t count = static_cast<uint16_t>(channels);
  std::vector<uint8_t> image;
  if (it) {
    image = dense_it_module(count, effects);
  } else if (s3m) {
    image = dense_module_s3m(count);
  } else if (mod) {
    image = effects ? dense_mod_effects(count) : dense_mod(count);
  } else {
    image = effects ? dense_module_effects(count) : dense_module(count);
  }
  FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  const bool ok = std::fwrite(image.data(), 1, image.size(), file) == image.size();
  if (std::fclose(file) != 0 || !ok) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
