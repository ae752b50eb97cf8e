// The editor's interface languages and the fixed text table behind menus,
// window titles, inspector headings and field labels. Lookups never allocate:
// the returned texts are constants that live as long as the program.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace halvek {

// 0 Czech (the default), 1 English, 2 German; any other value reads as English.
using UiLanguage = std::uint32_t;

inline constexpr UiLanguage UiLanguageCzech = 0;
inline constexpr UiLanguage UiLanguageEnglish = 1;
inline constexpr UiLanguage UiLanguageGerman = 2;

// One row of the text table: a dotted key and its UTF-8 texts.
struct LocalizedText {
    std::string_view key;
    const char* cs;
    const char* en;
    const char* de;
};

// "cs" for 0, "de" for 2, "en" for anything else.
const char* languageCode(UiLanguage language);

// The text of `key` (exact bytes, case-sensitive) in `language`; "?" for a key
// the table does not hold. Never null.
const char* localize(UiLanguage language, std::string_view key);

// Every row of the table, sorted by key.
std::span<const LocalizedText> localizationTable();

// The editor's `tr`: looks texts up in whatever language the referenced field
// holds at the moment of the call, so a language change shows at once.
class Translator {
public:
    explicit Translator(const UiLanguage& language) : language_(language) {}
    const char* operator()(std::string_view key) const { return localize(language_, key); }

private:
    const UiLanguage& language_;
};

} // namespace halvek
