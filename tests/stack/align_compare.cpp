// align_compare RECORDED EXPECTED [MIN_FRAMES]: compares a recording of a sound server's
// monitor with the stream the renderer wrote, both raw 16-bit stereo.  The two are aligned
// on their first non-zero frame; from there the recording must equal the expected stream
// frame for frame, and may end early only in silence (a process that exits before its last
// buffer plays); after the whole expected stream it must be silent (nothing played on past
// its end).  MIN_FRAMES (default: all of EXPECTED from its first non-zero frame) is how many
// frames must match.  Prints what it found; exit 0 on a match, 1 otherwise.
//
// align_compare --gaps MS RECORDED EXPECTED: aligned the same way, every run of zeros
// longer than MS milliseconds inside the recording (between its first and its last
// non-zero frame) must be silent in the expected stream there too: a stall of the player
// heard as a gap.  Prints the longest run and any gap; exit 0 when there is none.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Frame = uint32_t;  // both 16-bit values of a frame, compared as one

std::vector<Frame> read_frames(const char* path) {
  std::vector<Frame> frames;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return frames;
  Frame frame = 0;
  while (std::fread(&frame, sizeof frame, 1, file) == 1) frames.push_back(frame);
  std::fclose(file);
  return frames;
}

size_t first_sound(const std::vector<Frame>& frames) {
  size_t i = 0;
  while (i < frames.size() && frames[i] == 0) ++i;
  return i;
}

constexpr double frames_per_ms = 44.1;      // at 44100 Hz
constexpr double frames_per_second = 44100.0;

int compare_gaps(const char* ms_text, const char* recorded_path, const char* expected_path) {
  const size_t longest_allowed = static_cast<size_t>(
      static_cast<double>(std::strtoull(ms_text, nullptr, 10)) * frames_per_ms);
  const std::vector<Frame> recorded = read_frames(recorded_path);
  const std::vector<Frame> expected = read_frames(expected_path);
  const size_t r = first_sound(recorded);
  const size_t e = first_sound(expected);
  if (r == recorded.size() || e == expected.size()) {
    std::printf("silent: the recording from frame %zu, the expected stream from %zu\n", r, e);
    return 1;
  }
  size_t last = recorded.size();
  while (last > r && recorded[last - 1] == 0) --last;
  size_t longest = 0;
  int gaps = 0;
  for (size_t at = r; at < last;) {
    if (recorded[at] != 0) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < last && recorded[end] == 0) ++end;
    const size_t run = end - at;
    if (run > longest) longest = run;
    bool expected_silent = true;
    for (size_t i = at; i < end && expected_silent; ++i) {
      const size_t there = e + (i - r);
      expected_silent = there >= expected.size() || expected[there] == 0;
    }
    if (run > longest_allowed && !expected_silent) {
      std::printf("a gap of %zu frames (%.1f ms) at recorded frame %zu (%.2f s into the sound), "
                  "where the renderer's stream sounds\n",
                  run, static_cast<double>(run) / frames_per_ms, at,
                  static_cast<double>(at - r) / frames_per_second);
      ++gaps;
    }
    at = end;
  }
  std::printf("%.2f s of sound recorded; its longest run of zeros %zu frames (%.1f ms); %d gaps "
              "the renderer's stream does not have\n",
              static_cast<double>(last - r) / frames_per_second, longest,
              static_cast<double>(longest) / frames_per_ms, gaps);
  return gaps == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--gaps") return compare_gaps(argv[2], argv[3], argv[4]);
  if (argc != 3 && argc != 4) {
    std::fputs("usage: align_compare RECORDED EXPECTED [MIN_FRAMES]\n"
               "       align_compare --gaps MS RECORDED EXPECTED\n", stderr);
    return 2;
  }
  const std::vector<Frame> recorded = read_frames(argv[1]);
  const std::vector<Frame> expected = read_frames(argv[2]);
  const size_t r = first_sound(recorded);
  const size_t e = first_sound(expected);
  if (e == expected.size()) {
    std::printf("the expected stream is silent\n");
    return 1;
  }
  if (r == recorded.size()) {
    std::printf("the recording (%zu frames) is silent\n", recorded.size());
    return 1;
  }
  const size_t wanted = expected.size() - e;
  size_t equal = 0;
  while (r + equal < recorded.size() && equal < wanted && recorded[r + equal] == expected[e + equal]) {
    ++equal;
  }
  size_t after = r + equal;
  const size_t mismatch_at = after;
  bool silent_after = true;
  for (; after < recorded.size(); ++after) {
    if (recorded[after] != 0) {
      silent_after = false;
      break;
    }
  }
  const size_t minimum = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : wanted;
  std::printf("aligned at recorded frame %zu (expected frame %zu): %zu of %zu frames equal; "
              "tail not heard: %zu frames\n",
              r, e, equal, wanted, wanted - equal);
  if (!silent_after && equal < wanted) {
    std::printf("the recording differs at its frame %zu (expected frame %zu)\n", mismatch_at,
                e + equal);
    return 1;
  }
  if (!silent_after) {
    std::printf("the recording sounds on past the expected stream's end, at its frame %zu\n",
                after);
    return 1;
  }
  return equal >= minimum ? 0 : 1;
}
