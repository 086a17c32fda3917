// A two-channel sample at a pan, in libopenmpt and in sonovar: one module holds a looped
// 16-bit sample stored as XM's two-channel extension writes it (sample type bit 5, the
// first channel's values then the second's, each delta coded from 0), a sine of 20 values
// per period in the first channel and one of 14 in the second, at the sample's own pan.
// libopenmpt plays it through its public interface; our engine by the ft2 rules, with the
// sample given to the mixer as its two planes (our loader reads XM samples as mono); each
// also plays each channel as a mono sample, for the gains it gives a mono sample at the pan.  What
// each side hears is each tone's amplitude in each output channel.  No process-wide state;
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr double stereo_sample_level = 16000.0 / 32768.0;  // each tone's amplitude in the sample

// Each tone's amplitude in each output channel, relative to full scale (1.0).
struct StereoSampleHeard {
  double left_first;
  double left_second;
  double right_first;
  double right_second;
};

// The module image with the sample at `pan` (0..255).
std::vector<uint8_t> stereo_sample_module(int pan);
// The same module with a mono sample of one of the two channels' values alone (0 first, 1
// second): what a player does with a mono sample at that pan, for each tone.
std::vector<uint8_t> stereo_sample_mono_module(int pan, int channel);
// What libopenmpt (linear interpolation, separation 100 %) and our ft2 rules play of it;
// false with the reason when one of them cannot.
[[nodiscard]] bool stereo_sample_peer(const std::vector<uint8_t>& image, StereoSampleHeard* heard,
                                      std::string* reason);
[[nodiscard]] bool stereo_sample_ours(const std::vector<uint8_t>& image, StereoSampleHeard* heard,
                                      std::string* reason);
