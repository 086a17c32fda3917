// make_dense: writes a dense benchmark module (a new note on every row of every channel)
// to a file; with "effects", the variant whose envelopes, vibrato and slides keep moving;
// with "it", the IT module whose notes continue behind the next (bench/dense_it.h), and
// with "itfilter" the same with half its voices under the resonant filter.
// Usage: make_dense CHANNELS OUTPUT [effects|it|itfilter].  Single-threaded, no engine state.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/dense_it.h"
#include "bench/dense_module.h"

int main(int argc, char** argv) {
  constexpr long channels_max = 32;
  const bool effects = argc == 4 && std::strcmp(argv[3], "effects") == 0;
  const bool filtered = argc == 4 && std::strcmp(argv[3], "itfilter") == 0;
  const bool it = filtered || (argc == 4 && std::strcmp(argv[3], "it") == 0);
  if (argc != 3 && !effects && !it) {
    std::fputs("usage: make_dense CHANNELS OUTPUT [effects|it|itfilter]\n", stderr);
    return 2;
  }
  char* end = nullptr;
  const long channels = std::strtol(argv[1], &end, 10);
  if (*end != '\0' || channels < 1 || channels > channels_max) {
    std::fprintf(stderr, "make_dense: CHANNELS must be 1..32, not %s\n", argv[1]);
    return 2;
  }
  const uint16_t count = static_cast<uint16_t>(channels);
  const std::vector<uint8_t> image = it        ? dense_it_module(count, filtered)
                                     : effects ? dense_module_effects(count)
                                               : dense_module(count);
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
