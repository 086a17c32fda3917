// sv_bit_cast: the bits of one trivially copyable value read as another type of the same
// size, as std::bit_cast, over the compiler's builtin: one standard library the engine
// builds with (emscripten's libc++ 13) has no std::bit_cast.  No process-wide values; any
// thread.
#pragma once

#include <cstdint>
#include <type_traits>

// `from`'s object representation as a `To`; usable in constant expressions.
template <class To, class From>
[[nodiscard]] constexpr To sv_bit_cast(const From& from) noexcept {
  static_assert(sizeof(To) == sizeof(From), "a bit cast keeps the size");
  static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>,
                "a bit cast copies the object representation");
  return __builtin_bit_cast(To, from);
}

// 1.0f is sign 0, biased exponent 127, significand 0: the builtin reads bits, not values.
static_assert(sv_bit_cast<uint32_t>(1.0f) == 0x3F800000u, "IEEE single precision bits");
