// SDL2 side of WAV loading: SDL's WAV reader decodes the file's data a piece
// of whole blocks at a time, and SDL_AudioStreams convert each piece to float
// stereo at 48 kHz as it comes, until the clip is whole or at its longest.
#include "platform/audio/WavLoader.h"

#include "platform/audio/WavFileBytes.h"

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace halvek::platform {

namespace {

// The sample format SDL reads a WAV into (rate, channels, sample type): the
// record SDL_LoadWAV_RW fills and returns.
using SdlWavFormat = std::remove_pointer_t<decltype(SDL_LoadWAV_RW(nullptr, 0, nullptr, nullptr, nullptr))>;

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
// Bytes of the file's data read and decoded at a time (whole blocks of its
// format, at least one).
constexpr std::uint64_t kPieceBytes = 256 * 1024;

void writeU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A small WAV file in memory for SDL's reader: the file's own format chunk
// and a data chunk holding one piece of the file's data.
class WavPiece {
public:
    explicit WavPiece(const std::vector<std::uint8_t>& format)
        : header_(20 + format.size() + (format.size() & 1u) + 8) {
        bytes_.assign(header_, 0);
        std::memcpy(bytes_.data(), "RIFF", 4);
        std::memcpy(bytes_.data() + 8, "WAVEfmt ", 8);
        writeU32(bytes_, 16, static_cast<std::uint32_t>(format.size()));
        std::copy(format.begin(), format.end(), bytes_.begin() + 20);
        std::memcpy(bytes_.data() + header_ - 8, "data", 4);
    }

    // Reads `count` bytes of `file` from `offset` as the data chunk and
    // decodes them. False, with SDL's error set, when either fails.
    bool decode(const RegularFile& file, std::uint64_t offset, std::size_t count, SdlWavFormat& wavFormat,
                WavBuffer& decoded, Uint32& length) {
        bytes_.resize(header_ + count);
        if (readFileAt(file.fd.get(), reinterpret_cast<char*>(bytes_.data() + header_), count, offset) !=
            static_cast<std::int64_t>(count)) {
            SDL_SetError("Could not read the WAV data");
            return false;
        }
        writeU32(bytes_, 4, static_cast<std::uint32_t>(bytes_.size() - 8));
        writeU32(bytes_, header_ - 4, static_cast<std::uint32_t>(count));
        SDL_FreeWAV(decoded.data);
        decoded.data = nullptr;
        SDL_zero(wavFormat);
        return SDL_LoadWAV_RW(SDL_RWFromConstMem(bytes_.data(), static_cast<int>(bytes_.size())), 1, &wavFormat,
                              &decoded.data, &length) != nullptr;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t header_ = 0;
};

// Takes whole float stereo frames out of `stream` into `into` until it holds
// `limit` floats or the stream has none ready. False on a stream failure.
bool drain(SDL_AudioStream* stream, std::vector<float>& into, std::size_t limit) {
    for (;;) {
        if (into.size() >= limit) return true;
        const std::size_t room = (limit - into.size()) * sizeof(float);
        const int available = SDL_AudioStreamAvailable(stream);
        int want = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(available, 0)), room));
        want -= want % kFrameBytes;
        if (want <= 0) return true;
        const std::size_t at = into.size();
        into.resize(at + static_cast<std::size_t>(want) / sizeof(float));
        const int got = SDL_AudioStreamGet(stream, into.data() + at, want);
        if (got < 0) return false;
        into.resize(at + static_cast<std::size_t>(got - got % kFrameBytes) / sizeof(float));
        if (got == 0) return true;
    }
}

// Decoded samples to float stereo at 48 kHz, piece by piece: sample format
// and channels first, at the file's own rate, then the rate (in one step
// SDL2's resampler pads the end of 8-bit unsigned data with zero bytes,
// which decode as full negative scale and click). Output is taken after
// every put, so no stream ever holds more than a piece, and `out` never
// grows past `mostFrames` frames.
class StereoConverter {
public:
    StereoConverter(std::vector<float>& out, std::uint64_t mostFrames) : out_(out), mostFrames_(mostFrames) {}

