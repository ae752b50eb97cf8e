// The engine's sample format: interleaved 32-bit float, stereo, 48000 Hz.
#pragma once

#include <cstddef>

namespace halvek {

inline constexpr int kAudioSampleRate = 48000;
inline constexpr int kAudioChannels = 2;
// One frame is a left and a right float.
inline constexpr std::size_t kAudioBytesPerFrame = kAudioChannels * sizeof(float);

} // namespace halvek
