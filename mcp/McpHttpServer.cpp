// Routing, answers and the accept loop of the HTTP transport.
#include "mcp/McpHttpServer.h"

#include "mcp/McpDispatcher.h"

#include <iostream>

namespace halvek::mcp {

namespace {

constexpr int kListenBacklog = 16;

std::string plainAnswer(std::string_view statusLine, std::string_view extraHeaders, std::string_view contentType,
                        std::string_view body) {
    std::string answer;
    answer.reserve(160 + body.size());
    answer.append("HTTP/1.1 ").append(statusLine).append("\r\n");
    if (!contentType.empty()) {
        answer.append("Content-Type: ").append(contentType).append("\r\n");
    }
    answer.append(extraHeaders);
    answer.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    answer.append("Connection: close\r\n\r\n");
    answer.append(body);
    return answer;
}

std::string healthAnswer() {
    return plainAnswer("200 OK", "", "application/json", R"({"status":"ok","service":"halvek-mcp"})");
}

std::string rpcAnswer(const std::string& body) {
    return plainAnswer("200 OK", "MCP-Protocol-Version: 2026-07-28\r\n", "application/json", body);
}

std::string acceptedAnswer() { return "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"; }

std::string badRequestAnswer(const json& id, const std::string& message) {
    return plainAnswer("400 Bad Request", "", "application/json",
                       writeJsonCompact(makeParseErrorAnswer(id, message)));
}

std::string notFoundAnswer() { return plainAnswer("404 Not Found", "", "", "MCP endpoint is POST /mcp"); }

// A client's optional event stream (GET /mcp) is not offered.
std::string methodNotAllowedAnswer() { return plainAnswer("405 Method Not Allowed", "Allow: POST\r\n", "", ""); }

std::string forbiddenAnswer() { return plainAnswer("403 Forbidden", "", "", "Forbidden"); }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// "localhost", "127.0.0.1" or "[::1]", each with an optional ":port".
bool isLoopbackAuthority(std::string_view authority) {
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        std::size_t close = host.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        std::string_view rest = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            authority = rest;
        } else {
            authority = {};
        }
    } else {
        std::size_t colon = host.find(':');
        if (colon != std::string_view::npos) {
            authority = host.substr(colon);
            host = host.substr(0, colon);
        } else {
            authority = {};
        }
    }
    // What is left in `authority` is ":port" or nothing.
    if (!authority.empty()) {
        std::string_view port = authority.substr(1);
        if (port.empty() || port.size() > 5) {
            return false;
        }
        for (char c : port) {
            if (c < '0' || c > '9') {
                return false;
            }
        }
    }
    return equalsIgnoringCase(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

bool isLoopbackOrigin(std::string_view origin) {
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (origin.size() > scheme.size() && equalsIgnoringCase(origin.substr(0, scheme.size()), scheme)) {
            return isLoopbackAuthority(origin.substr(scheme.size()));
        }
    }
    return false;
}

std::string_view trimTrailingSpace(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string batchTooLargeMessage(std::size_t cap) {
    return "Batch answer would be larger than " + std::to_string(cap) + " bytes";
}

std::string answerRpcBody(const HttpRequestBuffer& request, const std::filesystem::path& projectRoot,
                          std::size_t batchAnswerCap) {
    json id = nullptr;
    try {
        const json message = parseJsonText(request.body());
        if (message.is_array()) {
            // The answers are written one by one into the array's compact
            // text, so that the cap is checked before more memory is taken.
            std::string body = "[";
            for (const json& element : message) {
                id = requestIdOf(element);
                if (std::optional<json> answer = dispatchJsonRpc(projectRoot, element)) {
                    const std::string text = writeJsonCompact(*answer);
                    const std::size_t separator = body.size() > 1 ? 1 : 0;
                    if (body.size() + separator + text.size() + 1 > batchAnswerCap) { // with the closing ']'
                        return badRequestAnswer(nullptr, batchTooLargeMessage(batchAnswerCap));
                    }
                    if (separator) body += ',';
                    body += text;
                }
            }
            body += ']';
            return body.size() == 2 ? acceptedAnswer() : rpcAnswer(body);
        }
        id = requestIdOf(message);
        std::optional<json> answer = dispatchJsonRpc(projectRoot, message);
        return answer ? rpcAnswer(writeJsonCompact(*answer)) : acceptedAnswer();
    } catch (const std::exception& failure) {
        return badRequestAnswer(id, failure.what());
    }
}

} // namespace

bool isLoopbackRequest(std::string_view head) {
    if (std::optional<std::string> host = findHttpHeaderLine(head, "host")) {
        if (!isLoopbackAuthority(trimTrailingSpace(*host))) {
            return false;
        }
    }
    if (std::optional<std::string> origin = findHttpHeaderLine(head, "origin")) {
        if (!isLoopbackOrigin(trimTrailingSpace(*origin))) {
            return false;
        }
    }
    return true;
}

json handleMcpMessage(const std::filesystem::path& projectRoot, const json& message) {
    if (message.is_array()) {
        json answers = json::array();
        for (const json& element : message) {
            if (std::optional<json> answer = dispatchJsonRpc(projectRoot, element)) {
                answers.push_back(std::move(*answer));
            }
        }
        return answers;
    }
    std::optional<json> answer = dispatchJsonRpc(projectRoot, message);
    return answer ? std::move(*answer) : json(nullptr);
}

std::string answerHttpRequest(const HttpRequestBuffer& request, const std::filesystem::path& projectRoot,
                              std::size_t batchAnswerCap) {
    // A web page may post to a loopback server, and DNS rebinding would let
    // it read the answers: only loopback hosts and origins are served.
    if (!isLoopbackRequest(request.head())) {
        return forbiddenAnswer();
    }
    if (request.lengthError()) {
        return badRequestAnswer(nullptr, *request.lengthError());
    }
    const std::string_view line = request.requestLine();
    if (line.rfind("GET /health ", 0) == 0) {
        return healthAnswer();
    }
    if (line.rfind("POST /mcp ", 0) == 0 && request.headEnd()) {
        return answerRpcBody(request, projectRoot, batchAnswerCap);
    }
    if (line.rfind("GET /mcp ", 0) == 0) {
        return methodNotAllowedAnswer();
    }
    return notFoundAnswer();
}

void serveHttpConnection(net::TcpConnection& connection, const std::filesystem::path& projectRoot,
                         const HttpServerLimits& limits) {
    HttpRequestBuffer request;
    const auto deadline = std::chrono::steady_clock::now() + limits.receiveLimit;
    char chunk[kHttpChunkSize];
    for (;;) {
        net::TcpConnection::ReceiveResult got = connection.receive(chunk, sizeof chunk, deadline);
        if (got.status == net::TcpConnection::ReceiveStatus::TimedOut) {
            // Too slow: give the connection up without an answer.
            connection.close();
            return;
        }
        if (got.status != net::TcpConnection::ReceiveStatus::Data) {
            break;
        }
        if (request.append(std::string_view(chunk, got.bytes))) {
            break;
        }
    }
    const std::string answer = answerHttpRequest(request, projectRoot);
    if (!connection.sendAll(answer, std::chrono::steady_clock::now() + limits.sendLimit)) {
        // A peer that hung up or does not read: nothing more is owed to it.
        connection.close();
        return;
    }
    connection.closeGracefully(limits.drainLimit);
}

void serveHttpForever(net::TcpListener& listener, const std::filesystem::path& projectRoot,
                      const HttpServerLimits& limits) {
    for (;;) {
        net::TcpConnection connection = listener.accept();
        if (!connection.valid()) {
            continue;
        }
        serveHttpConnection(connection, projectRoot, limits);
    }
}

int runHttpServer(const McpServerOptions& options) {
    net::TcpListener listener;
    switch (listener.listenLoopback(options.port, kListenBacklog)) {
    case net::TcpListener::ListenStatus::SocketFailed:
        std::cerr << "socket failed\n" << std::flush;
        return 2;
    case net::TcpListener::ListenStatus::BindFailed:
        std::cerr << "Cannot bind " << net::kLoopbackAddress << ":" << options.port << "\n" << std::flush;
        return 2;
    case net::TcpListener::ListenStatus::Ok:
        break;
    }
    std::cerr << "[Halvek MCP] Streamable HTTP subset ready at http://" << net::kLoopbackAddress << ":"
              << options.port << "/mcp\n"
              << std::flush;
    serveHttpForever(listener, options.projectRoot, HttpServerLimits{});
    return 0;
}

} // namespace halvek::mcp
