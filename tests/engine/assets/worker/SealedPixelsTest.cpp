// Pixels from a worker to the editor in memory the editor makes: what is
// answered comes back whole, across pieces, copied or left mapped (a mapped
// piece goes once wholly read), whether the decode wrote into the room it
// asked for ahead or room asked for once it was done; a request for room
// the job may not have is refused before any memory is made, and answered
// all the same; an answer that is not the room granted, carries
// descriptors, or whose memory cannot be sealed against change (left mapped
// writable, sealed against further seals, shrunk) is refused before a byte
// of it is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/assets/RgbaMipLevels.h"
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

// The editor's side played on a thread of its own while the worker's side
// runs on the test's: requests for room are answered until done() is said.
struct ServingEditor {
    SocketPair pair;
    SealedPixelsGrants grants;
    std::atomic<bool> stop{false};
    std::thread thread;
    explicit ServingEditor(SealedBound most = {}) : grants(most) {
        thread = std::thread([this] {
            while (!stop.load()) {
                pollfd ready{pair.editor.get(), POLLIN, 0};
                ::poll(&ready, 1, 5);
                if (!grants.serve(pair.editor.get())) break;
            }
        });
    }
    ~ServingEditor() { done(); }
    // The worker's side is done: nothing more is answered.
    void done() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

// A texture's whole RGBA8 chain, as a decode writes it.
SealedDescription chainOf(std::uint32_t width, std::uint32_t height) {
    return describeSealedTexture(TextureCompression::None, width, height, rgbaMipLevelCount(width, height));
}

SealedDescription described(std::uint32_t width, std::uint32_t height, std::uint32_t levels) {
    return describeSealedTexture(TextureCompression::None, width, height, levels);
}

// Copies of the descriptors, so that a test can look at memory it handed on.
std::vector<FileDescriptor> copiesOf(const std::vector<FileDescriptor>& fds) {
    std::vector<FileDescriptor> copies;
    for (const FileDescriptor& fd : fds) copies.emplace_back(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    return copies;
}

std::uint64_t sizeOf(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : UINT64_MAX;
}

TEST(SealedPixels, WhatIsAnsweredComesBackWhole) {
    // One piece, and one just past a piece so that a second, short one follows.
    for (const std::uint32_t height : {16u, 2049u}) {
        for (const bool mapped : {false, true}) {
            ServingEditor editor;
            const TextureAsset sent = rgba(4096, height);
            sendSealedTexture(editor.pair.worker.get(), sent);
            editor.done();
            std::string why;
            const std::optional<TextureAsset> got =
                mapped ? receiveMappedTexture(editor.pair.editor.get(), editor.grants, why)
                       : receiveSealedTexture(editor.pair.editor.get(), editor.grants, sent.data.size() * 2, why);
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

// Pixels decoded straight into the room asked for when the header was read
// go as they lie, and that room is the size said ahead; pixels of another
// texture than that room was for, or decoded elsewhere, are written into
// room asked for once more, which empties the first. The head faulted in
// ahead is in memory once the decode is told it may write there, and no
// more than it.
TEST(SealedPixels, PixelsWrittenInTheirRoomGoAsTheyLie) {
    const struct {
        const char* what;
        std::uint32_t roomHeight;  // the header's size: 4096 x this, its whole chain
        std::uint64_t populated;
        std::uint32_t height;      // the texture decoded: 4096 x this, one level
        bool inRoom;               // decoded into the room
        bool askedAgain;
    } cases[] = {
        {"one file, exactly", 16, 0, 16, true, false},
        {"one file, all faulted in ahead", 16, UINT64_MAX, 16, true, false},
        {"two files, exactly", 2049, 0, 2049, true, false},
        {"two files, the head of the first faulted in", 2049, 1 << 20, 2049, true, false},
        {"room for a taller image than decoded", 2049, UINT64_MAX, 16, true, true},
        {"decoded elsewhere", 16, 0, 16, false, true},
    };
    // Made once for all the cases, as each pass over tens of megabytes counts.
    const TextureAsset shortImage = rgba(4096, 16);
    const TextureAsset tallImage = rgba(4096, 2049);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PixelBytes& expected = (c.height == 16 ? shortImage : tallImage).data;
        ServingEditor editor;
        // As the decode asks for its chain's room once it read the header; a
        // single level is decoded here, so the room is for that alone.
        const SealedDescription room = described(4096, c.roomHeight, 1);
        std::vector<FileDescriptor> pieces = askForRoom(editor.pair.worker.get(), room);
        ASSERT_EQ(pieces.size(), sealedPieceCount(room.bytes));
        const std::vector<FileDescriptor> firstRoom = copiesOf(pieces);
        // Made ready before the texture, which it must outlive.
        SealablePixels files(room, std::move(pieces), c.populated);
        TextureAsset sent;
        sent.width = 4096;
        sent.height = c.height;
        sent.mipCount = 1;
        sent.data.reserve(static_cast<std::size_t>(c.inRoom ? room.bytes : room.bytes + 1));
        // As a decode does before it writes its rows.
        files.writingUpTo(UINT64_MAX);
        if (c.inRoom) {
            const std::uint64_t head = std::min(c.populated, room.bytes);
            EXPECT_TRUE(resident(sent.data.data(), static_cast<std::size_t>(head)));
            // Past the huge page the head ends in, should the system give those.
            const std::uint64_t past = std::min(room.bytes, (head + (2 << 20) - 1) / (2 << 20) * (2 << 20));
            EXPECT_TRUE(absent(sent.data.data() + past, static_cast<std::size_t>(room.bytes - past)));
        }
        // As a decode writes them: the vector leaves its bytes as they are.
        sent.data.resize(expected.size());
        copyBytes(sent.data.data(), expected.data(), expected.size());
        EXPECT_EQ(files.holds(sent.data), c.inRoom);
        sendSealedTexture(editor.pair.worker.get(), sent, &files);
        editor.done();
        ASSERT_TRUE(editor.grants.firstGranted());
        EXPECT_TRUE(sameSealedTexture(*editor.grants.firstGranted(), room)) << "the size said ahead";
        for (const FileDescriptor& piece : firstRoom) {
            if (c.askedAgain) {
                EXPECT_EQ(sizeOf(piece.get()), 0u) << "the first room was not emptied";
            } else {
                EXPECT_NE(sizeOf(piece.get()), 0u);
            }
        }
        std::string why;
        const std::optional<TextureAsset> got = receiveMappedTexture(editor.pair.editor.get(), editor.grants, why);
        ASSERT_TRUE(got && got->mapped) << why;
        ASSERT_EQ(got->mapped->size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got->mapped->data()));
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
    ServingEditor editor;
    const TextureAsset sent = rgba(4096, 2049);
    sendSealedTexture(editor.pair.worker.get(), sent);
    editor.done();
    std::string why;
    const std::optional<TextureAsset> got = receiveMappedTexture(editor.pair.editor.get(), editor.grants, why);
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

// A worker's side played step by step on the test's own thread: each
// message is sent, then the editor reads it without waiting.
struct WorkerSteps {
    SocketPair pair;
    SealedPixelsGrants grants;
    explicit WorkerSteps(SealedBound most = {}) : grants(most) {}

    // Asks for room and takes the editor's answer: its description and files.
    std::vector<FileDescriptor> ask(const SealedDescription& said, SealedDescription& answer,
                                    const std::vector<int>& fds = {}) {
        SealedDescription request = said;
        request.pieces = 0;
        EXPECT_TRUE(sendDescription(pair.worker.get(), request, fds));
        grants.serve(pair.editor.get());
        std::vector<FileDescriptor> pieces;
        EXPECT_EQ(receiveDescription(pair.worker.get(), answer, pieces, false), DescriptionRead::Whole)
            << "a request went unanswered";
        return pieces;
    }
    std::vector<FileDescriptor> ask(const SealedDescription& said) {
        SealedDescription answer;
        return ask(said, answer);
    }
};

// A request for room the job may not have is refused, with its reason,
// before any memory is made, and answered with no file; the editor grants a
// job twice at most, and a refused job gets nothing more.
TEST(SealedPixels, RoomIsGrantedOnlyForWhatTheJobMayAnswer) {
    const SealedBound thumbnail{128, 1};
    const auto with = [](SealedDescription said, auto change) {
        change(said);
        return said;
    };
    const SealedDescription small = described(4, 4, 1);
    const std::string notATexture = "its size, levels or format are not those of a texture the editor takes";
    const struct {
        const char* what;
        SealedBound most;
        SealedDescription said;
        std::string why;  // empty: granted
    } cases[] = {
        {"a texture", {}, chainOf(4096, 2049), ""},
        {"a thumbnail", thumbnail, described(128, 128, 1), ""},
        {"bytes that its size does not need", {}, with(small, [](SealedDescription& s) { s.bytes = 60; }),
         notATexture},
        {"more levels than its size has", {}, with(small, [](SealedDescription& s) { s.mipLevels = 9; }), notATexture},
        {"past the largest texture", {}, described(16385, 1, 1), notATexture},
        {"an unknown format", {}, with(small, [](SealedDescription& s) { s.format = 9; }), notATexture},
        {"a thumbnail's whole chain", thumbnail, chainOf(8192, 8192),
         "an image of 8192 x 8192 pixels, larger than the 128 x 128 asked for"},
        {"a thumbnail one level too wide", thumbnail, described(129, 64, 1),
         "an image of 129 x 64 pixels, larger than the 128 x 128 asked for"},
        {"a thumbnail one level too tall", thumbnail, described(64, 129, 1),
         "an image of 64 x 129 pixels, larger than the 128 x 128 asked for"},
        {"a thumbnail of more than one level", thumbnail, chainOf(128, 128),
         "an image of 8 levels where 1 were asked for"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WorkerSteps worker(c.most);
        SealedDescription answer;
        const std::vector<FileDescriptor> pieces = worker.ask(c.said, answer);
        EXPECT_EQ(worker.grants.refusal(), c.why);
        if (!c.why.empty()) {
            EXPECT_EQ(answer.pieces, 0u);
            EXPECT_TRUE(pieces.empty());
            continue;
        }
        ASSERT_EQ(pieces.size(), sealedPieceCount(c.said.bytes));
        EXPECT_EQ(answer.pieces, pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(sizeOf(pieces[i].get()), sealedPieceBytes(c.said.bytes, i));
            EXPECT_EQ(::fcntl(pieces[i].get(), F_GET_SEALS), kSealedPixelsGrantSeals);
        }
    }

    // Twice at most, the first room emptied as the second is given, and it
    // can be made no larger again; a third request gets nothing.
    WorkerSteps worker;
    const std::vector<FileDescriptor> first = worker.ask(chainOf(4096, 2049));
    ASSERT_EQ(first.size(), 2u);
    void* written = ::mmap(nullptr, kSealedPixelsPieceBytes, PROT_READ | PROT_WRITE, MAP_SHARED, first[0].get(), 0);
    ASSERT_NE(written, MAP_FAILED);
    std::memset(written, 0x5a, 1 << 20);
    ::munmap(written, kSealedPixelsPieceBytes);
    const std::vector<FileDescriptor> second = worker.ask(described(256, 256, 1));
    ASSERT_EQ(second.size(), 1u);
    for (const FileDescriptor& piece : first) {
        struct stat info {};
        ASSERT_EQ(::fstat(piece.get(), &info), 0);
        EXPECT_EQ(info.st_size, 0);
        EXPECT_EQ(info.st_blocks, 0) << "the first room still holds memory";
        EXPECT_NE(::ftruncate(piece.get(), 4096), 0) << "the first room grew again";
    }
    const char byte = 1;
    EXPECT_LT(::pwrite(second[0].get(), &byte, 1, static_cast<off_t>(256 * 256 * 4)), 0) << "written past its end";
    EXPECT_NE(::ftruncate(second[0].get(), 256 * 256 * 4 + 1), 0) << "the room grew";
    EXPECT_TRUE(worker.grants.refusal().empty());
    EXPECT_TRUE(worker.ask(described(4, 4, 1)).empty());
    EXPECT_EQ(worker.grants.refusal(), "it asked for room for its pixels more than 2 times");

    // A request with descriptors of the worker's own is refused, answered
    // and its descriptors closed; nothing is granted after a refusal.
    WorkerSteps sending;
    const FileDescriptor own(::memfd_create("own", MFD_CLOEXEC));
    SealedDescription answer;
    EXPECT_TRUE(sending.ask(described(4, 4, 1), answer, {own.get()}).empty());
    EXPECT_EQ(sending.grants.refusal(), "it sent descriptors of its own beside its pixels");
    EXPECT_TRUE(sending.ask(described(4, 4, 1)).empty());
}

FileDescriptor memoryOf(std::uint64_t bytes) {
    FileDescriptor fd(::memfd_create("test-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(::ftruncate(fd.get(), static_cast<off_t>(bytes)), 0);
    return fd;
}

// An answer is taken only when it names the room granted last, carries no
// descriptor and its memory can be sealed against change as it was granted;
// anything else is refused before a byte of it is read, its memory unmapped.
TEST(SealedPixels, AnAnswerOtherThanItsRoomIsRefused) {
    const SealedDescription granted = described(64, 64, 1);
    const auto answerOf = [&](auto change) {
        SealedDescription said = granted;
        said.pieces = 1;
        change(said);
        return said;
    };
    const auto same = [](SealedDescription&) {};
    const std::string otherRoom = "its answer is not the room it was given for its pixels";
    const std::string unsealable = "a piece of its pixels cannot be sealed against change";
    // What the worker does with its room before it answers.
    using Deed = std::function<void(int piece, std::vector<int>& sent, std::vector<void*>& kept)>;
    const Deed nothing = [](int, std::vector<int>&, std::vector<void*>&) {};
    const FileDescriptor own = memoryOf(64 * 64 * 4);
    const struct {
        const char* what;
        bool asks;
        SealedDescription said;
        Deed deed;
        std::string why;  // empty: taken
    } cases[] = {
        {"the room it was given", true, answerOf(same), nothing, ""},
        {"descriptors beside it", true, answerOf(same),
         [&](int, std::vector<int>& sent, std::vector<void*>&) { sent.push_back(own.get()); },
         "it sent descriptors of its own beside its pixels"},
        {"its own room sent back beside it", true, answerOf(same),
         [](int piece, std::vector<int>& sent, std::vector<void*>&) { sent.push_back(piece); },
         "it sent descriptors of its own beside its pixels"},
        {"another size", true, answerOf([](SealedDescription& s) { s.height = 32; s.bytes = 64 * 32 * 4; }), nothing,
         otherRoom},
        {"another format", true,
         answerOf([](SealedDescription& s) { s.format = static_cast<std::uint32_t>(TextureCompression::BC7); s.bytes = 64 * 64; }),
         nothing, otherRoom},
        {"more pieces", true, answerOf([](SealedDescription& s) { s.pieces = 2; }), nothing, otherRoom},
        {"no room asked for", false, answerOf(same), nothing, otherRoom},
        {"another version's", true, answerOf([](SealedDescription& s) { s.version = 1; }), nothing,
         "it is not an answer this editor reads"},
        {"a writable mapping kept", true, answerOf(same),
         [](int piece, std::vector<int>&, std::vector<void*>& kept) {
             kept.push_back(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, piece, 0));
         },
         unsealable},
        {"sealed against further seals", true, answerOf(same),
         [](int piece, std::vector<int>&, std::vector<void*>&) { ::fcntl(piece, F_ADD_SEALS, F_SEAL_SEAL); },
         unsealable},
        {"sealed whole by the worker", true, answerOf(same),
         [](int piece, std::vector<int>&, std::vector<void*>&) { ::fcntl(piece, F_ADD_SEALS, kSealedPixelsSeals); },
         unsealable},
        {"shrunk", true, answerOf(same),
         [](int piece, std::vector<int>&, std::vector<void*>&) { ::ftruncate(piece, 4096); },
         "a piece of its pixels is not the size its description gives"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool mapped : {false, true}) {
            WorkerSteps worker;
            std::vector<FileDescriptor> pieces;
            if (c.asks) pieces = worker.ask(granted);
            ASSERT_EQ(pieces.size(), c.asks ? 1u : 0u);
            std::vector<int> sent;
            std::vector<void*> kept;
            c.deed(pieces.empty() ? -1 : pieces[0].get(), sent, kept);
            ASSERT_TRUE(sendDescription(worker.pair.worker.get(), c.said, sent));
            // The worker ends.
            pieces.clear();
            worker.pair.worker = FileDescriptor();
            std::string why;
            const std::optional<TextureAsset> got =
                mapped ? receiveMappedTexture(worker.pair.editor.get(), worker.grants, why)
                       : receiveSealedTexture(worker.pair.editor.get(), worker.grants, 0, why);
            EXPECT_EQ(got.has_value(), c.why.empty());
            EXPECT_EQ(why, c.why);
            for (void* mapping : kept) {
                if (mapping != MAP_FAILED) ::munmap(mapping, 4096);
            }
        }
    }

    // Nothing answered, something said after the answer, half an answer.
    {
        WorkerSteps silent;
        silent.pair.worker = FileDescriptor();
        std::string why;
        EXPECT_FALSE(receiveSealedTexture(silent.pair.editor.get(), silent.grants, 0, why));
        EXPECT_EQ(why, "no pixels came back");
    }
    {
        WorkerSteps chatty;
        const std::vector<FileDescriptor> pieces = chatty.ask(granted);
        ASSERT_EQ(pieces.size(), 1u);
        ASSERT_TRUE(sendDescription(chatty.pair.worker.get(), answerOf(same), {}));
        ASSERT_TRUE(sendDescription(chatty.pair.worker.get(), answerOf(same), {}));
        std::string why;
        EXPECT_FALSE(receiveSealedTexture(chatty.pair.editor.get(), chatty.grants, 0, why));
        EXPECT_EQ(why, "it said more after its answer");
    }
    {
        WorkerSteps broken;
        const std::vector<FileDescriptor> pieces = broken.ask(granted);
        const SealedDescription said = answerOf(same);
        ASSERT_EQ(::send(broken.pair.worker.get(), &said, sizeof said / 2, 0), static_cast<ssize_t>(sizeof said / 2));
        broken.pair.worker = FileDescriptor();
        std::string why;
        EXPECT_FALSE(receiveSealedTexture(broken.pair.editor.get(), broken.grants, 0, why));
        EXPECT_EQ(why, "it is not an answer this editor reads");
    }
}

} // namespace
} // namespace halvek
