// sonovar-stereo-pan: how a two-channel sample sounds at the pans 0, 64, 128, 192 and 255 in
// libopenmpt and in sonovar's ft2 rules (tools/peer_compare/stereo_sample.h): each tone's
// amplitude in each output channel.  Single-threaded.
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/peer_compare/stereo_sample.h"

namespace {

constexpr int pans[] = {0, 64, 128, 192, 255};
constexpr double silent_db = -140.0;  // shown for a tone that is not there at all

double stereo_db(double amplitude) {
  return amplitude > 1e-7 ? 20.0 * std::log10(amplitude) : silent_db;
}

void print_row(const char* who, int pan, const StereoSampleHeard& heard) {
  std::printf("| %s | %d | %.1f | %.1f | %.1f | %.1f |\n", who, pan, stereo_db(heard.left_first),
              stereo_db(heard.left_second), stereo_db(heard.right_first),
              stereo_db(heard.right_second));
}

}  // namespace

int main() {
  std::printf("two-channel sample: each tone's amplitude in each output channel, dBFS\n");
  std::printf("(first channel 418.1 Hz, second 597.4 Hz, each at %.1f dBFS in the sample)\n",
              stereo_db(stereo_sample_level));
  std::printf("| player | pan | left: first | left: second | right: first | right: second |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (int pan : pans) {
    const auto image = stereo_sample_module(pan);
    StereoSampleHeard peer{}, ours{};
    std::string reason;
    if (!stereo_sample_peer(image, &peer, &reason) || !stereo_sample_ours(image, &ours, &reason)) {
      std::fprintf(stderr, "sonovar-stereo-pan: %s\n", reason.c_str());
      return 1;
    }
    print_row("libopenmpt", pan, peer);
    print_row("sonovar ft2", pan, ours);
  }
  return 0;
}
