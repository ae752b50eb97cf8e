// Non-blocking open, fstat on the descriptor, reads bounded by the size seen.
#include "platform/files/RegularFile.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvek {
namespace {

// Shared by the vector and string readers. The buffer is sized to the fstat size, filled from
// offset 0 and shrunk to what was read. A file of 100 bytes when opened that shrank to 60 gives
// resize(100), got 60, resize(60).
template <typename Bytes>
bool readInto(const std::filesystem::path& path, Bytes& bytes, std::string& refusal) {
    const RegularFile file = openRegularFile(path, refusal);
    // A size the container cannot hold returns false without reading, with refusal as
    // openRegularFile left it.
    if (!file.fd.valid() || file.size > bytes.max_size()) return false;
    bytes.resize(static_cast<std::size_t>(file.size));
    std::size_t got = 0;
    if (!readRegularFile(file, reinterpret_cast<char*>(bytes.data()), got)) {
        // Cleared so a failed read leaves no partial bytes for the caller.
        bytes.clear();
        return false;
    }
    bytes.resize(got);
    return true;
}

// The stream's state: the descriptor, the size it is held to and the position.
struct StreamCookie {
    // The cookie owns the opened file, so its descriptor lasts as long as the stream.
    RegularFile file;
    std::uint64_t position = 0;
};

ssize_t streamRead(void* cookie, char* into, std::size_t count) {
    auto& s = *static_cast<StreamCookie*>(cookie);
    // A position at or past the size reads as end of file, even if the file has grown since.
    if (s.position >= s.file.size) return 0;
    // With size 100, position 90 and count 4096, want is 10.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, s.file.size - s.position));
    const std::int64_t got = readFileAt(s.file.fd.get(), into, want, s.position);
    if (got < 0) return -1;
    s.position += static_cast<std::uint64_t>(got);
    return static_cast<ssize_t>(got);
}

// A seek may set the position past the size; reads from there return 0.
int streamSeek(void* cookie, off64_t* offset, int whence) {
    auto& s = *static_cast<StreamCookie*>(cookie);
    std::int64_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<std::int64_t>(s.position); break;
    // SEEK_END is counted from the size at open, not from the file's current size.
    case SEEK_END: base = static_cast<std::int64_t>(s.file.size); break;
    default: errno = EINVAL; return -1;
    }
    // With position 10, SEEK_CUR and offset -20, to is -10, which is refused with EINVAL and
    // leaves the position unchanged.
    const std::int64_t to = base + *offset;
    if (to < 0) {
        errno = EINVAL;
        return -1;
    }
    s.position = static_cast<std::uint64_t>(to);
    *offset = to;
    return 0;
}

// fclose calls this, and deleting the cookie releases the RegularFile it owns.
int streamClose(void* cookie) {
    delete static_cast<StreamCookie*>(cookie);
    return 0;
}

} // namespace

RegularFile openRegularFile(const std::filesystem::path& path, std::string& refusal) {
    RegularFile out;
    refusal.clear();
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    // Another user's link is followed only where it could not hand over
    // this user's own files (walkTrustedLinks).
    ForeignLink foreign;
    // When the open fails on another user's link, foreign.at names it and refusal describes that
    // link.
    FileDescriptor fd = openAlongTrustedLinks(path, O_RDONLY | O_NOCTTY | O_NONBLOCK, foreign);
    struct stat info {};
    if (!fd.valid()) {
        // Saved because foreignLinkProblem and stat may change errno; it is restored so the caller
        // sees the open's own error.
        const int error = errno;
        if (!foreign.at.empty()) {
            refusal = "refused: " + foreignLinkProblem(foreign);
            errno = error;
            return out;
        }
        // A socket cannot be opened at all (ENXIO); it is still named for what it is.
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            refusal = notARegularFile(info.st_mode);
        errno = error;
        return out;
    }
    // An fstat failure returns an invalid file with refusal empty and errno from fstat.
    if (::fstat(fd.get(), &info) != 0) return out;
    // A folder fails as a file that cannot be opened, as the readers always said.
    if (S_ISDIR(info.st_mode)) {
        // A folder gets no refusal, only EISDIR, so it reads as an open failure.
        errno = EISDIR;
        return out;
    }
    if (!S_ISREG(info.st_mode)) {
        refusal = notARegularFile(info.st_mode);
        return out;
    }
    // O_NONBLOCK is cleared only once the descriptor is known to be a regular file, so later reads
    // block normally. If either fcntl fails, the result is invalid and refusal is empty.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return out;
    // The size comes from fstat on this same descriptor, and reads stop there even if the file
    // grows.
    out.size = static_cast<std::uint64_t>(info.st_size);
    out.fd = std::move(fd);
    return out;
}

std::string notARegularFile(mode_t mode) {
    const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISDIR(mode)  ? "a folder"
                                        : "an unknown kind";
    return std::string("not a regular file (") + kind + ")";
}

bool readRegularFile(const RegularFile& file, char* into, std::size_t& got) {
    // Reads exactly file.size bytes from offset 0, so `into` must hold that many.
    const std::int64_t n = readFileAt(file.fd.get(), into, static_cast<std::size_t>(file.size), 0);
    if (n < 0) return false;
    got = static_cast<std::size_t>(n);
    return true;
}

bool readRegularFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string& refusal) {
    return readInto(path, bytes, refusal);
}

bool readRegularFile(const std::filesystem::path& path, std::string& bytes, std::string& refusal) {
    return readInto(path, bytes, refusal);
}

StdioFile openRegularFileStream(const std::filesystem::path& path, std::string& refusal, std::uint64_t* size) {
    RegularFile file = openRegularFile(path, refusal);
    if (!file.fd.valid()) return nullptr;
    if (size) *size = file.size;
    // From here the cookie owns the file. If fopencookie fails it is deleted below; otherwise
    // streamClose deletes it.
    auto* cookie = new StreamCookie{std::move(file), 0};
    const cookie_io_functions_t calls{&streamRead, nullptr, &streamSeek, &streamClose};
    std::FILE* stream = ::fopencookie(cookie, "rb", calls);
    if (!stream) {
        delete cookie;
        return nullptr;
    }
    return StdioFile(stream);
}

// pread continues after short reads and retries on EINTR. With count 100 and a first read of 64,
// the next read starts at offset+64 for 36 bytes. Any other error returns -1, even after some
// bytes were read.
std::int64_t readFileAt(int fd, char* into, std::size_t count, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // 0 is end of file, reached early when the file shrank, so fewer bytes are returned.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

} // namespace halvek
