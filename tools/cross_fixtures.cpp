// sonovar-cross-fixtures DIR: writes the whole-song test fixtures (tests/support) and the
// dense benchmark modules into DIR as .xm files, for CI to render them with every build and
// compare the bytes.  Run from the x86-64 build only: some fixtures' samples come from
// std::sin, so every build must render the same files rather than make its own.  No
// process-wide values; single-threaded.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/dense_module.h"
#include "support/module_fixtures.h"
#include "tools/xm_writer.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
constexpr uint16_t dense_channel_counts[] = {8, 32};


}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: sonovar-cross-fixtures DIR\n", stderr);
    return exit_usage;
  }
  const std::string dir = argv[1];
  struct Fixture {
    std::string name;
    std::vector<uint8_t> image;
  };
  std::vector<Fixture> fixtures = {
      {"fixture_default_walk.xm", fixture_module(FixtureWalk{})},
      {"fixture_reaches_order_24.xm", fixture_reaches_order_24()},
      {"fixture_tempo_walk.xm", fixture_tempo_walk()},
  };
  for (uint16_t channels : dense_channel_counts)
    fixtures.push_back({"dense_" + std::to_string(channels) + ".xm", dense_module(channels)});
  for (const Fixture& fixture : fixtures) {
    if (!xm_save(dir + "/" + fixture.name, fixture.image)) {
      std::fprintf(stderr, "sonovar-cross-fixtures: cannot write %s/%s\n", dir.c_str(),
                   fixture.name.c_str());
      return exit_failed;
    }
  }
  return exit_ok;
}
