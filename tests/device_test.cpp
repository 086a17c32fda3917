// The sound device set-up against the scripted device: the requests it sends, which
// read-backs it compares, and the state it leaves on success and on failure.
#include "sound/device.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "engine/engine.h"
#include "mixer/bit_cast.h"
#include "mixer/voice.h"
#include "support/scripted_dsp.h"
#include "support/test_engine.h"

namespace {

// These codes work in two directions: they are the requests expected in the call log, and the keys
// under which answers are scripted.
constexpr unsigned long request_setfmt = 0xC0045005ul;
constexpr unsigned long request_stereo = 0xC0045003ul;
constexpr unsigned long request_speed = 0xC0045002ul;
constexpr unsigned long request_setfragment = 0xC004500Aul;

// Values no set-up would leave, to see what a failed open touched.
constexpr float sentinel_float = -3.5f;
// Negative, so it cannot be mistaken for a rate of 44100 or a block of 2048 frames.
constexpr int32_t sentinel_int = -77;
// Not zero, because a pool reset writes mostly zero bytes and a zero filler would hide it.
constexpr uint8_t sentinel_byte = 0xA5;

class DeviceTest : public testing::Test {
 protected:
  // The handle is declared before the raw pointer because members are initialised in declaration
  // order, and engine_ borrows what the handle holds.
  EngineHandle engine_handle_ = test_engine_make();
  Engine* engine_ = engine_handle_.get();

  // The scripted call log and device_fd live outside the fixture, so without this reset they would
  // carry over from one test to the next. A device_fd of -1 means that no device is open.
  void SetUp() override {
    scripted_dsp_reset();
    device_fd = -1;
    engine_->mix_rate = sentinel_int;
    engine_->mix_rate_inverse = sentinel_float;
    engine_->ramp_length = 12345;
    engine_->ramp_length_inverse = sentinel_float;
    engine_->block_frames = sentinel_int;
    engine_->mix_buffer_frames = sentinel_int;
    // Filling raw bytes covers any padding too, which lets the later check compare the pool byte
    // by byte.
    std::memset(engine_->voice_pool, sentinel_byte, sizeof(engine_->voice_pool));
  }

  // Every value of the success path still holds its sentinel.
  void expect_success_values_untouched() const {
    // mix_rate is left out on purpose: the set-up stores the requested rate even when it fails.
    // The floats are compared by bit pattern, so only the exact sentinel passes.
    EXPECT_EQ(sv_bit_cast<uint32_t>(engine_->mix_rate_inverse),
              sv_bit_cast<uint32_t>(sentinel_float));
    EXPECT_EQ(engine_->ramp_length, 12345u);
    EXPECT_EQ(sv_bit_cast<uint32_t>(engine_->ramp_length_inverse),
              sv_bit_cast<uint32_t>(sentinel_float));
    EXPECT_EQ(engine_->block_frames, sentinel_int);
    EXPECT_EQ(engine_->mix_buffer_frames, sentinel_int);
    const auto* bytes = reinterpret_cast<const uint8_t*>(engine_->voice_pool);
    // Counting the changed bytes gives one failure for the whole pool instead of one per byte.
    size_t changed = 0;
    for (size_t i = 0; i < sizeof(engine_->voice_pool); ++i) changed += bytes[i] != sentinel_byte;
    EXPECT_EQ(changed, 0u) << "the voice pool was touched";
  }

  // Keeps the ioctl calls in the order they were sent; opens and closes are dropped, so the size
  // is the number of requests issued.
  static std::vector<ScriptedCall> requests() {
    std::vector<ScriptedCall> found;
    for (const ScriptedCall& call : scripted_dsp_calls())
      if (call.kind == SCRIPTED_IOCTL) found.push_back(call);
    return found;
  }
};

TEST_F(DeviceTest, AcceptingDeviceGetsTheFourRequestsInOrderOnTheOpenedDescriptor) {
  ASSERT_EQ(sound_open(engine_, 44100), 1);
  const std::vector<ScriptedCall> calls = scripted_dsp_calls();
  // One open plus four requests. This has to be an ASSERT, since the lines below index up to
  // calls[4].
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].kind, SCRIPTED_OPEN);
  EXPECT_EQ(calls[0].path, "/dev/dsp");
  EXPECT_EQ(calls[0].flags, O_WRONLY);
  struct Expected {
    unsigned long request;
    int32_t argument;
  };
  // The last argument packs two numbers: the high half asks for 8 fragments, the low half gives
  // the fragment size as a power of two, 2^11 = 2048 bytes.
  const Expected expected[] = {{request_setfmt, 16},
                               {request_stereo, 1},
                               {request_speed, 44100},
                               {request_setfragment, 0x0008000B}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i + 1].kind, SCRIPTED_IOCTL);
    EXPECT_EQ(calls[i + 1].fd, scripted_dsp_fd);
    EXPECT_EQ(calls[i + 1].request, expected[i].request);
    EXPECT_EQ(calls[i + 1].argument, expected[i].argument);
  }
  EXPECT_EQ(device_fd, scripted_dsp_fd);
  EXPECT_EQ(scripted_dsp_count(SCRIPTED_CLOSE), 0u);
}

