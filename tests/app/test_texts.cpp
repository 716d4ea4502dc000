// The start-up boxes read in the configured language; Japanese stays as it was. (The radio's
// problems are worded by ui/radio_words.h and tested beside it.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <QString>
#include <filesystem>
#include <fstream>

#include "app/startup.h"
#include "ui/translations.h"

namespace {

bool has_japanese(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF) return true;
    return false;
}

TEST(StartUpBoxes, SpeakTheConfiguredLanguage) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("morivane-texts-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path config = dir / "config.json";
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        const char* lang;
    };
    const Case cases[] = {
        {"no file", nullptr, "ja"},
        {"english", R"({"language": "en"})", "en"},
        {"japanese", R"({"language": "ja"})", "ja"},
        {"unknown code", R"({"language": "de"})", "ja"},
        {"broken json", R"({"language": "en")", "ja"},
        {"not an object", R"(["en"])", "ja"},
        {"language not text", R"({"language": 1})", "ja"},
    };
    for (const Case& c : cases) {
        fs::remove(config);
        if (c.content) std::ofstream(config) << c.content;
        EXPECT_EQ(app::configured_language(config), c.lang) << c.name;
    }
    fs::remove_all(dir);

    // English alone in English; Japanese keeps its two lines as before.
    EXPECT_EQ(app::already_running_message("en"),
              QStringLiteral("MORIVANE is already running from this folder."));
    EXPECT_EQ(app::already_running_message("ja"), app::ALREADY_RUNNING_MESSAGE);
    const QString stale = app::lock_maybe_stale_message("/x/morivane.lock", "en");
    EXPECT_FALSE(has_japanese(stale)) << stale.toStdString();
    EXPECT_TRUE(stale.endsWith(QStringLiteral("\n/x/morivane.lock")));
    EXPECT_TRUE(has_japanese(app::lock_maybe_stale_message("/x/morivane.lock")));
    EXPECT_FALSE(has_japanese(ui::tr("en", "already_running")));
}

}  // namespace
