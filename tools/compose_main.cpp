// sonovar-compose: writes the project's own module, velmarch.xm, from the composer.  The
// same program writes the same bytes on every build.  Single-threaded; no engine state.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/compose.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;  // the module would not fit, or the file cannot be written
constexpr int exit_usage = 2;

const char usage_text[] =
    "usage: sonovar-compose [OUTPUT]\n"
    "  Writes the demo module, exactly 42069 bytes, to OUTPUT (default velmarch.xm).\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0')) {
    std::fputs(usage_text, argc == 2 && std::strcmp(argv[1], "--help") == 0 ? stdout : stderr);
    return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? exit_ok : exit_usage;
  }
  const char* path = argc == 2 ? argv[1] : "velmarch.xm";

  std::vector<uint8_t> image;
  std::string error;
  if (!compose_velmarch_image(&image, nullptr, &error)) {
    std::fprintf(stderr, "sonovar-compose: refusing to write %s: %s\n", path, error.c_str());
    return exit_failed;
  }
  FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "sonovar-compose: cannot create %s: %s\n", path, std::strerror(errno));
    return exit_failed;
  }
  bool ok = std::fwrite(image.data(), 1, image.size(), out) == image.size();
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "sonovar-compose: cannot write %s: %s\n", path, std::strerror(errno));
    return exit_failed;
  }
  return exit_ok;
}
