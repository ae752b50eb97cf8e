// The interface text table: lookups in the three languages, unknown keys, the
// glyph ranges the UI font loads and the keys the editor's code asks for.
#include "editor/services/Localization.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace halvek {
namespace {

// One expected lookup: the language index passed to localize, the key, and the exact text it must
// return.
struct LookupCase {
    UiLanguage language;
    std::string_view key;
    std::string_view expected;
};

// The cases cover several kinds of input. Language 7 is outside the three table columns and must
// answer in English. Some keys read the same in every language. Every key that differs from a
// table key by case, a trailing space, a missing letter or an extra segment must give "?", and so
// must the empty key.
TEST(Localization, LooksUpExactKeysPerLanguage) {
    const LookupCase cases[] = {
        {0, "menu.file", "Soubor"},
        {1, "menu.file", "File"},
        {2, "menu.file", "Datei"},
        {7, "menu.file", "File"},
        {2, "menu.entity", "Entity"},
        {0, "menu.entity", "Entita"},
        {0, "panel.viewport", "Viewport"},
        {1, "panel.viewport", "Viewport"},
        {2, "panel.viewport", "Viewport"},
        {0, "label.scale", "Měřítko"},
        {2, "menu.about", "Über das Programm"},
        {0, "about.title", "HALVEK ENGINE"},
        {1, "about.title", "HALVEK ENGINE"},
        {2, "about.title", "HALVEK ENGINE"},
        {0, "plugins.embedded", "Součásti Halvek Engine"},
        {1, "plugins.embedded", "Engine Embedded Components"},
        {2, "plugins.embedded", "In Engine enthalten"},
        {0, "graphics.profile", "Profil kvality"},
        {1, "graphics.profile", "Quality Profile"},
        {2, "graphics.profile", "Qualitätsprofil"},
        {0, "graphics.fps", "Limit FPS editoru"},
        {1, "graphics.fps", "Editor FPS Limit"},
        {2, "graphics.fps", "Editor-FPS-Limit"},
        {0, "graphics.rt", "Ray Tracing"},
        {2, "graphics.upscaler", "Upscaler"},
        {0, "section.mesh", "Model / Mesh"},
        {1, "panel.world", "World / Sky & Time"},
        // Near misses are unknown keys.
        {1, "Menu.file", "?"},
        {1, "menu.file ", "?"},
        {1, "menu.fil", "?"},
        {0, "", "?"},
        {2, "menu.file.extra", "?"},
    };
    for (const LookupCase& c : cases) {
        // The expected side is a std::string_view, so the comparison is of characters, not
        // pointers. The streamed language and key name the failing case.
        EXPECT_EQ(localize(c.language, c.key), c.expected) << c.language << " " << c.key;
    }
}

// Indexes 0, 1 and 2 give their codes. Any other value gives "en", including the largest 32-bit
// value, which shows that no wrap-around reaches a valid index.
TEST(Localization, LanguageCodes) {
    EXPECT_STREQ(languageCode(0), "cs");
    EXPECT_STREQ(languageCode(1), "en");
    EXPECT_STREQ(languageCode(2), "de");
    EXPECT_STREQ(languageCode(5), "en");
    EXPECT_STREQ(languageCode(0xffffffffu), "en");
}

// Decodes one UTF-8 sequence; false for malformed, overlong or surrogate input.
bool decodeUtf8(const std::string_view text, std::size_t& i, char32_t& out) {
    // Each byte is cast to unsigned char so that lead and continuation bytes at or above 0x80
    // compare as positive values against the masks below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    int extra = 0;
    char32_t cp = 0;
    // A byte below 0x80 is a complete one-byte character, so extra stays 0 and the length and
    // minimum checks pass for it.
    if (lead < 0x80) {
        cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        // This rejects a stray continuation byte (10xxxxxx) and any lead byte of 0xF8 or above.
        return false;
    }
    // The last continuation byte sits at i + extra, so it must be below size. For example, with
    // two bytes, i = 0 and extra = 1, the check is 1 >= 2, which is false, so decoding goes on.
    if (i + static_cast<std::size_t>(extra) >= text.size()) {
        return false;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char c = byte(i + static_cast<std::size_t>(k));
        if ((c & 0xC0) != 0x80) {
            return false;
        }
        // Each continuation byte adds its low six bits. For example, C4 8D gives 0x04, then (0x04
        // << 6) | 0x0D = 0x10D.
        cp = (cp << 6) | (c & 0x3F);
    }
    // This is the smallest code point each length may encode. C0 80 decodes to 0, which is below
    // 0x80, so the overlong form is rejected.
    static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        return false;
    }
    // Both i and out change only on success. The caller's loop depends on the advance, and it
    // stops through ASSERT on failure, so a rejected sequence cannot loop forever.
    i += static_cast<std::size_t>(extra) + 1;
    out = cp;
    return true;
}