TEST_F(DeviceTest, AcceptingDeviceAt44100FixesTheRateValuesAndResetsThePool) {
  ASSERT_EQ(sound_open(engine_, 44100), 1);
  EXPECT_EQ(engine_->mix_rate, 44100);
  // The bit pattern of 1/44100 rounded to float.
  EXPECT_EQ(sv_bit_cast<uint32_t>(engine_->mix_rate_inverse), 0x37BE37C6u);
  EXPECT_EQ(engine_->ramp_length, 128u);
  EXPECT_EQ(sv_bit_cast<uint32_t>(engine_->ramp_length_inverse), sv_bit_cast<uint32_t>(0.0078125f));
  // Counted in frames, not bytes: 2048 stereo frames of 16 bits take 8192 bytes.
  EXPECT_EQ(engine_->block_frames, 2048);
  EXPECT_EQ(engine_->mix_buffer_frames, 2048);
  for (int i = 0; i < voice_pool_size; ++i) {
    Voice expected;
    // Clearing the whole struct first also zeroes any padding, which memcmp compares along with
    // the fields.
    std::memset(&expected, 0, sizeof(expected));
    expected.index = i;
    expected.step_int = 1;
    expected.channel = voice_channel_none;
    ASSERT_EQ(std::memcmp(&engine_->voice_pool[i], &expected, sizeof(Voice)), 0) << "voice " << i;
  }
}

// A device that rewrites one request's argument, and whether the set-up stands.
struct ReadBackCase {
  const char* name;
  unsigned long request;
  int32_t read_back;
  // What the scripted ioctl returns. It is varied separately from read_back to show that the
  // return value plays no part in the decision.
  int result;
  bool accepted;
  size_t requests_issued;  // requests sent before the set-up stopped (4 when accepted)
};

std::ostream& operator<<(std::ostream& out, const ReadBackCase& c) {
  return out << c.name;
}

// DeviceTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class DeviceReadBackTest : public DeviceTest, public testing::WithParamInterface<ReadBackCase> {};

TEST_P(DeviceReadBackTest, OnlyTheReadBackArgumentDecides) {
  const ReadBackCase& c = GetParam();
  // The answer has to be scripted before sound_open, which sends its requests during the call.
  scripted_dsp_answer(c.request, c.read_back, c.result);
  const int opened = sound_open(engine_, 44100);
  EXPECT_EQ(opened, c.accepted ? 1 : 0);
  EXPECT_EQ(requests().size(), c.requests_issued);
  EXPECT_EQ(engine_->mix_rate, 44100);
  if (c.accepted) {
    EXPECT_EQ(device_fd, scripted_dsp_fd);
    EXPECT_EQ(scripted_dsp_count(SCRIPTED_CLOSE), 0u);
    EXPECT_EQ(engine_->ramp_length, 128u);
  } else {
    // A refused set-up must close the descriptor it opened, exactly once and as its last call, and
    // put device_fd back to -1 so that a later sound_close has nothing to close.
    ASSERT_EQ(scripted_dsp_count(SCRIPTED_CLOSE), 1u);
    EXPECT_EQ(scripted_dsp_calls().back().fd, scripted_dsp_fd);
    EXPECT_EQ(device_fd, -1);
    expect_success_values_untouched();
  }
}

// requests_issued shows where each comparison happens: a wrong format stops after request 1, mono
// after request 2, a wrong fragment size after request 4, and the rate is not compared. For
// fragments just the low half counts: 0x0004000B passes because its low half is still 0x000B,
// while 0x000B0008 fails because its low half is 8.
INSTANTIATE_TEST_SUITE_P(
    Requests, DeviceReadBackTest,
    testing::Values(
        ReadBackCase{"format_read_back_as_unsigned_8_bit_closes", request_setfmt, 8, 0, false, 1},
        ReadBackCase{"format_read_back_as_16_from_a_failed_call_passes", request_setfmt, 16, -1,
                     true, 4},
        ReadBackCase{"mono_read_back_closes", request_stereo, 0, 0, false, 2},
        ReadBackCase{"rate_read_back_as_48000_is_ignored", request_speed, 48000, 0, true, 4},
        ReadBackCase{"rate_request_failing_is_ignored", request_speed, 0, -1, true, 4},
        ReadBackCase{"fewer_fragments_of_the_same_size_pass", request_setfragment, 0x0004000B, 0,
                     true, 4},
        ReadBackCase{"fragment_size_1024_closes", request_setfragment, 0x0008000A, 0, false, 4},
        ReadBackCase{"fragment_size_in_the_high_half_only_closes", request_setfragment, 0x000B0008,
                     0, false, 4}),
    [](const testing::TestParamInfo<ReadBackCase>& info) { return info.param.name; });