    bool start(const SdlWavFormat& wavFormat) {
        fromRate_ = wavFormat.freq;
        inFrameBytes_ = static_cast<int>(SDL_AUDIO_BITSIZE(wavFormat.format) / 8) * wavFormat.channels;
        if (fromRate_ <= 0 || inFrameBytes_ <= 0) return false;
        format_.stream = SDL_NewAudioStream(wavFormat.format, wavFormat.channels, fromRate_, AUDIO_F32LSB, 2, fromRate_);
        if (!format_.stream) return false;
        if (fromRate_ != 48000) {
            rate_.stream = SDL_NewAudioStream(AUDIO_F32LSB, 2, fromRate_, AUDIO_F32LSB, 2, 48000);
            if (!rate_.stream) return false;
        }
        return true;
    }

    // Converts `bytes` bytes of decoded samples (whole frames).
    bool put(const Uint8* data, std::size_t bytes) {
        const std::size_t piece = static_cast<std::size_t>(std::max(1, kConvertPutBytes / inFrameBytes_) * inFrameBytes_);
        for (std::size_t done = 0; done < bytes;) {
            const std::size_t count = std::min(piece, bytes - done);
            if (SDL_AudioStreamPut(format_.stream, data + done, static_cast<int>(count)) != 0 || !takeFormatted())
                return false;
            done += count;
        }
        return true;
    }

    // Lets the streams give out what they hold back.
    bool finish() {
        if (SDL_AudioStreamFlush(format_.stream) != 0 || !takeFormatted()) return false;
        if (!rate_.stream) return true;
        if (!resample(stereo_.size())) return false;
        // Even in pieces the resampler keeps back the last ones when it
        // shrinks the rate several times over (a few thousand frames at
        // 384 kHz): a tenth of a second of silence after the clip pushes them
        // out, and the result is cut to the clip's length at 48 kHz.
        static const Uint8 silence[kPutBytes] = {};
        for (int left = fromRate_ / 10 * kFrameBytes; left > 0;) {
            const int count = std::min(kPutBytes, left);
            if (SDL_AudioStreamPut(rate_.stream, silence, count) != 0 || !drain(rate_.stream, out_, rateLimit()))
                return false;
            left -= count;
        }
        return SDL_AudioStreamFlush(rate_.stream) == 0 && drain(rate_.stream, out_, rateLimit());
    }

private:
    std::size_t mostFloats() const { return static_cast<std::size_t>(mostFrames_) * 2; }

    // The frames put into the resampler so far, at 48 kHz, never more than
    // the longest clip: what comes out is in proportion to what went in.
    std::size_t rateLimit() const {
        const std::uint64_t frames = (resampled_ * 48000 + static_cast<std::uint64_t>(fromRate_) / 2) /
                                     static_cast<std::uint64_t>(fromRate_);
        return static_cast<std::size_t>(std::min(frames, mostFrames_)) * 2;
    }

    bool takeFormatted() {
        if (!rate_.stream) return drain(format_.stream, out_, mostFloats());
        const int available = std::max(SDL_AudioStreamAvailable(format_.stream), 0);
        if (!drain(format_.stream, stereo_, stereo_.size() + static_cast<std::size_t>(available) / sizeof(float)))
            return false;
        // A resampling stream given a long run in one put loses its last few
        // hundred source frames even after the flush; fed in pieces it keeps
        // them. Whole pieces now, the rest with the next decoded piece.
        constexpr std::size_t kPieceFloats = kPutBytes / sizeof(float);
        return resample(stereo_.size() - stereo_.size() % kPieceFloats);
    }

    // Puts the first `floats` floats of stereo_ into the resampler, a piece at a time.
    bool resample(std::size_t floats) {
        constexpr std::size_t kPieceFloats = kPutBytes / sizeof(float);
        for (std::size_t done = 0; done < floats;) {
            const std::size_t count = std::min(kPieceFloats, floats - done);
            if (SDL_AudioStreamPut(rate_.stream, stereo_.data() + done, static_cast<int>(count * sizeof(float))) != 0)
                return false;
            resampled_ += count / 2;
            if (!drain(rate_.stream, out_, rateLimit())) return false;
            done += count;
        }
        stereo_.erase(stereo_.begin(), stereo_.begin() + static_cast<std::ptrdiff_t>(floats));
        return true;
    }

    std::vector<float>& out_;
    std::uint64_t mostFrames_;
    int fromRate_ = 0;
    int inFrameBytes_ = 0;
    StreamHandle format_;
    StreamHandle rate_;
    std::vector<float> stereo_;    // formatted at the file's rate, not yet resampled
    std::uint64_t resampled_ = 0;  // frames put into the resampler
};

