// The chat-completions client: request body and head written by hand, the
// reply read until it is whole, and the answer text taken from it.
#include "ai/ChatCompletionClient.h"

#include <chrono>
#include <cstdint>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "ai/HttpReplyReader.h"
#include "platform/net/TcpClient.h"

namespace halvek::ai {

namespace {

// The classic locale keeps the decimal point '.', whatever the global locale, so the JSON stays
// valid. Default precision writes 0.03f as "0.03".
std::string formatSampling(float value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

// The three strings go through escapeJsonString; the sampling numbers and the token limit are
// written unquoted. With stream false the server sends one whole JSON reply.
std::string buildBody(const AiRuntimeConfig& config, const std::string& model, const std::string& systemPrompt,
                      const std::string& userPrompt, std::size_t maxTokens) {
    std::string body;
    body.reserve(systemPrompt.size() + userPrompt.size() + 256);
    body += "{\"model\":\"";
    body += escapeJsonString(model);
    body += "\",\"messages\":[{\"role\":\"system\",\"content\":\"";
    body += escapeJsonString(systemPrompt);
    body += "\"},{\"role\":\"user\",\"content\":\"";
    body += escapeJsonString(userPrompt);
    body += "\"}],\"temperature\":";
    body += formatSampling(config.temperature);
    body += ",\"top_p\":";
    body += formatSampling(config.topP);
    body += ",\"max_tokens\":";
    body += std::to_string(maxTokens);
    body += ",\"cache_prompt\":true,\"stream\":false}";
    return body;
}

// "Connection: close" makes the server end the connection, and that close is what ends a reply
// with no length framing. Content-Length counts the bytes of the body.
std::string buildRequest(const EndpointUrl& url, const std::string& body) {
    std::string request;
    request.reserve(body.size() + 256);
    request += "POST " + url.path + " HTTP/1.1\r\n";
    request += "Host: " + url.host + ":" + url.port + "\r\n";
    request += "Content-Type: application/json\r\n";
    request += "Accept: application/json\r\n";
    request += "Connection: close\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    request += body;
    return request;
}

// Time limit of each socket: the low 32 bits of timeoutMs, at least 1 ms.
std::uint32_t socketTimeoutMs(std::int64_t timeoutMs) {
    // Zero, negatives and 1 all give 1 ms. Larger values keep their low 32 bits, so 25000 stays
    // 25000.
    if (timeoutMs <= 1) return 1;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(timeoutMs) & 0xFFFFFFFFu);
}

// Limit of one whole call: a server that trickles its reply keeps each
// receive short but must not hold the caller for longer than this.
std::chrono::milliseconds callDeadline(const AiRuntimeConfig& config) {
    // With callDeadlineMs at 0 and timeoutMs at 25000, one call may take 50000 ms.
    if (config.callDeadlineMs > 0) return std::chrono::milliseconds(config.callDeadlineMs);
    return std::chrono::milliseconds(2 * static_cast<std::int64_t>(socketTimeoutMs(config.timeoutMs)));
}

} // namespace

std::string httpChatCompletion(const AiRuntimeConfig& config, const std::string& endpoint,
                               const std::string& model, const std::string& systemPrompt,
                               const std::string& userPrompt, std::size_t maxTokens) {
    // The URL is parsed first, so a bad endpoint throws before any socket is opened. The deadline
    // is fixed before connecting, so connect and send time count against it in the receive loop.
    const EndpointUrl url = parseEndpointUrl(endpoint);
    const auto deadline = std::chrono::steady_clock::now() + callDeadline(config);

    net::TcpClient client;  // closed on every way out
    switch (client.connect(url.host, url.port, socketTimeoutMs(config.timeoutMs))) {
    case net::ConnectResult::ResolveFailed: throw std::runtime_error("Cannot resolve AI endpoint host");
    case net::ConnectResult::ConnectFailed: throw std::runtime_error("Cannot connect to AI endpoint");
    case net::ConnectResult::Connected: break;
    }

    const std::string request = buildRequest(url, buildBody(config, model, systemPrompt, userPrompt, maxTokens));
    if (!client.sendAll(request)) throw std::runtime_error("Failed to send AI request");

    HttpReplyReader reply;
    char buffer[8192];
    // A result of zero means the server closed the connection; finish then decides whether what
    // arrived is a whole reply.
    while (!reply.complete()) {
        const long n = client.receive(buffer, sizeof buffer, deadline);
        if (n == 0) break;
        if (n < 0) throw std::runtime_error("Failed to receive AI response");
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    // finish throws on a missing head, a status other than 200 or broken framing, before the
    // content is extracted.
    client.close();
    return extractMessageContent(reply.finish());
}

} // namespace halvek::ai
