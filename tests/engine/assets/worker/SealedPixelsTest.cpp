// Pixels from a worker to the editor in sealed memory: what is sent comes
// back whole, across pieces, copied or left mapped (a mapped piece goes once
// wholly read); anything that is not what its description says
// (unsealed or resizable memory, a piece of the wrong size, a count that
// does not add up, a size past the largest texture, a pipe in place of
// memory, nothing at all) is refused before a byte of it is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/assets/worker/SealedPixelsReceive.h"
#include "engine/assets/worker/SealedPixelsSend.h"

namespace halvek {
namespace {

struct SocketPair {
    FileDescriptor worker;
    FileDescriptor editor;
    SocketPair() {
        int ends[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        worker = FileDescriptor(ends[0]);
        editor = FileDescriptor(ends[1]);
    }
};

// Copies `bytes` bytes to `to` as whole blocks: a loop over each byte is what
// makes a test of tens of megabytes slow under a sanitizer.
void copyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes) {
    if (bytes > 0) std::memcpy(to, from, bytes);
}

// Byte i is i * 7 + i / 4096, which repeats every MiB: the pixels are copied
// from one MiB of it.
TextureAsset rgba(std::uint32_t width, std::uint32_t height) {
    static const std::vector<std::uint8_t> pattern = [] {
        std::vector<std::uint8_t> bytes(std::size_t{1} << 20);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
        return bytes;
    }();
    TextureAsset texture;
    texture.width = width;
    texture.height = height;
    texture.data.resize(std::size_t{width} * height * 4);
    for (std::size_t at = 0; at < texture.data.size(); at += pattern.size())
        copyBytes(texture.data.data() + at, pattern.data(), std::min(pattern.size(), texture.data.size() - at));
    return texture;
}

TEST(SealedPixels, WhatIsSentComesBackWhole) {
    // One piece, and one just past a piece so that a second, short one follows.
    for (const std::uint32_t height : {16u, 2049u}) {
        for (const bool mapped : {false, true}) {
            SocketPair pair;
            const TextureAsset sent = rgba(4096, height);
            sendSealedTexture(pair.worker.get(), sent);
            std::string why;
            const std::optional<TextureAsset> got =
                mapped ? receiveMappedTexture(pair.editor.get(), why)
                       : receiveSealedTexture(pair.editor.get(), sent.data.size() * 2, why);
            ASSERT_TRUE(got) << why;
            EXPECT_EQ(got->width, 4096u);
            EXPECT_EQ(got->height, height);
            if (mapped) {
                ASSERT_TRUE(got->mapped);
                EXPECT_TRUE(got->data.empty());
                ASSERT_EQ(got->mapped->size(), sent.data.size());
                EXPECT_TRUE(std::equal(sent.data.begin(), sent.data.end(), got->mapped->data()));
            } else {
                EXPECT_GE(got->data.capacity(), sent.data.size() * 2);  // room asked for
                EXPECT_TRUE(got->data == sent.data);
            }
        }
    }
}

// Whether every page of [at, at + bytes) is in memory.
bool resident(const std::uint8_t* at, std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((bytes + page - 1) / page);
    if (::mincore(const_cast<std::uint8_t*>(at), bytes, pages.data()) != 0) return false;
    return std::all_of(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; });
}

// Whether no page of [at, at + bytes) is in memory.
bool absent(const std::uint8_t* at, std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((bytes + page - 1) / page);
    if (::mincore(const_cast<std::uint8_t*>(at), bytes, pages.data()) != 0) return false;
    return std::none_of(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; });
}

