// Opening and reading a file the project names (a model, texture, sound,
// prefab or scene) as a file: it is opened without blocking, so that a FIFO
// with no writer or a device cannot hold the caller, judged by fstat on the
// descriptor that was opened (a name swapped afterwards changes nothing of
// what is read), and read at most as far as the size it had when opened.
// A FIFO, a device or a socket is refused with a message naming what it is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/files/FolderDescriptor.h"

namespace halvek {

// A regular file as opened: its descriptor (blocking reads, closed on exec)
// and its size at that moment.
struct RegularFile {
    FileDescriptor fd;
    std::uint64_t size = 0;
};

// Opens `path` for reading. When the descriptor is not valid, either the
// open failed (errno tells why; `refusal` stays empty; a folder fails this
// way, with EISDIR) or what was opened is no regular file: then `refusal`
// says what it is, for example "not a regular file (a FIFO)"; callers put it
// after the path.
RegularFile openRegularFile(const std::filesystem::path& path, std::string& refusal);

// What is said of an entry that is not a regular file, by its mode: "not a
// regular file (a FIFO)", "(a character device)", ...
std::string notARegularFile(mode_t mode);

// The file's bytes up to its size when opened (fewer when it shrank
// meanwhile). False when it cannot be opened or read, `refusal` set as above.
bool readRegularFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string& refusal);
bool readRegularFile(const std::filesystem::path& path, std::string& bytes, std::string& refusal);

// The same bytes through the descriptor already open: up to `file.size`
// bytes from the start, read with positioned reads.
bool readRegularFile(const RegularFile& file, char* into, std::size_t& got);

// Positioned reads of [offset, offset + count) from `fd`, fewer bytes only at
// the end of the file; -1 on an error.
std::int64_t readFileAt(int fd, char* into, std::size_t count, std::uint64_t offset);

// A stdio stream over an opened regular file for readers that take a FILE*:
// it reads only that descriptor, never past the size the file had when
// opened, and seeks within it. Closing the stream closes the descriptor.
// `size`, when given, receives that size.
struct StdioFileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using StdioFile = std::unique_ptr<std::FILE, StdioFileCloser>;
StdioFile openRegularFileStream(const std::filesystem::path& path, std::string& refusal,
                                std::uint64_t* size = nullptr);

} // namespace halvek
