// The software mixer as plain functions over clips, voices and the listener:
// no device, no lock, no allocation. The audio callback runs these.
#pragma once

#include "engine/audio/AudioClip.h"
#include "engine/audio/AudioListener.h"
#include "engine/audio/AudioVoice.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace halvek {

using AudioClipMap = std::unordered_map<std::uint32_t, AudioClip>;
using AudioVoiceMap = std::unordered_map<std::uint32_t, AudioVoice>;

// Frames mixed for a request of `bytes` bytes: none for 0, otherwise whole
// frames rounded up (a request of 3 bytes mixes one frame).
std::size_t audioFramesForRequest(std::size_t bytes);

// Zeroes `frames` stereo frames at `out` and adds every voice into them,
// advancing the cursors. Voices that are not playing, whose clip is missing
// or empty, or that ran out during this call are removed afterwards.
void mixVoices(const AudioClipMap& clips, AudioVoiceMap& voices, const AudioListener& listener,
               float* out, std::size_t frames);

// Soft clip: every sample becomes tanh(sample).
void softClip(float* samples, std::size_t count);

} // namespace halvek