// A size said ahead of the pixels is taken off the socket on its own, and
// the texture behind it comes whole whether or not it was; anything else
// next on the socket is not taken for a size and stays for its receiver.
TEST(SealedPixels, ASizeSaidAheadGoesBeforeItsTextureAndIsPassedOverUnread) {
    for (const bool sizeRead : {true, false}) {
        for (const bool mapped : {false, true}) {
            SCOPED_TRACE(std::string(sizeRead ? "size read" : "size unread") + (mapped ? ", mapped" : ", copied"));
            SocketPair pair;
            bool more = false;
            EXPECT_FALSE(receiveSizeAhead(pair.editor.get(), more));
            EXPECT_TRUE(more) << "nothing sent yet";
            const TextureAsset sent = rgba(4096, 16);
            sendSizeAhead(pair.worker.get(), 4096, 16);
            sendSealedTexture(pair.worker.get(), sent);
            if (sizeRead) {
                const std::optional<SealedDescription> said = receiveSizeAhead(pair.editor.get(), more);
                ASSERT_TRUE(said);
                EXPECT_EQ(said->width, 4096u);
                EXPECT_EQ(said->height, 16u);
                EXPECT_EQ(said->mipLevels, 13u);
                EXPECT_EQ(said->pieces, 0u);
                // The texture is next: no size.
                EXPECT_FALSE(receiveSizeAhead(pair.editor.get(), more));
                EXPECT_FALSE(more);
            }
            std::string why;
            const std::optional<TextureAsset> got = mapped ? receiveMappedTexture(pair.editor.get(), why)
                                                           : receiveSealedTexture(pair.editor.get(), 0, why);
            ASSERT_TRUE(got) << why;
            EXPECT_EQ(got->height, 16u);
            const std::uint8_t* bytes = mapped ? got->mapped->data() : got->data.data();
            EXPECT_TRUE(std::equal(sent.data.begin(), sent.data.end(), bytes));
        }
    }
    // A size the editor would not take is not said at all.
    SocketPair pair;
    sendSizeAhead(pair.worker.get(), 0, 16);
    ::shutdown(pair.worker.get(), SHUT_WR);
    bool more = true;
    EXPECT_FALSE(receiveSizeAhead(pair.editor.get(), more));
    EXPECT_FALSE(more);
}

// Pixels decoded straight into the worker's memory files go as they lie,
// each file cut to its share when the image needs less than was made ready
// for it; pixels elsewhere are copied into files of their own. The head
// faulted in ahead is in memory once the decode is told it may write there,
// and no more than it.
TEST(SealedPixels, PixelsWrittenInTheMemoryFilesGoAsTheyLie) {
    const struct {
        const char* what;
        std::uint64_t ready;  // bytes the files were made for
        std::uint64_t populated;
        std::uint32_t height;
        bool inFiles;
    } cases[] = {
        {"one file, exactly", std::uint64_t{4096} * 16 * 4, 0, 16, true},
        {"one file, all faulted in ahead", std::uint64_t{4096} * 16 * 4, std::uint64_t{4096} * 16 * 4, 16, true},
        {"two files, exactly", std::uint64_t{4096} * 2049 * 4, 0, 2049, true},
        {"two files, the head of the first faulted in", std::uint64_t{4096} * 2049 * 4, 1 << 20, 2049, true},
        {"two files made ready, one needed", std::uint64_t{4096} * 2049 * 4, UINT64_MAX, 16, true},
        {"decoded elsewhere", std::uint64_t{4096} * 16 * 4, 0, 16, false},
    };
    // Made once for all the cases, as each pass over tens of megabytes counts.
    const TextureAsset shortImage = rgba(4096, 16);
    const TextureAsset tallImage = rgba(4096, 2049);
    for (const auto& c : cases) {
        const PixelBytes& expected = (c.height == 16 ? shortImage : tallImage).data;
        // Made ready before the texture, which it must outlive.
        SealablePixels files(c.ready, c.populated);
        TextureAsset sent;
        sent.width = 4096;
        sent.height = c.height;
        sent.data.reserve(static_cast<std::size_t>(c.inFiles ? c.ready : c.ready + 1));
        // As a decode does before it writes its rows.
        files.writingUpTo(UINT64_MAX);
        if (c.inFiles) {
            const std::uint64_t head = std::min(c.populated, c.ready);
            EXPECT_TRUE(resident(sent.data.data(), static_cast<std::size_t>(head))) << c.what;
            // Past the huge page the head ends in, should the system give those.
            const std::uint64_t past = std::min(c.ready, (head + (2 << 20) - 1) / (2 << 20) * (2 << 20));
            EXPECT_TRUE(absent(sent.data.data() + past, static_cast<std::size_t>(c.ready - past))) << c.what;
        }
        // As a decode writes them: the vector leaves its bytes as they are.
        sent.data.resize(expected.size());
        copyBytes(sent.data.data(), expected.data(), expected.size());
        EXPECT_EQ(files.holds(sent.data), c.inFiles) << c.what;
        SocketPair pair;
        sendSealedTexture(pair.worker.get(), sent, &files);
        std::string why;
        const std::optional<TextureAsset> got = receiveMappedTexture(pair.editor.get(), why);
        ASSERT_TRUE(got && got->mapped) << c.what << ": " << why;
        ASSERT_EQ(got->mapped->size(), expected.size()) << c.what;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got->mapped->data())) << c.what;
    }
}

