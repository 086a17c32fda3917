// sonovar-compose: writes the project's own module, velmarch.xm, from the composer, through
// the safe output writer (the old file stays until the new one is complete).  The same
// program writes the same bytes on every build.  Single-threaded; no engine state.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/output.h"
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
  OutputFile out;
  char reason[256];
  if (!output_open(&out, path, nullptr, 0, reason, sizeof reason)) {
    std::fprintf(stderr, "sonovar-compose: %s: %s\n", path, reason);
    return exit_failed;
  }
  output_catch_signals();
  if (std::fwrite(image.data(), 1, image.size(), out.stream) != image.size()) {
    std::fprintf(stderr, "sonovar-compose: %s: cannot write: %s\n", path, std::strerror(errno));
    output_discard(&out);
    return exit_failed;
  }
  if (!output_commit(&out, reason, sizeof reason)) {
    std::fprintf(stderr, "sonovar-compose: %s: %s\n", path, reason);
    return exit_failed;
  }
  return exit_ok;
}
