// The tool catalogue against its golden file, the tool-to-operation table,
// the option parser and the JSON reading and writing helpers.
#include "mcp/McpJson.h"
#include "mcp/McpOptions.h"
#include "mcp/McpToolCatalogue.h"

#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace halvek::mcp {
namespace {

namespace fs = std::filesystem;

TEST(ToolCatalogue, MatchesTheGoldenFile) {
    // The golden file is read from the source tree rather than the build folder, so the expected
    // catalogue is whatever is checked in next to this test.
    const json golden = json::parse(test::readFile(fs::path(halvek::test::sourceDir()) / "tests/mcp/golden/tool_catalogue.json"));
    // Compact text compares number kinds too: a bound written 0.0 would differ.
    EXPECT_EQ(writeJsonCompact(buildToolCatalogue()), writeJsonCompact(golden));
    // Two builds compare equal, so building the catalogue carries no state from one call to the
    // next.
    EXPECT_EQ(buildToolCatalogue(), buildToolCatalogue());
}

TEST(ToolCatalogue, MapsToolsToEditorOperations) {
    // Only exact tool names map to an operation: a capital letter, a trailing space, the
    // operation's own name or an empty name each give the empty string. The eleven names with an
    // operation are the whole catalogue, as the tools/list test's count of 11 checks.
    const std::pair<const char*, const char*> cases[] = {
        {"editor.status", "status"},          {"scene.list_entities", "list_entities"},
        {"scene.create_entity", "create_entity"}, {"scene.set_transform", "set_transform"},
        {"scene.import_model", "import_model"}, {"scene.create_terrain", "create_terrain"},
        {"world.set", "set_world"},           {"renderer.set_quality", "set_quality"},
        {"renderer.set_ray_tracing", "set_rt"}, {"renderer.set_upscaling", "set_upscaling"},
        {"scene.save", "save_scene"},         {"Scene.save", ""},
        {"scene.save ", ""},                  {"save_scene", ""},
        {"", ""},
    };
    for (const auto& [tool, op] : cases) {
        EXPECT_EQ(toolToEditorOp(tool), op) << tool;
    }
}

TEST(ToolCatalogue, DefinitionWithoutArgumentsHasNoRequiredList) {
    // With no required arguments the schema has no "required" key at all, not an empty array.
    // Compact output writes keys in sorted order, which is why "description" comes before "name".
    EXPECT_EQ(writeJsonCompact(makeToolDefinition("a", "b", json::object(), {})),
              R"({"description":"b","inputSchema":{"additionalProperties":false,"properties":{},"type":"object"},"name":"a"})");
}

// Sets or clears HALVEK_PROJECT_ROOT for one test and restores it afterwards.
class ScopedProjectRootVariable {
public:
    // The old value is saved only when the variable exists, so the destructor can tell "was unset"
    // apart from "was set to empty".
    explicit ScopedProjectRootVariable(const char* value) {
        if (const char* old = std::getenv("HALVEK_PROJECT_ROOT")) {
            old_ = old;
        }
        // A null value removes the variable and any other value replaces it; the 1 lets setenv
        // overwrite an existing value.
        value ? setenv("HALVEK_PROJECT_ROOT", value, 1) : unsetenv("HALVEK_PROJECT_ROOT");
    }
    ~ScopedProjectRootVariable() {
        // This puts back exactly the state seen at construction, unsetting the variable if it was
        // absent then.
        old_ ? setenv("HALVEK_PROJECT_ROOT", old_->c_str(), 1) : unsetenv("HALVEK_PROJECT_ROOT");
    }

private:
    // Empty means the variable did not exist before this object changed it.
    std::optional<std::string> old_;
};

TEST(McpOptions, ReadsArgumentsInOrder) {
    const fs::path cwd = fs::current_path();
    struct Case {
        const char* environment;
        std::vector<const char*> args;
        fs::path root;
        bool http;
        int port;
    };
    // The variable gives the root only when there is no --project, and an empty variable counts as
    // unset. A relative root is resolved against the working folder, while --project "" gives an
    // empty path. Ports wrap to 16 bits: 70000 - 65536 = 4464, and -1 becomes 65535. Leading
    // space, a plus sign and trailing letters are all read as std::stoi reads them. The last mode
    // flag wins, and a later bare --http keeps the port set earlier. --HTTP is matched by case and
    // ignored like any unknown flag.
    const Case cases[] = {
        {nullptr, {}, cwd, false, 8765},
        {"", {}, cwd, false, 8765},
        {"/srv/game", {}, "/srv/game", false, 8765},
        {"rel/game", {}, cwd / "rel/game", false, 8765},
        {"/srv/game", {"--project", "/other"}, "/other", false, 8765},
        {nullptr, {"--project", "sub"}, cwd / "sub", false, 8765},
        {nullptr, {"--project"}, cwd, false, 8765},
        {nullptr, {"--project", ""}, fs::path(), false, 8765},
        {nullptr, {"--http"}, cwd, true, 8765},
        {nullptr, {"--http", "9000"}, cwd, true, 9000},
        {nullptr, {"--http", "--stdio"}, cwd, false, 8765},
        {nullptr, {"--http", "70000"}, cwd, true, 4464},
        {nullptr, {"--http", "-1"}, cwd, true, 65535},
        {nullptr, {"--http", "8080abc"}, cwd, true, 8080},
        {nullptr, {"--http", " +81"}, cwd, true, 81},
        {nullptr, {"--http", "5"}, cwd, true, 5},
        {nullptr, {"--http", "9000", "--stdio", "--http"}, cwd, true, 9000},
        {nullptr, {"--HTTP", "x", "--verbose"}, cwd, false, 8765},
    };
    for (const Case& c : cases) {
        // The variable is scoped to one iteration, so each case starts from the environment as it
        // was before the test.
        ScopedProjectRootVariable variable(c.environment);
        // argv[0] holds a program name, as a real command line does, ahead of the case's own
        // arguments.
        std::vector<const char*> argv{"halvek-mcp"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string label = ::testing::PrintToString(c.args);
        McpServerOptions options = parseMcpOptions(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(options.projectRoot, c.root) << label;
        EXPECT_EQ(options.useHttp, c.http) << label;
        EXPECT_EQ(options.port, c.port) << label;
    }
}

TEST(McpOptions, UnreadablePortTextsFailWithTheConversionMessage) {
    // The variable is cleared so that a root set in the test's environment cannot change how the
    // options are read.
    ScopedProjectRootVariable variable(nullptr);
    // The exceptions from std::stoi reach the caller unchanged, so their what() text is the
    // standard library's own. 2147483648 is one past the largest int and -2147483649 is one below
    // the smallest.
    const std::pair<const char*, const char*> cases[] = {
        {"x", "invalid stoi argument"},
        {"", "invalid stoi argument"},
        {"-", "invalid stoi argument"},
        {"2147483648", "stoi argument out of range"},
        {"-2147483649", "stoi argument out of range"},
    };
    for (const auto& [text, message] : cases) {
        const char* argv[] = {"halvek-mcp", "--http", text};
        try {
            parseMcpOptions(3, argv);
            // This is reached only when parsing did not throw.
            ADD_FAILURE() << "no failure for '" << text << "'";
        } catch (const std::exception& failure) {
            EXPECT_STREQ(failure.what(), message) << text;
        }
    }
}

TEST(McpJson, WritingReplacesInvalidUtf8) {
    // Each of the two invalid bytes becomes its own three-byte replacement sequence, and the valid
    // letters around them are kept.
    EXPECT_EQ(writeJsonCompact(json("a\xff\xfe" "b")), "\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\"");
    // Valid multibyte UTF-8 is written as it is, not escaped.
    EXPECT_EQ(writeJsonCompact(json("č")), "\"č\"");
}

TEST(McpJson, ReadingRefusesDeepNesting) {
    // The limit is inclusive: kMaxJsonNesting levels parse, and one more throws std::runtime_error
    // before any parsing error can occur.
    const std::string deep = std::string(kMaxJsonNesting + 1, '[') + std::string(kMaxJsonNesting + 1, ']');
    EXPECT_THROW(parseJsonText(deep), std::runtime_error);
    const std::string fine = std::string(kMaxJsonNesting, '[') + std::string(kMaxJsonNesting, ']');
    EXPECT_NO_THROW(parseJsonText(fine));
    // Brackets inside strings do not count.
    EXPECT_NO_THROW(parseJsonText("[\"" + std::string(1000, '[') + "\\\"\"]"));
    // parseJsonText refuses text after the value, while parseJsonPrefix stops after the first
    // complete value and drops the rest.
    EXPECT_THROW(parseJsonText("{} x"), json::parse_error);
    EXPECT_EQ(parseJsonPrefix(R"({"ok":true} trailing)"), json::parse(R"({"ok":true})"));
    EXPECT_THROW(parseJsonPrefix(""), json::parse_error);
    // A number beyond a double's range is the one failure that is no parse_error.
    EXPECT_THROW(parseJsonText(R"({"id":9e6976})"), json::out_of_range);
}

} // namespace
} // namespace halvek::mcp