TEST(Localization, EveryTextIsValidUtf8WithinTheFontRanges) {
    const auto table = localizationTable();
    // The row count is pinned, so adding or removing a table row must update this number.
    ASSERT_EQ(table.size(), 111u);
    std::set<std::string_view> prefixes;
    for (const LocalizedText& row : table) {
        // The prefix is the text before the first dot. A key with no dot gets find == npos, and
        // substr(0, npos) then keeps the whole key as its prefix.
        prefixes.insert(row.key.substr(0, row.key.find('.')));
        for (const char* text : {row.cs, row.en, row.de}) {
            const std::string_view view(text);
            EXPECT_FALSE(view.empty()) << row.key;
            for (std::size_t i = 0; i < view.size();) {
                char32_t cp = 0;
                ASSERT_TRUE(decodeUtf8(view, i, cp)) << row.key << ": " << text;
                // Basic Latin and Latin-1 printable characters, Latin Extended-A.
                EXPECT_TRUE(cp >= 0x20 && cp <= 0x17F && !(cp >= 0x7F && cp < 0xA0))
                    << row.key << ": U+" << std::hex << static_cast<unsigned>(cp);
            }
        }
        // Every row answers through the lookup.
        EXPECT_EQ(localize(0, row.key), row.cs);
        EXPECT_EQ(localize(1, row.key), row.en);
        EXPECT_EQ(localize(2, row.key), row.de);
    }
    const std::set<std::string_view> expectedPrefixes{"about", "action", "assets", "graphics", "help",
                                                      "label", "material", "menu", "panel", "physics",
                                                      "player", "plugins", "section", "terrain", "world"};
    // The prefix sets must be equal, not just overlap, so a row with a new prefix fails here until
    // the expected set names it.
    EXPECT_EQ(prefixes, expectedPrefixes);
}

TEST(Localization, WebsiteTextNamesTheDomainInEveryLanguage) {
    const std::string cs = localize(0, "menu.website");
    const std::string en = localize(1, "menu.website");
    const std::string de = localize(2, "menu.website");
    // The domain is taken as the last space-separated word of the English text. If there is no
    // space, rfind gives npos, npos + 1 wraps to 0, and the whole text is taken.
    const std::string domain = en.substr(en.rfind(' ') + 1);
    EXPECT_NE(domain.find('.'), std::string::npos);
    EXPECT_NE(cs.find(domain), std::string::npos);
    EXPECT_NE(de.find(domain), std::string::npos);
}

// A Translator built on the variable must answer in whatever language the variable holds at each
// call, not the one it held at construction.
TEST(Localization, TranslatorFollowsTheLanguageField) {
    UiLanguage language = 0;
    const Translator tr(language);
    EXPECT_STREQ(tr("menu.save"), "Uložit scénu");
    language = 2;
    EXPECT_STREQ(tr("menu.save"), "Szene speichern");
    language = 1;
    EXPECT_STREQ(tr("menu.save"), "Save Scene");
}

// The literal keys of `tr("...")` and `localize(language, "...")` calls in a source text.
std::vector<std::string> literalKeys(const std::string& text) {
    std::vector<std::string> keys;
    // The cast to unsigned char keeps std::isalnum within its defined argument range for bytes
    // above 0x7F.
    const auto isIdentifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    // Only plain spaces are skipped before the quote. The key runs to the next double quote with
    // no handling of escapes, and an unterminated quote adds nothing.
    const auto quotedAt = [&](std::size_t pos) {
        while (pos < text.size() && text[pos] == ' ') {
            ++pos;
        }
        if (pos >= text.size() || text[pos] != '"') {
            return;
        }
        const std::size_t end = text.find('"', pos + 1);
        if (end != std::string::npos) {
            keys.push_back(text.substr(pos + 1, end - pos - 1));
        }
    };
    for (const std::string_view call : {std::string_view("tr("), std::string_view("localize(")}) {
        // Each search restarts one character after the last match, so every occurrence in the text
        // is visited.
        for (std::size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
            // A match preceded by a letter, digit or underscore belongs to a longer name, as
            // "str(" does in the sample below, and is skipped.
            if (at > 0 && isIdentifier(text[at - 1])) {
                continue;
            }
            std::size_t argument = at + call.size();
            // For localize, the key is the second argument. If a ')' comes before any ',', the
            // call has one argument and yields no key.
            if (call.front() == 'l') {
                argument = text.find_first_of(",)", argument);
                if (argument == std::string::npos || text[argument] != ',') {
                    continue;
                }
                ++argument;
            }
            quotedAt(argument);
        }
    }
    return keys;
}

// Every key that the editor's sources pass to tr(...) or localize(..., ...) as
// a literal exists in the table.
TEST(Localization, EveryKeyTheEditorUsesExists) {
    // The sample checks the parser itself before it is trusted on the sources.
    const auto sample = literalKeys("a = tr(\"menu.file\"); b = localize(state.language, \"x.y\"); c = str(\"no\");");
    ASSERT_EQ(sample, (std::vector<std::string>{"menu.file", "x.y"}));

    const std::filesystem::path root = std::filesystem::path(halvek::test::sourceDir()) / "editor";
    std::size_t filesScanned = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) {
            continue;
        }
        ++filesScanned;
        std::ifstream in(entry.path());
        std::stringstream buffer;
        buffer << in.rdbuf();
        for (const std::string& key : literalKeys(buffer.str())) {
            // Keys are looked up in English (index 1), where an unknown key returns "?".
            EXPECT_STRNE(localize(1, key), "?") << entry.path() << " uses unknown key " << key;
        }
    }
    // This guards against a wrong source root, which would scan nothing and let the test pass
    // vacuously.
    EXPECT_GT(filesScanned, 0u);
}

} // namespace
} // namespace halvek
