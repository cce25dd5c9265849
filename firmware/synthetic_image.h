// The synthetic test images that a build makes for the simulated device
// when it is given no firmware: a header, then bytes of a seeded xorshift
// generator. The same generator writes them (tools/make_image.cpp) and
// recognises them by their bytes, wherever they come from.
#pragma once

#include <cstdint>

// The seed of the image that a build without a firmware image carries.
constexpr uint64_t kSyntheticImageSeed = 1;

// Bodies shorter than this are too short to tell from other bytes.
constexpr uint32_t kSyntheticBodyMinimum = 4096;

inline uint64_t SyntheticStart(uint64_t seed) {
  return seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
}

// The next byte of the stream; `state` moves on.
inline unsigned char SyntheticNext(uint64_t* state) {
  uint64_t x = *state;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  *state = x;
  return static_cast<unsigned char>(x >> 24);
}

// 1 when the `size` bytes of `image` after its 128-byte header are, all of
// them and at least kSyntheticBodyMinimum, the generator's bytes for the
// default seed at those offsets: the build's synthetic image, whatever its
// header says. 0 otherwise.
inline int IsSyntheticImage(const unsigned char* image, uint32_t size) {
  if (size < 128 + kSyntheticBodyMinimum) return 0;
  uint64_t state = SyntheticStart(kSyntheticImageSeed);
  for (uint32_t i = 0; i < 128; ++i) SyntheticNext(&state);
  for (uint32_t i = 128; i < size; ++i)
    if (image[i] != SyntheticNext(&state)) return 0;
  return 1;
}
