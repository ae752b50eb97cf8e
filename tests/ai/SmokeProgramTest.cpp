// halvek-ai-smoke end to end against a fake chat-completions server on its
// fixed port: status line, answer line, error line and exit code.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/ai/FakeChatServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace halvek::test {
namespace {

// Runs the built halvek-ai-smoke program through a shell from a fresh temporary folder and checks
// its stdout status and answer lines, its stderr error line and its exit code. Tests that need a
// server start a FakeChatServer on kSmokePort and inspect the JSON request it received;
// WithoutServer instead holds that port with a PortBlocker so every connection is refused. The
// question is passed as the program's single argument, or left out so the program uses its own.
constexpr std::uint16_t kSmokePort = 17944;
const std::string kProgram = halvek::test::binaryDir() + "/bin/halvek-ai-smoke";

struct SmokeRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Wraps text in single quotes for the shell, turning each ' into '\'' (close, escaped quote,
// reopen); e.g. it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the program in a folder of its own; no argument when question is null.
SmokeRun runSmoke(const TempDir& dir, const char* question) {
    // Stdout comes back through runCommand, while stderr goes to this file so the two streams are
    // compared separately.
    const auto errPath = dir / "stderr.txt";
    std::string command = "cd ";
    command += shellQuote(dir.path().string());
    command += " && ";
    command += shellQuote(kProgram);
    if (question != nullptr) {
        command += ' ';
        command += shellQuote(question);
    }
    command += " 2> ";
    command += shellQuote(errPath.string());
    const CommandResult result = runCommand(command);
    return {result.exitCode, result.output, readFile(errPath)};
}

// Holds the smoke port bound but not listening, so that a connection to it is
// refused (connections of earlier tests may still linger in TIME_WAIT on it).
class PortBlocker {
public:
    // If socket fails, fd_ stays negative, no bind is tried and bound() reports false.
    explicit PortBlocker(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        // SO_REUSEADDR is what lets the bind succeed while those lingering connections exist.
        if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // True only when both socket and bind worked; the test asserts it before relying on
        // refused connections.
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~PortBlocker() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Not copyable, since a copy would close the same descriptor a second time.
    PortBlocker(const PortBlocker&) = delete;
    PortBlocker& operator=(const PortBlocker&) = delete;
    bool bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

nlohmann::json requestJson(const std::string& request) { return nlohmann::json::parse(requestBody(request)); }

TEST(AiSmokeProgram, AcceptedAnswer) {
    TempDir dir;
    writeFile(dir / "assets/ai/czech_helper_cs.txt", "Piš česky.\n");
    FakeChatServer server({chatReply("Lokální AI funguje.")}, kSmokePort);
    const SmokeRun run = runSmoke(dir, nullptr);
    // With no argument the program sends its own question with this model and an 80-token limit,
    // as the request checks below confirm.
    EXPECT_EQ(run.out, "ok=true model=Qwen2.5-1.5B-Instruct-Q8 attempts=1 fallback=false\nLokální AI funguje.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);

    ASSERT_EQ(server.requests().size(), 1u);
    const auto json = requestJson(server.requests()[0]);
    EXPECT_EQ(json["model"], "Qwen2.5-1.5B-Instruct-Q8");
    EXPECT_EQ(json["max_tokens"], 80);
    const std::string system = json["messages"][0]["content"];
    EXPECT_NE(system.find("Maximálně dvě krátké věty."), std::string::npos);
    // The helper file written above is appended to the system prompt under its heading.
    EXPECT_NE(system.find("\nČESKÝ POMOCNÍK A PRAVIDLA:\nPiš česky.\n"), std::string::npos);
    EXPECT_EQ(json["messages"][1]["content"],
              "DOTAZ HRÁČE:\nŘekni jednou krátkou větou, že lokální AI v Halvek Engine funguje.\n\n"
              "Vrať pouze finální odpověď.");
}

TEST(AiSmokeProgram, TwoRejectedAnswers) {
    TempDir dir;
    FakeChatServer server({chatReply("Dotaz hráče: funguje."), chatReply("Pomohl jsem ti.")}, kSmokePort);
    const SmokeRun run = runSmoke(dir, "Funguje AI?");
    // Even a rejected answer is printed on the answer line, and exit code 2 marks the failure.
    EXPECT_EQ(run.out, "ok=false model=Qwen2.5-1.5B-Instruct-Q8 attempts=2 fallback=false\nPomohl jsem ti.\n");
    EXPECT_EQ(run.err, "AI answer rejected by watchdog\n");
    EXPECT_EQ(run.exitCode, 2);
    ASSERT_EQ(server.requests().size(), 2u);
    const std::string repair = requestJson(server.requests()[1])["messages"][1]["content"];
    EXPECT_NE(repair.find("PŘEDCHOZÍ ODPOVĚĎ:\nDotaz hráče: funguje.\nHLÍDACÍ SKRIPT JI ODMÍTL. DŮVODY: instruction_leak;"),
              std::string::npos);
}

TEST(AiSmokeProgram, RejectedEmptyAnswersPrintNoAnswerLine) {
    TempDir dir;
    // Both answers are blank once decoded and trimmed, so unlike TwoRejectedAnswers no answer line
    // follows the status line.
    FakeChatServer server({chatReply(" "), chatReply("\\n")}, kSmokePort);
    const SmokeRun run = runSmoke(dir, "Funguje AI?");
    EXPECT_EQ(run.out, "ok=false model=Qwen2.5-1.5B-Instruct-Q8 attempts=2 fallback=false\n");
    EXPECT_EQ(run.err, "AI answer rejected by watchdog\n");
    EXPECT_EQ(run.exitCode, 2);
}

TEST(AiSmokeProgram, WithoutServer) {
    struct Case {
        const char* question;
        std::string out;
        std::string err;
        int exitCode;
    };
    // A refused connection exits with 2 unless a template answers (2+3 gives 5 and exit 0); an
    // empty argument fails before any attempt, leaving the model empty.
    const std::vector<Case> cases = {
        {nullptr, "ok=false model=Qwen2.5-1.5B-Instruct-Q8 attempts=1 fallback=false\n",
         "Cannot connect to AI endpoint\n", 2},
        {"kolik je 2+3", "ok=true model=watchdog-template attempts=1 fallback=true\n5\n",
         "Cannot connect to AI endpoint\n", 0},
        {"", "ok=false model= attempts=0 fallback=false\n", "AI request message is empty\n", 2},
        // A number too large for 64 bits ends neither the runtime nor the program.
        {"Mám 123456789012345678901234 mincí a chléb stojí 5 mincí.",
         "ok=false model=Qwen2.5-1.5B-Instruct-Q8 attempts=1 fallback=false\n", "Cannot connect to AI endpoint\n", 2},
    };
    // Held across all cases, so each run finds the port refusing connections.
    const PortBlocker blocker(kSmokePort);
    // If another program owns the port, the results would depend on it, so the test stops here.
    ASSERT_TRUE(blocker.bound()) << "port " << kSmokePort << " is in use by another program";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question ? c.question : "(no argument)");
        TempDir dir;
        const SmokeRun run = runSmoke(dir, c.question);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exitCode, c.exitCode);
    }
}

} // namespace
} // namespace halvek::test