WavLoadResult failed(WavLoadResult::Status status) {
    WavLoadResult result;
    result.status = status;
    result.error = SDL_GetError();
    return result;
}

} // namespace

WavLoadResult loadWavAsStereoFloat48k(const std::string& path) {
    SDL_ClearError();
    RegularFile file;
    if (!openWavFile(path, file)) return failed(WavLoadResult::Status::LoadFailed);
    WavLayout layout;
    if (!readWavLayout(file, layout)) {
        // SDL's reader says what is wrong with the file's first bytes.
        std::vector<std::uint8_t> head = readWavHead(file);
        SdlWavFormat wavFormat;
        WavBuffer wav;
        Uint32 length = 0;
        if (head.empty() || SDL_LoadWAV_RW(SDL_RWFromConstMem(head.data(), static_cast<int>(head.size())), 1, &wavFormat,
                                           &wav.data, &length) != nullptr) {
            SDL_SetError("no format chunk of at most %u bytes followed by a data chunk", kWavLongestFormatChunk);
        }
        return failed(WavLoadResult::Status::LoadFailed);
    }

    // The first piece tells the sample format and rate (and SDL refuses a
    // format it cannot read before anything more is read).
    const std::uint64_t blocks = layout.dataLength / layout.blockAlign;
    const std::uint64_t pieceBlocks = std::max<std::uint64_t>(1, kPieceBytes / layout.blockAlign);
    WavPiece piece(layout.format);
    SdlWavFormat wavFormat;
    WavBuffer decoded;
    Uint32 length = 0;
    std::uint64_t block = std::min(pieceBlocks, blocks);
    if (!piece.decode(file, layout.dataOffset, static_cast<std::size_t>(block * layout.blockAlign), wavFormat, decoded,
                      length))
        return failed(WavLoadResult::Status::LoadFailed);
    if (wavFormat.freq < kWavMinSampleRate || wavFormat.freq > kWavMaxSampleRate) {
        WavLoadResult result;
        result.status = WavLoadResult::Status::LoadFailed;
        result.error = "WAV sample rate " + std::to_string(wavFormat.freq) + " Hz is outside " +
                       std::to_string(kWavMinSampleRate) + " to " + std::to_string(kWavMaxSampleRate) + " Hz";
        return result;
    }
    const auto rate = static_cast<std::uint64_t>(wavFormat.freq);

    // Only the blocks that hold the longest clip at this rate are read.
    const std::uint64_t mostSourceFrames = (kWavMaxClipFrames * rate + 47999) / 48000;
    const std::uint64_t usedBlocks =
        std::min(blocks, (mostSourceFrames + layout.framesPerBlock - 1) / layout.framesPerBlock);
    const std::uint64_t clipFrames =
        std::min(kWavMaxClipFrames, (usedBlocks * layout.framesPerBlock * 48000 + rate / 2) / rate);

    WavLoadResult result;
    result.status = WavLoadResult::Status::ConversionFailed;
    result.samples.reserve(static_cast<std::size_t>(clipFrames) * 2);
    StereoConverter converter(result.samples, kWavMaxClipFrames);
    if (!converter.start(wavFormat) || !converter.put(decoded.data, length)) return failed(result.status);
    while (block < usedBlocks) {
        const std::uint64_t count = std::min(pieceBlocks, usedBlocks - block);
        if (!piece.decode(file, layout.dataOffset + block * layout.blockAlign,
                          static_cast<std::size_t>(count * layout.blockAlign), wavFormat, decoded, length))
            return failed(WavLoadResult::Status::LoadFailed);
        if (!converter.put(decoded.data, length)) return failed(result.status);
        block += count;
    }
    SDL_FreeWAV(decoded.data);
    decoded.data = nullptr;
    if (!converter.finish() || result.samples.empty()) return failed(result.status);
    if (usedBlocks < blocks) {
        const double seconds =
            static_cast<double>(blocks * layout.framesPerBlock) / static_cast<double>(rate);
        result.note = "WAV of " + std::to_string(static_cast<long long>(seconds)) + " s cut to its first " +
                      std::to_string(kWavMaxSeconds) + " s, the longest a sound keeps (" +
                      std::to_string(kWavMaxClipFrames) + " frames of 48 kHz float stereo, " +
                      std::to_string((kWavMaxClipBytes + (1u << 19)) >> 20) + " MiB)";
    }
    result.status = WavLoadResult::Status::Ok;
    return result;
}

} // namespace halvek::platform
