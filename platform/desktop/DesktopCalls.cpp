// Desktop services over SDL2 and Linux.
#include "platform/desktop/DesktopCalls.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <system_error>

namespace halvek::platform {

std::string fileUrl(const std::filesystem::path& path) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string url = "file://";
    const std::string text = path.generic_string();
    if (text.empty() || text.front() != '/') url += '/';
    for (const char c : text) {
        // The byte is taken unsigned so std::isalnum never sees a negative value and the shift
        // gives the high nibble, for example 0xC3 -> "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            url += c;
        } else {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0x0F];
        }
    }
    return url;
}

bool openUrl(const std::string& url, std::string& error) {
    if (SDL_OpenURL(url.c_str()) != 0) {
        error = SDL_GetError();
        return false;
    }
    error.clear();
    return true;
}

std::optional<std::filesystem::path> executablePath() {
    std::error_code ec;
    // The error_code form of read_symlink reports failure through `ec` instead of throwing.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return std::nullopt;
    return self;
}

std::uint64_t ticksMs() {
    return SDL_GetTicks64();
}

int scancodeForKeyLabel(char letter) {
    // SDL keycodes for letters are the lowercase characters, so 'Z' is looked up as 'z'.
    const int lower = std::tolower(static_cast<unsigned char>(letter));
    const SDL_Scancode code = SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(lower));
    return code == SDL_SCANCODE_UNKNOWN ? -1 : static_cast<int>(code);
}

} // namespace halvek::platform