// A decode's memory is faulted in ahead only as far as its file could fill
// it: a header claiming a huge image in a small file gets a small head start.
TEST(SealedPixels, OnlyWhatTheFileCouldFillIsFaultedInAhead) {
    constexpr std::uint64_t kMiB = 1 << 20;
    const struct {
        const char* what;
        std::uint64_t chain;
        std::uint64_t fileBytes;
        std::uint64_t populated;
    } cases[] = {
        {"a 1024 x 1024 PNG", 5592404, 1052333, 5592404},
        {"a file of no bytes", 5592404, 0, 5592404},
        {"a 100-byte file claiming 16384 x 16384", 1431655764, 100, 16 * kMiB + 3200},
        {"an 8192 x 8192 JPEG of 64 MB", 357913940, 64 * kMiB, 357913940},
        {"a file of impossible size", 357913940, UINT64_MAX, 357913940},
    };
    for (const auto& c : cases) EXPECT_EQ(sealablePopulatedBytes(c.chain, c.fileBytes), c.populated) << c.what;
}

// Mapped pixels go back to the system a whole piece at a time, once every
// byte of it was read; the rest stays as it was.
TEST(SealedPixels, MappedPiecesGoOnceWhollyRead) {
    SocketPair pair;
    const TextureAsset sent = rgba(4096, 2049);
    sendSealedTexture(pair.worker.get(), sent);
    std::string why;
    const std::optional<TextureAsset> got = receiveMappedTexture(pair.editor.get(), why);
    ASSERT_TRUE(got && got->mapped) << why;
    MappedPixels& pixels = *got->mapped;
    const std::uint8_t* first = pixels.data();
    const std::uint8_t* second = first + kSealedPixelsPieceBytes;
    const std::size_t secondBytes = sent.data.size() - kSealedPixelsPieceBytes;
    ASSERT_TRUE(resident(first, kSealedPixelsPieceBytes));
    // In steps as an upload tells them, the last one byte short: kept.
    pixels.letGo(0, 1 << 20);
    pixels.letGo(1 << 20, kSealedPixelsPieceBytes - 1);
    EXPECT_TRUE(resident(first, kSealedPixelsPieceBytes));
    EXPECT_TRUE(std::equal(sent.data.begin(), sent.data.end(), first));
    pixels.letGo(kSealedPixelsPieceBytes - 1, kSealedPixelsPieceBytes + 5);
    EXPECT_FALSE(resident(first, kSealedPixelsPieceBytes));
    ASSERT_TRUE(resident(second, secondBytes));
    EXPECT_TRUE(std::equal(sent.data.begin() + kSealedPixelsPieceBytes, sent.data.end(), second));
    pixels.letGo(kSealedPixelsPieceBytes + 5, sent.data.size());
    EXPECT_FALSE(resident(second, secondBytes));
}

FileDescriptor memoryOf(std::uint64_t bytes, int seals) {
    FileDescriptor fd(::memfd_create("test-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(::ftruncate(fd.get(), static_cast<off_t>(bytes)), 0);
    if (seals != 0) {
        EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, seals), 0);
    }
    return fd;
}

