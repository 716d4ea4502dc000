// Texts that the radio layer and the start-up word in Japanese reach an English-speaking
// operator in English: every message constant of the radio layer, the messages with a detail
// after them, the validation errors as thrown, and the start-up boxes read in the configured
// language. Japanese stays as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QString>
#include <filesystem>
#include <fstream>

#include "app/startup.h"
#include "rig/civ.h"
#include "rig/hamlib.h"
#include "rig/radio.h"
#include "rig/yaesu.h"
#include "shell/translations.h"

namespace {

bool has_japanese(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF) return true;
    return false;
}

TEST(RadioMessages, EveryOneHasItsEnglishText) {
    const char* const messages[] = {
        rig::MSG_NOT_CONNECTED,   rig::MSG_CONNECTED,      rig::MSG_NO_PORT,
        rig::MSG_CIV_ABORTED,     rig::MSG_CIV_NO_REPLY,   rig::MSG_YAESU_CONNECTED,
        rig::MSG_YAESU_ABORTED,   rig::MSG_YAESU_NO_REPLY, rig::MSG_SELECT_RADIO,
        rig::MSG_ADDRESS_NOT_HEX, rig::MSG_ADDRESS_RANGE,  rig::MSG_YAESU_PTT,
        rig::MSG_STOPBITS,        rig::MSG_HAMLIB_ABORTED, rig::MSG_HAMLIB_MODEL,
        rig::MSG_HAMLIB_PTT,
    };
    for (const char* message : messages) {
        const QString english = shell::tr_message("en", message);
        EXPECT_FALSE(english.isEmpty()) << message;
        EXPECT_FALSE(has_japanese(english)) << message << " -> " << english.toStdString();
        EXPECT_EQ(shell::tr_message("ja", message), QString::fromUtf8(message));
    }
    EXPECT_EQ(shell::tr_message("en", rig::MSG_CIV_NO_REPLY),
              QStringLiteral("No CI-V reply from the radio"));
}

TEST(RadioMessages, ADetailAfterTheMessageIsKeptAndOtherTextsPassThrough) {
    struct Case {
        const char* text;
        const char* english;
    };
    const Case cases[] = {
        {"通信速度は数値で指定してください: 19k2", "Enter the speed as a number: 19k2"},
        {"接続テスト失敗: port busy", "Connection test failed: port busy"},
        // Hamlib's own text after the message, as a failed Hamlib connect reports it.
        {"Hamlib経由で無線機に接続できませんでした: Communication timed out",
         "Hamlib could not reach the radio: Communication timed out"},
        {"初期値", "Default"},
        {"FIL2", "FIL2"},  // not a message: as it is
        {"/dev/ttyUSB0: Permission denied", "/dev/ttyUSB0: Permission denied"},
        {"未接続です", "未接続です"},  // only whole messages are translated
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::tr_message("en", c.text), QString::fromUtf8(c.english)) << c.text;
}

TEST(RadioMessages, ValidationErrorsAsThrownReadInEnglish) {
    const shell::ConfigTree cases[] = {
        {{"model", ""}},
        {{"model", "IC-7300"}, {"civ_address", "ZZ"}},
        {{"model", "IC-7300"}, {"civ_address", "E0"}},
        {{"model", "FT-991 / FT-991A"}, {"ptt", "RTS"}, {"cat_stopbits", 1}},
        {{"model", "FT-991 / FT-991A"}, {"ptt", "CAT"}, {"cat_stopbits", 3}},
    };
    for (const auto& values : cases) {
        try {
            rig::validate_radio(rig::read_rig_settings(values));
            ADD_FAILURE() << values.dump() << " was accepted";
        } catch (const std::exception& error) {
            const QString english = shell::tr_message("en", error.what());
            EXPECT_FALSE(has_japanese(english)) << values.dump() << ": " << error.what();
        }
    }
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
    EXPECT_FALSE(has_japanese(shell::tr("en", "already_running")));
}

}  // namespace
