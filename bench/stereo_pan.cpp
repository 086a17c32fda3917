// sonovar-stereo-pan: how a two-channel sample sounds at the pans 0, 64, 128, 192 and 255 in
// libopenmpt and in sonovar's ft2 rules (tools/peer_compare/stereo_sample.h): each tone's
// amplitude in each output channel, beside each channel played as a mono sample (its own
// side).  Single-threaded.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/peer_compare/stereo_sample.h"

namespace {

constexpr int pans[] = {0, 64, 128, 192, 255};
constexpr double silent_db = -140.0;  // shown for a tone that is not there at all

double stereo_db(double amplitude) {
  return amplitude > 1e-7 ? 20.0 * std::log10(amplitude) : silent_db;
}

void print_row(const char* who, int pan, const StereoSampleHeard& heard,
               const StereoSampleHeard& first, const StereoSampleHeard& second) {
  std::printf("| %s | %d | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f |\n", who, pan,
              stereo_db(heard.left_first), stereo_db(heard.left_second),
              stereo_db(heard.right_first), stereo_db(heard.right_second),
              stereo_db(first.left_first), stereo_db(second.right_second));
}

}  // namespace

int main() {
  std::printf("two-channel sample: each tone's amplitude in each output channel, dBFS\n");
  std::printf("(first channel 418.1 Hz, second 597.4 Hz, each at %.1f dBFS in the sample)\n",
              stereo_db(stereo_sample_level));
  std::printf(
      "| player | pan | left: first | left: second | right: first | right: second | mono "
      "first, left | mono second, right |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (int pan : pans) {
    for (bool peer : {true, false}) {
      std::string reason;
      auto play = [&](const std::vector<uint8_t>& image, StereoSampleHeard* heard) {
        return peer ? stereo_sample_peer(image, heard, &reason)
                    : stereo_sample_ours(image, heard, &reason);
      };
      StereoSampleHeard both{}, first{}, second{};
      if (!play(stereo_sample_module(pan), &both) ||
          !play(stereo_sample_mono_module(pan, 0), &first) ||
          !play(stereo_sample_mono_module(pan, 1), &second)) {
        std::fprintf(stderr, "sonovar-stereo-pan: %s\n", reason.c_str());
        return 1;
      }
      print_row(peer ? "libopenmpt" : "sonovar ft2", pan, both, first, second);
    }
  }
  return 0;
}
