// Small desktop services the editor needs from the operating system and SDL,
// behind a header without SDL types.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace halvek::platform {

// "file://" URL of an absolute path: forward slashes, every byte outside the
// unreserved set and '/' percent-encoded ("/a b/c" -> "file:///a%20b/c").
std::string fileUrl(const std::filesystem::path& path);

// Opens a URL (web page, file or folder) with the desktop's handler; false
// with SDL's reason in `error` when it could not be started.
bool openUrl(const std::string& url, std::string& error);

// The running program's own file, resolved by the kernel (argv[0] may be a
// bare name found on PATH, or a symbolic link); none when it cannot be read.
std::optional<std::filesystem::path> executablePath();

// Milliseconds since SDL's start (or the first call), 64 bits wide.
std::uint64_t ticksMs();

// The UI key index (SDL scancode) of the key that prints `letter` ('A'..'Z')
// on the current keyboard layout, so Ctrl+Z is the key labelled Z on Czech
// and German layouts too. -1 when SDL has no such key.
int scancodeForKeyLabel(char letter);

} // namespace halvek::platform