// An argument left alone still holds the value that was asked for, so the comparisons pass
// although every call returns -1.
TEST_F(DeviceTest, RequestsThatFailButLeaveTheirArgumentAreAccepted) {
  for (unsigned long request : {request_setfmt, request_stereo, request_speed, request_setfragment})
    scripted_dsp_answer_unchanged(request, -1);
  EXPECT_EQ(sound_open(engine_, 44100), 1);
  EXPECT_EQ(requests().size(), 4u);
  EXPECT_EQ(scripted_dsp_count(SCRIPTED_CLOSE), 0u);
}

TEST_F(DeviceTest, RejectedRateStillMixesAtTheRequestedRate) {
  scripted_dsp_answer(request_speed, 44100);
  ASSERT_EQ(sound_open(engine_, 48000), 1);
  // The device reported 44100, but that answer is not taken over, so the ramp length below follows
  // from 48000 as well.
  EXPECT_EQ(engine_->mix_rate, 48000);
  EXPECT_EQ(engine_->ramp_length, 139u);  // 48000 x 128 / 44100 = 139.3, truncated
}

// With no descriptor there is nothing to configure or close. The rate of 22050 differs from the
// sentinel, which proves that it was stored despite the failure.
TEST_F(DeviceTest, FailedOpenCallsNoCloseAndTouchesOnlyTheRate) {
  scripted_dsp_fail_open();
  EXPECT_EQ(sound_open(engine_, 22050), 0);
  EXPECT_EQ(scripted_dsp_count(SCRIPTED_OPEN), 1u);
  EXPECT_EQ(scripted_dsp_count(SCRIPTED_IOCTL), 0u);
  EXPECT_EQ(scripted_dsp_count(SCRIPTED_CLOSE), 0u);
  EXPECT_EQ(device_fd, -1);
  EXPECT_EQ(engine_->mix_rate, 22050);
  expect_success_values_untouched();
}

TEST_F(DeviceTest, CloseClosesTheOpenDescriptorOnceAndForgetsIt) {
  ASSERT_EQ(sound_open(engine_, 44100), 1);
  sound_close();
  // The second call must find device_fd at -1 and do nothing. Closing the same number again could
  // hit an unrelated file that had since been given it.
  sound_close();
  EXPECT_EQ(scripted_dsp_count(SCRIPTED_CLOSE), 1u);
  EXPECT_EQ(scripted_dsp_calls().back().fd, scripted_dsp_fd);
  EXPECT_EQ(device_fd, -1);
}

TEST_F(DeviceTest, CloseWithoutDeviceDoesNothing) {
  sound_close();
  EXPECT_TRUE(scripted_dsp_calls().empty());
}

// The rate values without a device: the offline renderer's path.
struct RateCase {
  int32_t rate;
  uint32_t ramp_length;
};

TEST(EngineSetRate, RampLengthTruncatesAndNeverFallsToZero) {
  // The length is rate x 128 / 44100, truncated, with a floor of 1. The pair 345 and 344 sits on
  // either side of the floor: 345 gives 1.001, hence 1, while 344 gives 0.998, which truncates to
  // 0 and is raised to 1.
  const RateCase cases[] = {{44100, 128},  {48000, 139}, {22050, 64}, {8000, 23}, {96000, 278},
                            {192000, 557}, {345, 1},     {344, 1},    {100, 1}};
  const EngineHandle engine = test_engine_make();
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.rate);
    engine_set_rate(engine.get(), c.rate);
    EXPECT_EQ(engine->mix_rate, c.rate);
    EXPECT_EQ(engine->ramp_length, c.ramp_length);
    // This inverse is why the length may not be 0. Dividing in double and then rounding to float
    // gives a value that can be compared exactly.
    EXPECT_EQ(engine->ramp_length_inverse, static_cast<float>(1.0 / c.ramp_length));
    EXPECT_EQ(engine->mix_rate_inverse, static_cast<float>(1.0 / c.rate));
  }
}

}  // namespace
