// align_compare RECORDED EXPECTED [MIN_FRAMES]: compares a recording of a sound server's
// monitor with the stream the renderer wrote, both raw 16-bit stereo.  The two are aligned
// on their first non-zero frame; from there the recording must equal the expected stream
// frame for frame, and may end early only in silence (a process that exits before its last
// buffer plays); after the whole expected stream it must be silent (nothing played on past
// its end).  MIN_FRAMES (default: all of EXPECTED from its first non-zero frame) is how many
// frames must match.  Prints what it found; exit 0 on a match, 1 otherwise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: align_compare RECORDED EXPECTED [MIN_FRAMES]\n", stderr);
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
