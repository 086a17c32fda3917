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
//
// align_compare --seek RECORDED FROM_START FROM_LANDING MIN_FRAMES: a recording of a song
// played from its start with one seek: aligned on the first non-zero frame, it equals
// FROM_START (the render from the start) up to a block boundary of the song's frames,
// where the seek was taken, and from there FROM_LANDING (the render from the frame the
// seek landed on) for at least MIN_FRAMES frames.  Prints the cut; exit 0 on a match.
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

constexpr size_t block_frames = 2048;  // the library's block: writes end on its boundaries

int compare_seek(const char* recorded_path, const char* start_path, const char* landing_path,
                 const char* min_text) {
  const std::vector<Frame> recorded = read_frames(recorded_path);
  const std::vector<Frame> start = read_frames(start_path);
  const std::vector<Frame> landing = read_frames(landing_path);
  const size_t minimum = std::strtoull(min_text, nullptr, 10);
  const size_t r = first_sound(recorded);
  const size_t e = first_sound(start);
  if (r == recorded.size() || e == start.size() || landing.size() < minimum) {
    std::printf("silent or short: the recording from frame %zu of %zu, the render from the start "
                "from %zu, the landing render %zu frames\n",
                r, recorded.size(), e, landing.size());
    return 1;
  }
  // Song frame f of the start's render is recorded frame r + f - e.
  size_t equal = 0;
  while (r + equal < recorded.size() && e + equal < start.size() &&
         recorded[r + equal] == start[e + equal]) {
    ++equal;
  }
  const size_t differs_at = e + equal;  // the first song frame not the start's render's
  // The cut is the last block boundary at or before that frame (the landing render may
  // begin as the start's did for a while: earlier boundaries are tried too).
  constexpr size_t boundaries_tried = 4;
  for (size_t k = 0; k <= boundaries_tried && k <= differs_at / block_frames; ++k) {
    const size_t cut = (differs_at / block_frames - k) * block_frames;
    if (cut < e) break;
    const size_t at = r + (cut - e);
    size_t same = 0;
    while (same < minimum && at + same < recorded.size() && recorded[at + same] == landing[same]) {
      ++same;
    }
    if (same >= minimum) {
      std::printf("the render from the start up to its frame %zu (%.2f s), then %zu frames of the "
                  "render from the landing frame, equal\n",
                  cut, static_cast<double>(cut) / frames_per_second, same);
      return 0;
    }
  }
  std::printf("the recording leaves the render from the start at its frame %zu (%.2f s) and does "
              "not go on as the render from the landing frame\n",
              differs_at, static_cast<double>(differs_at) / frames_per_second);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--gaps") return compare_gaps(argv[2], argv[3], argv[4]);
  if (argc == 6 && std::string(argv[1]) == "--seek") {
    return compare_seek(argv[2], argv[3], argv[4], argv[5]);
  }
  if (argc != 3 && argc != 4) {
    std::fputs("usage: align_compare RECORDED EXPECTED [MIN_FRAMES]\n"
               "       align_compare --gaps MS RECORDED EXPECTED\n"
               "       align_compare --seek RECORDED FROM_START FROM_LANDING MIN_FRAMES\n", stderr);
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
