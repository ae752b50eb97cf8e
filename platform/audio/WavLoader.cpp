// SDL2 side of WAV loading: SDL_LoadWAV, then SDL_AudioStreams convert the
// samples to float stereo at 48 kHz.
#include "platform/audio/WavLoader.h"

#include "platform/audio/WavFileBytes.h"

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace halvek::platform {

namespace {

struct WavBuffer {
    Uint8* data = nullptr;
    ~WavBuffer() { SDL_FreeWAV(data); }
};

struct StreamHandle {
    SDL_AudioStream* stream = nullptr;
    ~StreamHandle() {
        if (stream) {
            SDL_FreeAudioStream(stream);
        }
    }
};

constexpr int kFrameBytes = static_cast<int>(2 * sizeof(float));
constexpr int kPutBytes = 4096;
// Without a rate change, pieces this large: the stream never holds more than
// one piece's output.
constexpr int kConvertPutBytes = 64 * 1024;

// Runs `bytes` bytes through one SDL audio stream into whole float stereo
// frames, taking the output out after every piece so the stream never holds
// the whole clip beside `out`. False on a stream failure.
bool convert(SDL_AudioFormat format, Uint8 channels, int fromRate, int toRate, const void* data, int bytes,
             std::vector<float>& out) {
    out.clear();
    if (fromRate <= 0 || toRate <= 0) {
        return false;
    }
    StreamHandle s;
    s.stream = SDL_NewAudioStream(format, channels, fromRate, AUDIO_F32LSB, 2, toRate);
    if (!s.stream) {
        return false;
    }
    // A resampling stream given the whole clip in one put loses its last few
    // hundred source frames even after the flush; fed in pieces it keeps them.
    // A piece is a whole number of input frames.
    const int frameBytes = static_cast<int>(SDL_AUDIO_BITSIZE(format) / 8) * channels;
    if (frameBytes <= 0) {
        return false;
    }
    // The clip's frames at the new rate, never more: what comes out is in
    // proportion to what went in.
    const std::int64_t inputFrames = bytes / frameBytes;
    const std::int64_t clipFrames = (inputFrames * toRate + fromRate / 2) / fromRate;
    const std::size_t limit = static_cast<std::size_t>(clipFrames) * 2;
    out.reserve(limit);
    const auto drain = [&]() -> bool {
        for (;;) {
            const std::size_t room = (limit - out.size()) * sizeof(float);
            const int available = SDL_AudioStreamAvailable(s.stream);
            int want = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(available, 0)), room));
            want -= want % kFrameBytes;
            if (want <= 0) {
                return true;
            }
            const std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(want) / sizeof(float));
            const int got = SDL_AudioStreamGet(s.stream, out.data() + at, want);
            if (got < 0) {
                return false;
            }
            out.resize(at + static_cast<std::size_t>(got - got % kFrameBytes) / sizeof(float));
            if (got == 0) {
                return true;
            }
        }
    };
    const bool resample = fromRate != toRate;
    const int piece = std::max(1, (resample ? kPutBytes : kConvertPutBytes) / frameBytes) * frameBytes;
    const auto* bytesIn = static_cast<const Uint8*>(data);
    for (int done = 0; done < bytes;) {
        const int count = std::min(piece, bytes - done);
        if (SDL_AudioStreamPut(s.stream, bytesIn + done, count) != 0 || !drain()) {
            return false;
        }
        done += count;
    }
    // Even in pieces it keeps back the last ones when it shrinks the rate
    // several times over (a few thousand frames at 384 kHz): a tenth of a
    // second of silence after the clip pushes them out, and the result is
    // cut to the clip's length at the new rate. Zero bytes are silence in the
    // signed and float formats the resampling step is given.
    if (resample && SDL_AUDIO_ISSIGNED(format)) {
        static const Uint8 silence[kPutBytes] = {};
        for (int left = fromRate / 10 * frameBytes; left > 0;) {
            const int count = std::min(piece, left);
            if (SDL_AudioStreamPut(s.stream, silence, count) != 0 || !drain()) {
                return false;
            }
            left -= count;
        }
    }
    if (SDL_AudioStreamFlush(s.stream) != 0) {
        return false;
    }
    return drain();
}

} // namespace

WavLoadResult loadWavAsStereoFloat48k(const std::string& path) {
    WavLoadResult result;
    SDL_ClearError();
    SDL_AudioSpec wavFormat;
    SDL_zero(wavFormat);
    WavBuffer wav;
    Uint32 length = 0;
    WavCut cut;
    {
        std::vector<std::uint8_t> file;
        if (readWavFileBytes(path, file)) cut = cutWavData(file, kWavMaxSeconds);
        if (file.empty() ||
            !SDL_LoadWAV_RW(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())), 1, &wavFormat, &wav.data,
                            &length)) {
            result.status = WavLoadResult::Status::LoadFailed;
            result.error = SDL_GetError();
            return result;
        }
    }
    if (wavFormat.freq < kWavMinSampleRate || wavFormat.freq > kWavMaxSampleRate) {
        result.status = WavLoadResult::Status::LoadFailed;
        result.error = "WAV sample rate " + std::to_string(wavFormat.freq) + " Hz is outside " +
                       std::to_string(kWavMinSampleRate) + " to " + std::to_string(kWavMaxSampleRate) + " Hz";
        return result;
    }
    result.status = WavLoadResult::Status::ConversionFailed;
    if (length > static_cast<Uint32>(INT32_MAX)) {
        result.error = "WAV data too large";
        return result;
    }

    // Sample format and channels first, at the file's own rate; then the rate.
    // In one step SDL2's resampler pads the end of 8-bit unsigned data with
    // zero bytes, which decode as full negative scale and click.
    std::vector<float> stereo;
    if (!convert(wavFormat.format, wavFormat.channels, wavFormat.freq, wavFormat.freq, wav.data,
                 static_cast<int>(length), stereo)) {
        result.error = SDL_GetError();
        return result;
    }
    SDL_FreeWAV(wav.data);  // decoded samples are not needed past the first step
    wav.data = nullptr;
    if (wavFormat.freq == 48000) {
        result.samples = std::move(stereo);
    } else if (stereo.size() > static_cast<std::size_t>(INT32_MAX) / sizeof(float) ||
               !convert(AUDIO_F32LSB, 2, wavFormat.freq, 48000, stereo.data(),
                        static_cast<int>(stereo.size() * sizeof(float)), result.samples)) {
        result.error = SDL_GetError();
        result.samples.clear();
        return result;
    }
    if (result.samples.empty()) {
        result.error = SDL_GetError();
        return result;
    }
    if (cut.cut) {
        result.note = "WAV of " + std::to_string(static_cast<long long>(cut.secondsBefore)) +
                      " s cut to its first " + std::to_string(kWavMaxSeconds) + " s";
    }
    result.status = WavLoadResult::Status::Ok;
    return result;
}

} // namespace halvek::platform
