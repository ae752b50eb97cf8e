// The built-in Czech, English and German text table and its lookup.
#include "editor/services/Localization.h"

#include <algorithm>
#include <array>

// The project website named by the Help menu; a build setting.
#ifndef HALVEK_WEBSITE_DOMAIN
#define HALVEK_WEBSITE_DOMAIN "halvek.dev"
#endif

namespace halvek {
namespace {

// Sorted by key bytes so that a binary search finds a row; the static_assert
// below keeps it that way.
constexpr std::array<LocalizedText, 111> kTable{{
    {"about.engine", "Herní engine s živým editorem", "Game engine with a live editor", "Spiel-Engine mit Live-Editor"},
    {"about.title", "HALVEK ENGINE", "HALVEK ENGINE", "HALVEK ENGINE"},
    {"about.version", "Verze", "Version", "Version"},
    {"about.website", "Web", "Website", "Webseite"},
    {"action.add_mesh", "Přidat mesh", "Add Mesh", "Mesh hinzufügen"},
    {"action.prefab", "Uložit jako prefab", "Save as Prefab", "Als Prefab speichern"},
    {"action.remove_mesh", "Odebrat mesh", "Remove Mesh", "Mesh entfernen"},
    {"assets.drop_tip", "Přetáhni soubory modelů a textur do okna a naimportuj je",
     "Drop model and texture files onto the window to import them",
     "Modell- und Texturdateien zum Importieren auf das Fenster ziehen"},
    {"assets.refresh", "Obnovit", "Refresh", "Aktualisieren"},
    {"graphics.active", "Aktivní", "Active", "Aktiv"},
    {"graphics.ao", "Ambientní okluze", "Ambient Occlusion", "Umgebungsverdeckung"},
    {"graphics.dynamic", "Dynamické rozlišení", "Dynamic Resolution", "Dynamische Auflösung"},
    {"graphics.fps", "Limit FPS editoru", "Editor FPS Limit", "Editor-FPS-Limit"},
    {"graphics.profile", "Profil kvality", "Quality Profile", "Qualitätsprofil"},
    {"graphics.reflections", "Odrazy", "Reflections", "Reflexionen"},
    {"graphics.rt", "Ray Tracing", "Ray Tracing", "Ray Tracing"},
    {"graphics.rt_enable", "Zapnout ray tracing", "Enable Ray Tracing", "Ray Tracing aktivieren"},
    {"graphics.rt_mode", "Režim ray tracingu", "Ray Tracing Mode", "Ray-Tracing-Modus"},
    {"graphics.rt_quality", "Kvalita ray tracingu", "Ray Tracing Quality", "Ray-Tracing-Qualität"},
    {"graphics.shadows", "Stíny", "Shadows", "Schatten"},
    {"graphics.sharpen", "Doostření", "Sharpening", "Schärfung"},
    {"graphics.up_enable", "Zapnout upscaling", "Enable Upscaling", "Upscaling aktivieren"},
    {"graphics.up_quality", "Kvalita upscalingu", "Upscaling Quality", "Upscaling-Qualität"},
    {"graphics.upscale", "Upscaling", "Upscaling", "Upscaling"},
    {"graphics.upscaler", "Upscaler", "Upscaler", "Upscaler"},
    {"help.mcp", "Nápověda AI / MCP", "AI / MCP Help", "AI / MCP-Hilfe"},
    {"label.entities", "entit", "entities", "Entities"},
    {"label.name", "Název", "Name", "Name"},
    {"label.position", "Pozice", "Position", "Position"},
    {"label.rotation", "Rotace", "Rotation", "Rotation"},
    {"label.scale", "Měřítko", "Scale", "Skalierung"},
    {"label.visible", "Viditelný", "Visible", "Sichtbar"},
    {"material.base", "Základní barva", "Base Color", "Grundfarbe"},
    {"material.emissive", "Vyzařování", "Emissive", "Emission"},
    {"material.metallic", "Kovovost", "Metallic", "Metallisch"},
    {"material.roughness", "Drsnost", "Roughness", "Rauheit"},
    {"menu.about", "O programu", "About", "Über das Programm"},
    {"menu.create_empty", "Vytvořit prázdnou entitu", "Create Empty", "Leere Entity erstellen"},
    {"menu.create_player", "Přidat hráče / Player Start", "Add Player / Player Start", "Spieler / Player Start hinzufügen"},
    {"menu.create_terrain", "Vytvořit terén", "Create Terrain", "Terrain erstellen"},
    {"menu.delete", "Smazat vybranou", "Delete Selected", "Auswahl löschen"},
    {"menu.edit", "Upravit", "Edit", "Bearbeiten"},
    {"menu.entity", "Entita", "Entity", "Entity"},
    {"menu.exit", "Ukončit", "Exit", "Beenden"},
    {"menu.export_scene", "Exportovat scénu", "Export Scene", "Szene exportieren"},
    {"menu.file", "Soubor", "File", "Datei"},
    {"menu.focus_selected", "Zaměřit vybranou entitu", "Focus Selected", "Auswahl fokussieren"},
    {"menu.help", "Nápověda", "Help", "Hilfe"},
    {"menu.language", "Jazyk", "Language", "Sprache"},
    {"menu.manual", "Příručka / dokumentace", "Manual / Documentation", "Handbuch / Dokumentation"},
    {"menu.mcp", "AI / MCP připojení", "AI / MCP Connection", "AI / MCP-Verbindung"},
    {"menu.open_exports", "Otevřít složku exportu", "Open Export Folder", "Exportordner öffnen"},
    {"menu.package_game", "Zabalit hru (Windows x64)", "Package Game (Windows x64)", "Spiel packen (Windows x64)"},
    {"menu.play", "SPUSTIT", "PLAY", "START"},
    {"menu.project", "Projekt", "Project", "Projekt"},
    {"menu.refresh", "Obnovit assety", "Refresh Assets", "Assets aktualisieren"},
    {"menu.reset_layout", "Obnovit výchozí rozložení", "Reset Default Layout", "Standardlayout wiederherstellen"},
    {"menu.save", "Uložit scénu", "Save Scene", "Szene speichern"},
    {"menu.stop", "ZASTAVIT", "STOP", "STOPP"},
    {"menu.thirdparty", "Komponenty třetích stran", "Third-Party Notices", "Drittanbieter-Hinweise"},
    {"menu.website", "Otevřít web " HALVEK_WEBSITE_DOMAIN, "Open Website " HALVEK_WEBSITE_DOMAIN,
     "Webseite " HALVEK_WEBSITE_DOMAIN " öffnen"},
    {"menu.window", "Zobrazení", "Window", "Fenster"},
    {"panel.about", "O Halvek Engine", "About Halvek Engine", "Über Halvek Engine"},
    {"panel.assets", "Prohlížeč assetů", "Asset Browser", "Asset-Browser"},
    {"panel.console", "Konzole / CMD", "Console / CMD", "Konsole / CMD"},
    {"panel.graphics", "Grafika / kvalita (živě)", "Graphics / Quality (Live)", "Grafik / Qualität (Live)"},
    {"panel.hierarchy", "Hierarchie", "Hierarchy", "Hierarchie"},
    {"panel.inspector", "Inspektor", "Inspector", "Inspektor"},
    {"panel.manual", "Příručka", "Manual", "Handbuch"},
    {"panel.output", "Výstup", "Output", "Ausgabe"},
    {"panel.plugins", "Pluginy", "Plugins", "Plugins"},
    {"panel.viewport", "Viewport", "Viewport", "Viewport"},
    {"panel.world", "Svět / obloha a čas", "World / Sky & Time", "Welt / Himmel & Zeit"},
    {"physics.add", "Přidat fyziku", "Add Physics", "Physik hinzufügen"},
    {"physics.collider", "Kolizní tvar", "Collider", "Kollider"},
    {"physics.gravity", "Gravitace", "Gravity", "Schwerkraft"},
    {"physics.mass", "Hmotnost", "Mass", "Masse"},
    {"physics.type", "Typ tělesa", "Body Type", "Körpertyp"},
    {"player.add", "Přidat Player Start", "Add Player Start", "Player Start hinzufügen"},
    {"player.enabled", "Aktivní", "Enabled", "Aktiviert"},
    {"player.eye_height", "Výška očí", "Eye Height", "Augenhöhe"},
    {"player.snap", "Přichytit k terénu", "Snap to Terrain", "Am Terrain ausrichten"},
    {"plugins.embedded", "Součásti Halvek Engine", "Engine Embedded Components", "In Engine enthalten"},
    {"plugins.rescan", "Znovu prohledat pluginy", "Rescan Plugins", "Plugins neu einlesen"},
    {"plugins.vendor", "Dodavatel", "Vendor", "Anbieter"},
    {"section.ai", "Lokální AI", "Local AI", "Lokale AI"},
    {"section.animation", "Animace", "Animation", "Animation"},
    {"section.material", "PBR materiál", "PBR Material", "PBR-Material"},
    {"section.mesh", "Model / Mesh", "Mesh", "Mesh"},
    {"section.network", "Síťování", "Networking", "Netzwerk"},
    {"section.physics", "Fyzika", "Physics", "Physik"},
    {"section.player", "Hráč / Player Start", "Player / Player Start", "Spieler / Player Start"},
    {"section.terrain", "Terén", "Terrain", "Terrain"},
    {"section.transform", "Transformace", "Transform", "Transform"},
    {"terrain.add", "Přidat terén", "Add Terrain", "Terrain hinzufügen"},
    {"terrain.frequency", "Frekvence", "Frequency", "Frequenz"},
    {"terrain.height", "Výška", "Height", "Höhe"},
    {"terrain.regenerate", "Přegenerovat terén", "Regenerate Terrain", "Terrain neu generieren"},
    {"terrain.resolution", "Rozlišení", "Resolution", "Auflösung"},
    {"terrain.seed", "Seed", "Seed", "Seed"},
    {"terrain.size_x", "Velikost X", "Size X", "Größe X"},
    {"terrain.size_z", "Velikost Z", "Size Z", "Größe Z"},
    {"world.ambient", "Okolní světlo", "Ambient Light", "Umgebungslicht"},
    {"world.cycle", "Cyklus dne a noci", "Day/Night Cycle", "Tag-Nacht-Zyklus"},
    {"world.day_sky", "Denní obloha", "Day Sky", "Taghimmel"},
    {"world.horizon", "Horizont", "Horizon", "Horizont"},
    {"world.length", "Délka dne", "Day Length", "Tageslänge"},
    {"world.night_sky", "Noční obloha", "Night Sky", "Nachthimmel"},
    {"world.sky", "Obloha", "Sky", "Himmel"},
    {"world.sun", "Slunce", "Sun", "Sonne"},
    {"world.time", "Denní doba", "Time of Day", "Tageszeit"},
}};

// Evaluated at compile time: each row is compared with the one before it using string_view's
// less-than, which orders by bytes. Requiring strictly less also rejects a key listed twice, since
// equal neighbours fail the test.
constexpr bool isStrictlySorted() {
    // Starting at 1 pairs every row with its predecessor, so the 111 rows give 110 comparisons.
    for (std::size_t i = 1; i < kTable.size(); ++i) {
        // A shorter key sorts before every key it is a prefix of, so "graphics.rt" precedes
        // "graphics.rt_enable". Also '_' (0x5F) is below 's' (0x73), so "graphics.up_enable" must
        // come before "graphics.upscale".
        if (!(kTable[i - 1].key < kTable[i].key)) {
            // Returning at the first bad pair fails the static_assert below. Its message names
            // neither row, so the keys around a newly added row are the ones to check.
            return false;
        }
    }
    // Reached only when all 110 neighbouring pairs were strictly increasing.
    return true;
}
// A row inserted out of place or duplicated stops the build here. Without this check, the binary
// search in localize could miss a key the table holds and return "?" at run time.
static_assert(isStrictlySorted(), "text table keys must be unique and sorted");

} // namespace

// Only the two non-English values are tested, so English (1) and any unknown value such as 7 both
// fall through to "en". This is the same fallback localize uses for the texts.
const char* languageCode(UiLanguage language) {
    if (language == UiLanguageCzech) {
        return "cs";
    }
    // German is the only other language with its own code. The tests are exclusive, so their order
    // against the Czech test does not change the result.
    if (language == UiLanguageGerman) {
        return "de";
    }
    return "en";
}

// Binary search over the sorted table, taking at most 7 key comparisons for 111 rows. The returned
// pointer is a string literal from the table, so it stays valid for the whole run and nothing is
// allocated.
const char* localize(UiLanguage language, std::string_view key) {
    // The comparator takes the row first and the searched key second, the order in which
    // lower_bound calls it. The result is the first row whose key is not less than the key
    // searched for.
    const auto it = std::lower_bound(kTable.begin(), kTable.end(), key,
                                     [](const LocalizedText& row, std::string_view k) { return row.key < k; });
    // When the key is absent, lower_bound lands on the next larger row, so equality must be
    // checked. "menu.sav" lands on "menu.save" and is rejected, an empty key lands on
    // "about.engine", and a key past "world.time" gives end.
    if (it == kTable.end() || it->key != key) {
        // A string literal, so callers always get a non-null, printable text, even for a mistyped
        // key.
        return "?";
    }
    // Same choice as languageCode: only 0 and 2 pick a non-English column.
    if (language == UiLanguageCzech) {
        return it->cs;
    }
    if (language == UiLanguageGerman) {
        return it->de;
    }
    // English (1) and every out-of-range value land here, so any value of the language field still
    // yields a text.
    return it->en;
}

// A view over the whole constexpr array, in its sorted order. The array has static storage, so the
// span never dangles.
std::span<const LocalizedText> localizationTable() { return kTable; }

} // namespace halvek
