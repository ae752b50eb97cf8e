// The parsed http:// endpoint of a chat-completions server.
#pragma once

#include <string>

namespace halvek::ai {

struct EndpointUrl {
    std::string host;
    std::string port = "80";  // as written in the endpoint
    std::string path = "/";   // query and fragment included as written
};

// Throws std::runtime_error "AI endpoint must use http://" or "Invalid AI endpoint URL".
EndpointUrl parseEndpointUrl(const std::string& url);

} // namespace halvek::ai
