// Splitting an http:// endpoint into host, port and path.
#include "ai/EndpointUrl.h"

#include <stdexcept>

namespace halvek::ai {

EndpointUrl parseEndpointUrl(const std::string& url) {
    static constexpr std::string_view kScheme = "http://";
    if (url.compare(0, kScheme.size(), kScheme) != 0) throw std::runtime_error("AI endpoint must use http://");

    const std::size_t slash = url.find('/', kScheme.size());
    const std::string authority =
        url.substr(kScheme.size(), slash == std::string::npos ? std::string::npos : slash - kScheme.size());

    EndpointUrl parsed;
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos) {
        parsed.host = authority.substr(0, colon);
        parsed.port = authority.substr(colon + 1);
    } else {
        parsed.host = authority;
        parsed.port = "80";
    }
    parsed.path = slash == std::string::npos ? "/" : url.substr(slash);
    if (parsed.host.empty() || parsed.port.empty()) throw std::runtime_error("Invalid AI endpoint URL");
    return parsed;
}

} // namespace halvek::ai