TEST(SealedPixels, AnythingButWhatTheDescriptionSaysIsRefused) {
    constexpr int kAll = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
    SealedDescription good;
    good.width = 4;
    good.height = 4;
    good.mipLevels = 1;
    good.bytes = 64;
    good.pieces = 1;
    const auto with = [&](auto change) {
        SealedDescription said = good;
        change(said);
        return said;
    };
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    const FileDescriptor pipeRead(pipeEnds[0]), pipeWrite(pipeEnds[1]);
    const auto one = [](std::uint64_t bytes, int seals) {
        std::vector<FileDescriptor> v;
        v.push_back(memoryOf(bytes, seals));
        return v;
    };
    const std::string unsealed = "a piece of its pixels is not sealed against change";
    const std::string missized = "a piece of its pixels is not the size its description gives";
    const std::string notATexture = "its size, levels or format are not those of a texture the editor takes";
    const struct {
        const char* what;
        SealedDescription said;
        std::vector<FileDescriptor> fds;
        std::string why;
    } cases[] = {
        {"not sealed", good, one(64, 0), unsealed},
        {"may still grow", good, one(64, kAll & ~F_SEAL_GROW), unsealed},
        {"may still shrink", good, one(64, kAll & ~F_SEAL_SHRINK), unsealed},
        {"may still be written", good, one(64, kAll & ~F_SEAL_WRITE), unsealed},
        {"may still have its seals changed", good, one(64, kAll & ~F_SEAL_SEAL), unsealed},
        {"shorter than its share", good, one(60, kAll), missized},
        {"longer than its share", good, one(4096, kAll), missized},
        {"bytes that its size does not need", with([](SealedDescription& s) { s.bytes = 60; }), one(60, kAll),
         notATexture},
        {"more levels than its size has", with([](SealedDescription& s) { s.mipLevels = 9; }), one(64, kAll),
         notATexture},
        {"past the largest texture", with([](SealedDescription& s) { s.width = 16385; s.height = 1; s.bytes = 65540; }),
         one(65540, kAll), notATexture},
        {"an unknown format", with([](SealedDescription& s) { s.format = 9; }), one(64, kAll), notATexture},
        {"fewer pieces than said", with([](SealedDescription& s) { s.pieces = 2; }), one(64, kAll),
         "its description names 2 pieces where 1 hold its pixels"},
        {"no piece", good, {}, "0 pieces of its pixels came where its description names 1"},
        {"a pipe", good, [&] { std::vector<FileDescriptor> v; v.emplace_back(::dup(pipeRead.get())); return v; }(),
         "a piece of its pixels is not a memory file"},
        {"another program's answer", with([](SealedDescription& s) { s.magic = 1; }), one(64, kAll),
         "it is not an answer this editor reads"},
        {"another version's answer", with([](SealedDescription& s) { s.version = 2; }), one(64, kAll),
         "it is not an answer this editor reads"},
    };
    for (const auto& c : cases) {
        SocketPair pair;
        std::vector<int> fds;
        for (const FileDescriptor& fd : c.fds) fds.push_back(fd.get());
        ASSERT_TRUE(sendDescription(pair.worker.get(), c.said, fds)) << c.what;
        std::string why;
        EXPECT_FALSE(receiveSealedTexture(pair.editor.get(), 0, why)) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        // The same refused when it would be left mapped.
        SocketPair again;
        ASSERT_TRUE(sendDescription(again.worker.get(), c.said, fds)) << c.what;
        why.clear();
        EXPECT_FALSE(receiveMappedTexture(again.editor.get(), why)) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
    }
    // Nothing sent at all, and a worker that closed its end.
    SocketPair silent;
    std::string why;
    EXPECT_FALSE(receiveSealedTexture(silent.editor.get(), 0, why));
    EXPECT_EQ(why, "no pixels came back");
    silent.worker = FileDescriptor();
    EXPECT_FALSE(receiveSealedTexture(silent.editor.get(), 0, why));
}

// A thumbnail's answer is judged by its description alone: a sealed 8192 x
// 8192 chain, which costs the worker nothing in sparse memory files, is
// refused before any piece is mapped, so no page of it is ever made.
TEST(SealedPixels, AThumbnailPastItsBoundIsRefusedUnmapped) {
    constexpr int kAll = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
    const SealedBound thumbnail{128, 1};
    const auto described = [](std::uint32_t width, std::uint32_t levels, std::uint32_t height = 0) {
        SealedDescription said;
        said.width = width;
        said.height = height == 0 ? width : height;
        said.mipLevels = levels;
        said.bytes = sealedTextureBytes(TextureCompression::None, said.width, said.height, levels);
        said.pieces = sealedPieceCount(said.bytes);
        return said;
    };
    const struct {
        const char* what;
        SealedDescription said;
        std::string why;  // empty: taken
    } cases[] = {
        {"a texture's whole chain", described(8192, 14),
         "an image of 8192 x 8192 pixels, larger than the 128 x 128 asked for"},
        {"one level too wide", described(129, 1, 64),
         "an image of 129 x 64 pixels, larger than the 128 x 128 asked for"},
        {"one level too tall", described(64, 1, 129),
         "an image of 64 x 129 pixels, larger than the 128 x 128 asked for"},
        {"more than one level", described(128, 8), "an image of 8 levels where 1 were asked for"},
        {"a thumbnail", described(128, 1), ""},
    };
    for (const auto& c : cases) {
        std::vector<FileDescriptor> pieces;
        std::vector<int> fds;
        for (std::uint64_t at = 0; at < c.said.bytes; at += kSealedPixelsPieceBytes) {
            pieces.push_back(memoryOf(std::min(kSealedPixelsPieceBytes, c.said.bytes - at), kAll));
            fds.push_back(pieces.back().get());
        }
        SocketPair pair;
        ASSERT_TRUE(sendDescription(pair.worker.get(), c.said, fds)) << c.what;
        std::string why;
        const std::optional<TextureAsset> got = receiveSealedTexture(pair.editor.get(), 0, why, thumbnail);
        EXPECT_EQ(got.has_value(), c.why.empty()) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        if (got) continue;
        for (const FileDescriptor& piece : pieces) {
            struct stat info {};
            ASSERT_EQ(::fstat(piece.get(), &info), 0);
            EXPECT_EQ(info.st_blocks, 0) << c.what << ": a piece was faulted in";
        }
    }
}

} // namespace
} // namespace halvek
