// The public C interface's rules for every call: the null rule over every function the header
// declares, an error code beside every refusal (the loader's, the file's, a stream's, the
// start's), the probe from a file's first bytes, and loading through the caller's read and
// seek callbacks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sonovar/sonovar.h"
#include "support/files.h"
#include "support/module_fixtures.h"
#include "support/paths.h"
#include "tools/xm_writer.h"

namespace {

// These offsets count from the file's first byte, and each names a two-byte field that with_u16
// overwrites in a copy of a good module.
constexpr size_t channels_at = 68;      // the XM header's channel count
constexpr size_t song_length_at = 64;   // its song length
constexpr size_t bpm_at = 78;           // its default BPM
// The trailing space counts: 8 letters, a space, "Module:" with 7 characters and a last space make
// 17. The probe cases cut an image exactly here and one byte before.
constexpr size_t signature_bytes = 17;  // "Extended Module: "

// The good module the other images are cut or patched from: two patterns of four rows, played one
// after the other. It has to stay longer than 200 bytes, because the cases below slice its first
// 100 and 200 bytes without checking.
std::vector<uint8_t> walk_image() {
  FixtureWalk walk;
  walk.pattern_rows = {4, 4};
  walk.orders = {0, 1};
  return fixture_module(walk);
}

// The image comes in by value, so the caller's module stays whole and several bad variants can be
// made from the same one, each with a single field changed.
std::vector<uint8_t> with_u16(std::vector<uint8_t> image, size_t at, uint16_t value) {
  xm_put_u16(&image, at, value);
  return image;
}

// A module whose one 8-bit sample claims `values` values, the image padded with zeros to
// hold them all.
std::vector<uint8_t> sample_claiming(uint32_t values) {
  // Builds a module whose claimed sample length is true of the image, so that a refusal comes from
  // the memory the sample needs and not from missing bytes. The file itself stays under the file
  // size limit: 140000000 values add 140 MB to it, yet need 280 MB once widened to 16 bits.
  XmModule description;
  description.channels = 2;
  description.orders = {0};
  description.patterns = {xm_pattern_make(4, 2)};
  XmInstrument instrument;
  XmSample sample;
  sample.values.assign(16, 0);
  // The writer gets 16 real values, while this length goes into the sample header in their place.
  sample.raw_length_bytes = values;
  instrument.samples = {sample};
  description.instruments = {instrument};
  XmLayout layout;
  std::vector<uint8_t> image = xm_write(&description, &layout);
  // The first sample of the first instrument starts at this offset, so the image ends exactly
  // where the claimed sample ends.
  image.resize(layout.sample_data_offsets[0][0] + values, 0);
  return image;
}

// A module of `channels` channels, every cell empty.
std::vector<uint8_t> channels_module(uint16_t channels) {
  FixtureWalk walk;
  walk.channels = channels;
  return fixture_module(walk);
}

// Returns the status of a load that has to fail. The error starts at -1, so a load that refuses
// without writing a code leaves a value the caller's comparison will notice.
sv_status load_status(const std::vector<uint8_t>& image) {
  sv_status status;
  status.error = -1;
  sv_module* module = sv_load_memory(image.data(), image.size(), &status);
  EXPECT_EQ(module, nullptr) << "loaded where a refusal was expected";
  // EXPECT_EQ carries on after a failure, so a module that loaded against expectation is still
  // freed here; in the expected case this passes null, which sv_free accepts.
  sv_free(module);
  return status;
}

sv_status file_status(const std::string& path) {
  sv_status status;
  status.error = -1;
  sv_module* module = sv_load_file(path.c_str(), &status);
  EXPECT_EQ(module, nullptr) << path << " loaded where a refusal was expected";
  sv_free(module);
  return status;
}

// A stream over bytes in memory, with failures on request.
struct MemoryStream {
  // Borrowed, not owned: the vector has to outlive the stream. As the first member and the one
  // without a default, it can be set alone, as in MemoryStream{&whole}.
  const std::vector<uint8_t>* bytes;
  int64_t at = 0;
  bool read_fails = false;
  bool seek_fails = false;
  bool reads_too_much = false;
  // Any negative value means no claim; 0 would claim an empty stream.
  int64_t claimed_end = -1;  // an end the seek reports instead of the real one
  bool endless = false;      // reads never end (zeros)
};

// Follows the read callback's contract: the count of bytes delivered, 0 at the end, negative on
// failure. The requested failures are tested first, so they win over the real bytes, and none of
// them moves the position.
int64_t memory_read(void* user, void* buffer, size_t bytes) {
  MemoryStream* s = static_cast<MemoryStream*>(user);
  if (s->read_fails) return -1;
  // Claims one byte more than the buffer holds and writes nothing. The loader has to take such a
  // count for a failed read rather than add it to its total.
  if (s->reads_too_much) return static_cast<int64_t>(bytes) + 1;
  if (s->endless) {
    std::memset(buffer, 0, bytes);
    return static_cast<int64_t>(bytes);
  }
  // Signed arithmetic matters here, since a seek may leave the position past the end. With 10
  // bytes and the position at 8, a request for 4 gives 2 and the next gives 0; from position 12
  // the difference is -2, which also reads as the end.
  const int64_t size = static_cast<int64_t>(s->bytes->size());
  int64_t n = size - s->at;
  if (n > static_cast<int64_t>(bytes)) n = static_cast<int64_t>(bytes);
  if (n <= 0) return 0;
  std::memcpy(buffer, s->bytes->data() + s->at, static_cast<size_t>(n));
  s->at += n;
  return n;
}

// Returns the new position counted from the stream's start, or -1 for a target before it, in which
// case the position stays as it was. A target past the end is accepted, and the next read then
// gives 0.
int64_t memory_seek(void* user, int64_t offset, int whence) {
  MemoryStream* s = static_cast<MemoryStream*>(user);
  if (s->seek_fails) return -1;
  // The claim changes only where the end seems to lie. Reads still go by the real size, so a large
  // stream can be reported without holding its bytes.
  const int64_t end = s->claimed_end >= 0 ? s->claimed_end : static_cast<int64_t>(s->bytes->size());
  const int64_t base = whence == SV_SEEK_SET ? 0 : whence == SV_SEEK_CUR ? s->at : end;
  if (base + offset < 0) return -1;
  s->at = base + offset;
  return s->at;
}

sv_status stream_status(MemoryStream* memory, bool seekable) {
  // A null seek callback is how a caller says the stream can't seek; the loader then has to learn
  // the size by reading.
  const sv_stream stream{memory_read, seekable ? memory_seek : nullptr, memory};
  sv_status status;
  status.error = -1;
  sv_module* module = sv_load_stream(&stream, &status);
  EXPECT_EQ(module, nullptr) << "loaded where a refusal was expected";
  sv_free(module);
  return status;
}

// The functions the header declares: on each line that begins a declaration (with a
// lower-case type, not a typedef), the sv_ name right before the first opening parenthesis.
std::set<std::string> header_functions() {
  // The header is read from the source tree when the test runs, so a newly declared function shows
  // up without a list to maintain. If the file can't be opened the set is empty, and the
  // comparison with the null table fails rather than passing quietly.
  std::ifstream file(test_paths::source_dir() + "/include/sonovar/sonovar.h");
  std::set<std::string> names;
  std::string line;
  while (std::getline(file, line)) {
    // Comments, preprocessor lines and indented continuation lines fall out here by their first
    // character. A declaration therefore has to begin in column one, with its name and opening
    // parenthesis on that same line.
    if (line.empty() || line[0] < 'a' || line[0] > 'z' || line.rfind("typedef", 0) == 0) continue;
    const size_t open = line.find('(');
    if (open == std::string::npos) continue;
    // Walks back from the parenthesis over identifier characters. In a line such as "void
    // sv_free(sv_module* module);" the parenthesis is at 12, the walk stops at 5 after the space,
    // and the 7 characters between are sv_free.
    size_t first = open;
    while (first > 0 &&
           (std::isalnum(static_cast<unsigned char>(line[first - 1])) || line[first - 1] == '_')) {
      --first;
    }
    const std::string name = line.substr(first, open - first);
    if (name.rfind("sv_", 0) == 0) names.insert(name);
  }
  return names;
}

// The check is a std::function so that it can capture the test's modules and status by reference;
// it may run only while those locals live.
struct NullCase {
  const char* function;
  std::function<bool()> holds;  // the call with null arguments gives what the rule says
};

// Every public function needs an entry in the table below, and the entry makes its call with null
// arguments. The names are then compared with the header in both directions, so adding a function
// to the header without a case fails the test.
TEST(ApiNull, EveryFunctionOfTheHeaderFollowsTheOneRule) {
  const std::vector<uint8_t> image = walk_image();
  sv_module* loaded = sv_load_memory(image.data(), image.size(), nullptr);
  ASSERT_NE(loaded, nullptr);
  // A second module, already started, so that the null buffer cases reach a player that could
  // really render; with an idle module a result of 0 would prove little.
  sv_module* playing = sv_load_memory(image.data(), image.size(), nullptr);
  ASSERT_EQ(sv_start(playing, "compact", nullptr), 1) << "a null status is allowed";
  sv_status status;
  // Reads the shared status, so the call under test has to run first. Calls that return a pointer
  // compare it with null before the && and then pass 0 here, which leaves just the code and the
  // reason to check.
  const auto refused_as_argument = [&](int result) {
    return result == 0 && status.error == SV_ERROR_ARGUMENT && status.reason[0] != '\0';
  };
  const auto empty = [](const char* text) { return text != nullptr && text[0] == '\0'; };
  sv_position position;
  // Filled with a nonzero pattern so that the zeros expected from sv_get_position can only come
  // from the call itself.
  std::memset(&position, 0x5A, sizeof position);
  float level = -1.0f;

  const NullCase cases[] = {
      {"sv_version", [] { return std::strcmp(sv_version(), SV_VERSION_STRING) == 0; }},
      {"sv_error_text", [] { return std::strcmp(sv_error_text(-7), "unknown error") == 0; }},
      {"sv_rules_available", [] { return sv_rules_available(nullptr) == 0; }},
      {"sv_rules_best", [] { return sv_rules_available(sv_rules_best()) == 1; }},
      {"sv_probe", [] { return sv_probe(nullptr, 100) == nullptr; }},
      {"sv_load_memory",
       [&] {
         // The same refusal is made again without a status, since a caller who passes none must
         // still get a plain null back.
         return sv_load_memory(nullptr, 10, &status) == nullptr && refused_as_argument(0) &&
                sv_load_memory(nullptr, 10, nullptr) == nullptr;
       }},
      {"sv_load_file",
       [&] { return sv_load_file(nullptr, &status) == nullptr && refused_as_argument(0); }},
      {"sv_load_stream",
       [&] {
         // A stream whose read callback is null gets the same refusal as no stream at all, because
         // nothing could be loaded from it.
         const sv_stream no_read{nullptr, nullptr, nullptr};
         return sv_load_stream(nullptr, &status) == nullptr && refused_as_argument(0) &&
                sv_load_stream(&no_read, &status) == nullptr && refused_as_argument(0);
       }},
      {"sv_share", [] { return sv_share(nullptr) == nullptr; }},
      {"sv_free",
       [] {
         // There is no result to compare: the case holds if the call returns at all.
         sv_free(nullptr);
         return true;
       }},
      {"sv_title", [&] { return empty(sv_title(nullptr)); }},
      {"sv_tracker", [&] { return empty(sv_tracker(nullptr)); }},
      {"sv_format", [&] { return empty(sv_format(nullptr)); }},
      {"sv_message", [&] { return empty(sv_message(nullptr)); }},
      {"sv_warnings", [&] { return empty(sv_warnings(nullptr)); }},
      {"sv_channels", [] { return sv_channels(nullptr) == 0; }},
      {"sv_orders", [] { return sv_orders(nullptr) == 0; }},
      {"sv_order_pattern", [] { return sv_order_pattern(nullptr, 0) == -1; }},
      {"sv_instruments", [] { return sv_instruments(nullptr) == 0; }},
      {"sv_instrument_name", [&] { return empty(sv_instrument_name(nullptr, 0)); }},
      {"sv_samples", [] { return sv_samples(nullptr, 0) == 0; }},
      {"sv_sample_name", [&] { return empty(sv_sample_name(nullptr, 0, 0)); }},
      {"sv_start", [&] { return refused_as_argument(sv_start(nullptr, "compact", &status)); }},
      {"sv_start_options_default",
       [] {
         sv_start_options_default(nullptr);
         return true;
       }},
      {"sv_start_with",
       [&] {
         // Null options are the defaults: a start at SV_RATE.
         return refused_as_argument(sv_start_with(nullptr, nullptr, nullptr, &status)) &&
                sv_start_with(loaded, "compact", nullptr, &status) == 1 && status.error == SV_OK;
       }},
      {"sv_rules", [] { return sv_rules(nullptr) == nullptr; }},
      {"sv_stop_order", [] { return sv_stop_order(nullptr) == -1; }},
      {"sv_render",
       [&] {
         int16_t frame[2];
         // A null buffer gives 0 frames whether 100 or none are asked for. That these calls don't
         // advance the song either shows in the position check after the table.
         return sv_render(nullptr, frame, 1) == 0 && sv_render(playing, nullptr, 100) == 0 &&
                sv_render(playing, nullptr, 0) == 0;
       }},
      {"sv_render_float",
       [&] {
         float frame[2];
         return sv_render_float(nullptr, frame, 1) == 0 &&
                sv_render_float(playing, nullptr, 100) == 0 &&
                sv_render_float(playing, nullptr, 0) == 0;
       }},
      {"sv_jump", [] { return sv_jump(nullptr, 0) == 0; }},
      {"sv_stop",
       [] {
         sv_stop(nullptr);
         return true;
       }},
      {"sv_playing", [] { return sv_playing(nullptr) == 0; }},
      {"sv_get_position",
       [&] {
         // On a null module this call clears the caller's struct, unlike sv_levels and
         // sv_pattern_row below, whose cases expect the caller's memory to be left as it was.
         const bool zeroed = sv_get_position(nullptr, &position) == 0 && position.frames == 0 &&
                             position.order == 0 && position.seconds == 0.0;
         return zeroed && sv_get_position(playing, nullptr) == 0;
       }},
      {"sv_length", [] { return sv_length(nullptr) == 0; }},
      {"sv_ended", [] { return sv_ended(nullptr, 0) == 0; }},
      {"sv_levels",
       [&] {
         return sv_levels(nullptr, &level, 1) == 0 && level == -1.0f &&
                sv_levels(playing, nullptr, 4) == 0;
       }},
      {"sv_patterns", [] { return sv_patterns(nullptr) == 0; }},
      {"sv_pattern_rows", [] { return sv_pattern_rows(nullptr, 0) == 0; }},
      {"sv_pattern_row",
       [&] {
         // The sevens are marks: a note still at 7 afterwards shows that the refused call didn't
         // write into the cell.
         sv_cell cell{7, 7, 7, 7, 7};
         return sv_pattern_row(nullptr, 0, 0, &cell, 1) == 0 && cell.note == 7 &&
                sv_pattern_row(loaded, 0, 0, nullptr, 4) == 0;
       }},
      // -2: "not to be had", this call's none.
      {"sv_length_of", [] { return sv_length_of(nullptr, nullptr, 0, SV_RATE) == -2; }},
      {"sv_subsongs",
       [&] {
         return sv_subsongs(nullptr, nullptr, SV_RATE, nullptr, 0) == 0 &&
                sv_subsongs(loaded, nullptr, SV_RATE, nullptr, 4) == 0;
       }},
      {"sv_seek_frame", [] { return sv_seek_frame(nullptr, 0) == 0; }},
      {"sv_seek_seconds", [] { return sv_seek_seconds(nullptr, 1.0) == 0; }},
      {"sv_seek_order_row", [] { return sv_seek_order_row(nullptr, 0, 0) == 0; }},
      {"sv_set_mute", [] { return sv_set_mute(nullptr, 0, 1) == 0; }},
      {"sv_set_solo", [] { return sv_set_solo(nullptr, 0, 1) == 0; }},
      {"sv_set_channel_volume", [] { return sv_set_channel_volume(nullptr, 0, 0.5) == 0; }},
      {"sv_set_tempo_factor", [] { return sv_set_tempo_factor(nullptr, 1.5) == 0; }},
      {"sv_set_pitch_factor", [] { return sv_set_pitch_factor(nullptr, 1.5) == 0; }},
  };
  std::set<std::string> covered;
  for (const NullCase& c : cases) {
    covered.insert(c.function);
    EXPECT_TRUE(c.holds()) << c.function << " breaks the null rule";
  }
  // The null arguments disturbed nothing: the playing module plays from its first frame.
  sv_position at;
  // Runs after the whole table, so a null call that moved the playing module on by even one frame
  // is caught here.
  EXPECT_EQ(sv_get_position(playing, &at), 1);
  EXPECT_EQ(at.frames, 0u);
  // This loop names each declared function that has no case; the set comparison after it also
  // catches the reverse, a case for a function that is no longer declared.
  for (const std::string& function : header_functions()) {
    EXPECT_EQ(covered.count(function), 1u) << function << " has no case in the null table";
  }
  EXPECT_EQ(covered, header_functions()) << "the table names a function the header lacks";
  sv_free(loaded);
  sv_free(playing);
}

// The reason is matched by a part of its text, so its wording may grow around that part, while the
// code has to match exactly.
struct ErrorCase {
  const char* name;
  std::function<sv_status()> refusal;
  sv_error error;
  const char* reason_part;  // words the reason holds
};

// Each test gets a fresh directory of its own, so runs side by side don't meet in the same file
// names.
class ApiErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/sonovar-api-errors.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Removing a file that was never made fails without harm. rmdir takes only an empty directory,
    // so a test that creates another file has to delete it itself, as the case with words.xm does.
    std::remove((dir_ + "/fifo").c_str());
    std::remove((dir_ + "/large.xm").c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(ApiErrors, EveryRefusalSetsItsCodeBesideItsReason) {
  const std::vector<uint8_t> whole = walk_image();
  const std::string text = "this is not a module at all, only some words";
  const std::vector<uint8_t> words(text.begin(), text.end());
  const std::vector<uint8_t> cut(whole.begin(), whole.begin() + 100);
  const std::vector<uint8_t> cut_samples(whole.begin(), whole.end() - 8);
  // Header values of 32768 and above are named as the file holds them, unsigned.
  const std::vector<uint8_t> no_channels = with_u16(whole, channels_at, 0);
  // Read as signed 16-bit numbers, 65535 would be -1, 40000 would be -25536 and 32768 would be
  // -32768, and the reasons expected below would not be found.
  const std::vector<uint8_t> wide = with_u16(whole, channels_at, 65535);
  const std::vector<uint8_t> no_orders = with_u16(whole, song_length_at, 40000);
  const std::vector<uint8_t> no_tempo = with_u16(whole, bpm_at, 32768);
  // 140 million 8-bit values are 280 MB as 16-bit: more than a song may use.
  const std::vector<uint8_t> huge = sample_claiming(140000000);
  // 40 lies between two limits: a load accepts up to 64 channels, the compact rules play at most
  // 32. The module therefore loads, and the refusal comes at the start.
  const std::vector<uint8_t> forty = channels_module(40);
  // Nobody opens the other end, so a plain blocking open for reading would wait forever. The
  // loader has to find out what kind of file this is without blocking.
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  // A sparse file one byte over the limit: refused before a byte is read.
  {
    const int fd = ::open((dir_ + "/large.xm").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Extends the empty file without writing data, to 268435457 bytes, the number the expected
    // reason quotes.
    ASSERT_EQ(ftruncate(fd, off_t{SV_FILE_BYTES_MAX} + 1), 0);
    ::close(fd);
  }
  MemoryStream failing{&whole};
  failing.read_fails = true;
  MemoryStream unseekable{&whole};
  unseekable.seek_fails = true;
  MemoryStream overreading{&whole};
  overreading.reads_too_much = true;
  MemoryStream claims_large{&whole};
  // The bytes behind this stream are few; the refusal has to come from the end that the seek
  // reports.
  claims_large.claimed_end = int64_t{SV_FILE_BYTES_MAX} + 1;
  MemoryStream endless{&whole};
  // Without a seek the loader can't know the size beforehand, so this case comes to an end only if
  // it counts what it reads and stops at the limit.
  endless.endless = true;
  sv_module* module = sv_load_memory(forty.data(), forty.size(), nullptr);
  ASSERT_NE(module, nullptr);
  // A module cut in its sample data loads (what is missing reads as zeros); the compact
  // rules refuse it at the start, as the player refuses the file.
  sv_module* damaged = sv_load_memory(cut_samples.data(), cut_samples.size(), nullptr);
  ASSERT_NE(damaged, nullptr);
  sv_start_options slow;
  sv_start_options_default(&slow);
  slow.rate = 4000;

  // Every start here is tried on the 40-channel module, which the compact rules would refuse
  // anyway. The case with the 4000 Hz rate still expects the rate in its reason, so the rate has
  // to be judged before the channel count.
  const auto start_status = [&](const char* rules, const sv_start_options* options) {
    sv_status status;
    status.error = -1;
    EXPECT_EQ(sv_start_with(module, rules, options, &status), 0);
    return status;
  };
  const ErrorCase cases[] = {
      {"no bytes", [] { return load_status({}); }, SV_ERROR_NOT_MODULE,
       "not a module sonovar plays (XM, S3M, IT, MOD)"},
      {"words", [&] { return load_status(words); }, SV_ERROR_NOT_MODULE, "not a module"},
      {"a module cut in its header", [&] { return load_status(cut); }, SV_ERROR_DAMAGED,
       "the image holds 100 bytes"},
      {"no channels", [&] { return load_status(no_channels); }, SV_ERROR_DAMAGED, " 0 channels"},
      {"65535 channels", [&] { return load_status(wide); }, SV_ERROR_UNSUPPORTED,
       "65535 channels; this player plays 1 to 64"},
      {"a song length of 40000", [&] { return load_status(no_orders); }, SV_ERROR_DAMAGED,
       "song length 40000"},
      {"a tempo of 32768", [&] { return load_status(no_tempo); }, SV_ERROR_DAMAGED,
       "default BPM 32768"},
      {"a sample beyond a song's memory", [&] { return load_status(huge); }, SV_ERROR_UNSUPPORTED,
       "a song may use at most 268435456"},
      {"a null image of some bytes",
       [] {
         // Null data with a size above zero is a wrong argument. The first case differs: an empty
         // image has size 0 and counts as not a module, whatever pointer the empty vector gives.
         sv_status status;
         EXPECT_EQ(sv_load_memory(nullptr, 4, &status), nullptr);
         return status;
       },
       SV_ERROR_ARGUMENT, "no module data"},
      {"a file that is not there", [] { return file_status("/nonexistent/song.xm"); },
       SV_ERROR_UNREADABLE, "cannot open: No such file or directory"},
      {"a folder", [&] { return file_status(dir_); }, SV_ERROR_UNREADABLE,
       "a folder, not a regular file"},
      {"a FIFO nobody writes", [&] { return file_status(dir_ + "/fifo"); }, SV_ERROR_UNREADABLE,
       "a FIFO, not a regular file"},
      {"a device", [] { return file_status("/dev/zero"); }, SV_ERROR_UNREADABLE,
       "a device, not a regular file"},
      {"a file over the size limit", [&] { return file_status(dir_ + "/large.xm"); },
       SV_ERROR_UNSUPPORTED,
       "268435457 bytes, more than the 268435456 (256 MiB) a module may hold"},
      {"a file of words",
       [&] {
         const std::string path = dir_ + "/words.xm";
         // The stream is a temporary, destroyed at the end of this statement, so the file is
         // flushed and closed before the load opens it.
         std::ofstream(path, std::ios::binary)
             .write(reinterpret_cast<const char*>(words.data()),
                    static_cast<std::streamsize>(words.size()));
         const sv_status status = file_status(path);
         std::remove(path.c_str());
         return status;
       },
       SV_ERROR_NOT_MODULE, "not a module"},
      {"a stream whose read fails", [&] { return stream_status(&failing, true); },
       SV_ERROR_UNREADABLE, "the stream's read failed"},
      {"a stream whose seek fails", [&] { return stream_status(&unseekable, true); },
       SV_ERROR_UNREADABLE, "the stream's seek failed"},
      {"a stream that reads more than asked", [&] { return stream_status(&overreading, false); },
       SV_ERROR_UNREADABLE, "the stream's read failed"},
      {"a stream over the size limit", [&] { return stream_status(&claims_large, true); },
       SV_ERROR_UNSUPPORTED, "more than the 268435456 (256 MiB) a module may hold"},
      {"an endless stream that cannot seek", [&] { return stream_status(&endless, false); },
       SV_ERROR_UNSUPPORTED, "more than the 268435456 (256 MiB) bytes a module may hold"},
      {"a rule set this build lacks", [&] { return start_status("nonesuch", nullptr); },
       SV_ERROR_UNSUPPORTED, "this build has no replay rules named nonesuch"},
      {"40 channels by the compact rules", [&] { return start_status("compact", nullptr); },
       SV_ERROR_UNSUPPORTED, "the compact rules play at most 32 channels; this module has 40"},
      {"a damaged module by the compact rules",
       [&] {
         // Calls sv_start directly because start_status is tied to the 40-channel module.
         sv_status status;
         EXPECT_EQ(sv_start(damaged, "compact", &status), 0);
         return status;
       },
       SV_ERROR_DAMAGED, "the compact rules refuse this damaged module"},
      {"a rate below the range", [&] { return start_status("compact", &slow); }, SV_ERROR_ARGUMENT,
       "not 4000 Hz"},
      {"no module to start",
       [] {
         sv_status status;
         EXPECT_EQ(sv_start(nullptr, nullptr, &status), 0);
         return status;
       },
       SV_ERROR_ARGUMENT, "no module"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
#if defined(__EMSCRIPTEN__)
    // Node's file system as WebAssembly sees it gives FIFOs and devices no kind of their own.
    if (std::strcmp(c.name, "a FIFO nobody writes") == 0 || std::strcmp(c.name, "a device") == 0) {
      continue;
    }
#endif
    const sv_status status = c.refusal();
    EXPECT_EQ(status.error, c.error) << sv_error_text(status.error) << ": " << status.reason;
    EXPECT_NE(std::strstr(status.reason, c.reason_part), nullptr) << status.reason;
    // "unknown error" is the text for a number that is no code, as -7 shows in the null table; a
    // code used for a refusal needs a text of its own.
    EXPECT_NE(std::strcmp(sv_error_text(status.error), "unknown error"), 0);
  }
  sv_free(module);
  sv_free(damaged);

  // Success reports SV_OK and no reason, also in a status a refusal filled before.
  sv_status status;
  status.error = SV_ERROR_DAMAGED;
  std::strcpy(status.reason, "left over");
  sv_module* loaded = sv_load_memory(whole.data(), whole.size(), &status);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(status.error, SV_OK);
  EXPECT_STREQ(status.reason, "");
  sv_free(loaded);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(SONOVAR_TEST_EMULATED)
// In the child: the address space held to what it has plus 64 MiB, then the load; exits with
// its error (100 when it loaded).
[[noreturn]] void load_in_little_room(const std::vector<uint8_t>& image) {
  // The first number in statm is the process's total mapped size in pages, the same quantity
  // RLIMIT_AS limits. The image was built before this point, so it is already counted.
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  statm >> pages;
  // With 10000 pages of 4096 bytes, for example, the limit is 40960000 + 67108864 = 108068864
  // bytes. The 64 MiB left over are enough for small allocations but not for the 192 MB the sample
  // needs.
  const rlim_t room =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{64} << 20);
  const rlimit limit{room, room};
  // The limit holds for the rest of the process's life, which is why this runs in a child and
  // never in the test program itself.
  setrlimit(RLIMIT_AS, &limit);
  sv_status status;
  sv_module* module = sv_load_memory(image.data(), image.size(), &status);
  // The parent matches its expected text against the child's standard error, so the reason has to
  // be printed there before the exit.
  std::fprintf(stderr, "%s\n", status.reason);
  // _Exit ends the child at once, without static destructors or exit handlers, which might need
  // memory that is no longer to be had.
  std::_Exit(module == nullptr ? status.error : 100);
}
#endif

// An allocation that fails is a refusal of its own kind, in a child process whose address
// space is held to what it has plus a little (the sanitizers reserve far more than that, and
// an emulator's own mappings are not the program's).
TEST(ApiErrorsMemory, AFailedAllocationIsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(SONOVAR_TEST_EMULATED)
  GTEST_SKIP() << "no address-space limit under a sanitizer or an emulator";
#else
  // 96 million 8-bit values: 192 MB as 16-bit, within a song's budget but not the limit.
  const std::vector<uint8_t> image = sample_claiming(96000000);
  // Both halves have to hold: the exit status carries the error code out of the child, and the
  // printed reason has to contain the words.
  EXPECT_EXIT(load_in_little_room(image), ::testing::ExitedWithCode(SV_ERROR_OUT_OF_MEMORY),
              "out of memory");
#endif
}

TEST(ApiProbe, NamesTheFormatFromTheFirstBytes) {
  const std::vector<uint8_t> whole = walk_image();
  const std::vector<uint8_t> demo = test_read_file(test_paths::source_dir() + "/velmarch.xm");
  // Guards the slice in the table below, which would run past the vector's end if the song were
  // shorter than SV_PROBE_BYTES.
  ASSERT_GT(demo.size(), size_t{SV_PROBE_BYTES});
  std::vector<uint8_t> shifted(whole.begin(), whole.begin() + 200);
  // Moves the signature to offset 1; the probe looks for it at the very start and must not search
  // further in.
  shifted.insert(shifted.begin(), ' ');
  struct ProbeCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* format;  // null: none
  };
  // The probe judges by the signature alone: 17 bytes are enough, 16 are not, and a header cut at
  // 100 bytes is still named although a load of it fails. A name from the probe is thus no promise
  // that the file loads.
  const ProbeCase cases[] = {
      {"a whole module", whole, "XM"},
      {"the demo song's first SV_PROBE_BYTES",
       std::vector<uint8_t>(demo.begin(), demo.begin() + SV_PROBE_BYTES), "XM"},
      {"the signature alone", std::vector<uint8_t>(whole.begin(), whole.begin() + signature_bytes),
       "XM"},
      {"the header cut, which the load refuses",
       std::vector<uint8_t>(whole.begin(), whole.begin() + 100), "XM"},
      {"one byte short of the signature",
       std::vector<uint8_t>(whole.begin(), whole.begin() + signature_bytes - 1), nullptr},
      {"the signature one byte in", shifted, nullptr},
      {"no bytes", {}, nullptr},
      {"words", std::vector<uint8_t>(24, 'x'), nullptr},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const char* format = sv_probe(c.bytes.data(), c.bytes.size());
    if (c.format == nullptr) {
      EXPECT_EQ(format, nullptr) << format;
    } else {
      // Stops here on null, so that the comparison and its message work with a real string.
      ASSERT_NE(format, nullptr);
      EXPECT_STREQ(format, c.format);
    }
  }
  // A module the probe names loads as that format.
  sv_module* module = sv_load_memory(whole.data(), whole.size(), nullptr);
  ASSERT_NE(module, nullptr);
  EXPECT_STREQ(sv_format(module), sv_probe(whole.data(), whole.size()));
  sv_free(module);
}

// The first frames a module renders by the compact rules.
std::vector<int16_t> first_frames(sv_module* module) {
  // A frame is two interleaved values, left and right, so 3000 frames fill 6000 values. The count
  // has to come back in full, so the module mustn't end before that.
  constexpr size_t frames = 3000;
  std::vector<int16_t> out(frames * 2);
  EXPECT_EQ(sv_start(module, "compact", nullptr), 1);
  EXPECT_EQ(sv_render(module, out.data(), frames), frames);
  return out;
}

TEST(ApiStream, LoadsWhatMemoryLoadsFromWhereTheStreamStands) {
  const std::vector<uint8_t> velmarch = test_read_file(test_paths::source_dir() + "/velmarch.xm");
  ASSERT_FALSE(velmarch.empty());
  sv_module* from_memory = sv_load_memory(velmarch.data(), velmarch.size(), nullptr);
  ASSERT_NE(from_memory, nullptr);
  // Rendered sound is the yardstick: loads from a stream and from a file have to give these same
  // values, which compares the modules by what they play and not just by their title.
  const std::vector<int16_t> expected = first_frames(from_memory);
  // The module inside a larger file, the stream standing at its first byte.
  std::vector<uint8_t> container(1000 + velmarch.size(), 0xEE);
  // The filler comes first, so a loader that seeks to the absolute position 0 instead of where the
  // stream stood would read 0xEE bytes and find no signature.
  std::copy(velmarch.begin(), velmarch.end(), container.begin() + 1000);
  for (const bool seekable : {true, false}) {
    SCOPED_TRACE(seekable ? "with a seek" : "without a seek");
    // Made anew in each pass, because the load leaves the position at the end.
    MemoryStream memory{&container};
    memory.at = 1000;
    const sv_stream stream{memory_read, seekable ? memory_seek : nullptr, &memory};
    sv_status status;
    sv_module* module = sv_load_stream(&stream, &status);
    ASSERT_NE(module, nullptr) << status.reason;
    EXPECT_EQ(status.error, SV_OK);
    EXPECT_STREQ(sv_title(module), sv_title(from_memory));
    EXPECT_EQ(first_frames(module), expected);
    // Nothing follows the module in the container, so its end and the container's are the same
    // place, and both ways of loading have to stop there.
    EXPECT_EQ(memory.at, static_cast<int64_t>(container.size())) << "left at its end";
    sv_free(module);
  }
  // A file loads the same.
  sv_module* from_file = sv_load_file((test_paths::source_dir() + "/velmarch.xm").c_str(), nullptr);
  ASSERT_NE(from_file, nullptr);
  EXPECT_EQ(first_frames(from_file), expected);
  sv_free(from_file);
  sv_free(from_memory);
}

}  // namespace
