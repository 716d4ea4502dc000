/*
 * Checks the translation table through its public lookups. tr_utf8 gives std::string and tr gives
 * QString, each keyed by language and key, and translation_keys lists every key. The tests pin the
 * key count and uniqueness, the runtime-built keys, byte-exact texts, and special characters
 * spelled as escapes. They also cover falling back to Japanese for any language but exactly "en",
 * returning unknown keys unchanged, and filling placeholders with with_width_hz and with_path
 * after lookup.
 */
#include "ui/translations.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace {

// Byte sequences spelled out, so a look-alike ("..." for the ellipsis, a plain dot, one space,
// ASCII brackets) cannot pass unnoticed whatever the editor did to this file.
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";      // U+2026
constexpr std::string_view MIDDLE_DOT = "\xC2\xB7";        // U+00B7
constexpr std::string_view CORNER_OPEN = "\xE3\x80\x8E";   // U+300E
constexpr std::string_view CORNER_CLOSE = "\xE3\x80\x8F";  // U+300F

// True also for an empty `part`, since find on an empty view returns 0.
bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

TEST(TranslationTable, HoldsEveryKeyOnceWithTextInBothLanguages) {
    const auto keys = ui::translation_keys();
    // The exact count makes adding or removing a key a deliberate change to this test as well.
    EXPECT_EQ(keys.size(), 269u);
    // Building a set drops duplicates, so equal sizes mean no key is listed twice.
    EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), keys.size());
    for (const auto key : keys) {
        for (const char* lang : {"ja", "en"}) {
            const std::string text = ui::tr_utf8(lang, key);
            EXPECT_FALSE(text.empty()) << lang << " " << key;
            // Only the operating note and the modem credit span several lines.
            const bool multi_line = key == "warning" || key == "about_third_body";
            EXPECT_EQ(contains(text, "\n"), multi_line) << lang << " " << key;
        }
    }
}

TEST(TranslationTable, HoldsTheKeysThatCallersBuildAtRunTime) {
    const auto listed = ui::translation_keys();
    const std::set<std::string_view> keys(listed.begin(), listed.end());
    for (const char* stage :
         {"idle", "listening", "searching", "candidate", "rejected", "decoded", "error"})
        EXPECT_TRUE(keys.count("rx_diag_" + std::string(stage))) << stage;
    for (const char* key :
         {"sq_open", "sq_closed", "connecting", "connected", "disconnected", "tx_complete",
          "tx_stopped", "monitor_done", "monitor_stopped", "stop", "check_monitor", "waterfall",
          "tx_waterfall", "his_call", "rx_af", "current_snr", "sent_report", "rcvd_report"})
        EXPECT_TRUE(keys.count(key)) << key;
}

struct Exact {
    const char* key;
    const char* en;
    const char* ja;
};

const Exact exact_texts[] = {
    {"file", "File", "ファイル"},
    {"record_qso", "Record QSO…", "QSOを記録…"},
    {"connecting", "Connecting…", "接続中…"},
    {"tone_native_detail",
     "Narrow Sin tone · 48 kHz / 768 ticks / 62.5 bps · fixed TX center 1500 Hz",
     "狭帯域Sinトーン · 48 kHz / 768 ticks / 62.5 bps · TX中心 1500 Hz"},
    {"seq_report", "2  REPORT", "2  REPORT"},
    {"seq_final", "4  FINAL", "4  FINAL"},
    {"tx_need_connection", "Connect the rig or enable 'Allow TX while disconnected'.",
     "無線機へ接続するか『未接続でも送信可』を有効にしてください。"},
    {"qso_log_note",
     "Review the station, UTC time and reports, then press Record to append to ADIF. If the "
     "final frame was lost, open this from the File menu.",
     "相手局・時刻・レポートを確認し、『記録』を押すとADIFへ追記します。終局フレームを失った場合"
     "はファイルメニューから開けます。"},
    {"tx_audio_bandwidth", "99% audio bandwidth {width:.0f} Hz (measure RF separately)",
     "送信音99%帯域幅 {width:.0f} Hz（RFは別途実測）"},
    {"language_select", "Language / 言語", "Language / 言語"},
    {"warning",
     "MORIVANE is software for data communication using TBSK.\n\nOperate only on frequencies and "
     "with emission types permitted by your license and applicable amateur band plan, and use "
     "frequencies where data communication is allowed.",
     "MORIVANEは、TBSKによるデータ通信を行うソフトウェアです。\n\n運用の際は、免許された電波型式"
     "・周波数の使用区別および最新のアマチュアバンドプランを確認し、データ通信が可能な周波数でお"
     "楽しみください。"},
    {"about_third_body",
     "The modem is MORIVANE's own implementation of the TBSK on-air format\ndevised by nyatla's "
     "TBSKmodem (MIT License); no TBSKmodem code is included.",
     "nyatla氏のTBSKmodem（MITライセンス）のTBSK方式を独自に実装したモデムです。\nTBSKmodemのコー"
     "ドは含まれていません。"},
    {"already_logged", "This QSO is already logged.", "この交信はログに記録済みです。"},
    {"radio_wait", "Wait for the radio operation to finish.",
     "無線機の操作が終わるまでお待ちください。"},
};

TEST(TranslationTable, GivesTextsByteForByte) {
    for (const auto& c : exact_texts) {
        EXPECT_EQ(ui::tr_utf8("en", c.key), c.en) << c.key;
        EXPECT_EQ(ui::tr_utf8("ja", c.key), c.ja) << c.key;
        // The QString form must carry the same characters, not a Latin-1 reading of them.
        EXPECT_EQ(ui::tr("en", c.key), QString::fromUtf8(c.en)) << c.key;
        EXPECT_EQ(ui::tr("ja", c.key), QString::fromUtf8(c.ja)) << c.key;
    }
}

TEST(TranslationTable, KeepsTheSpecialCharacters) {
    for (const char* key :
         {"capture_rx", "connecting", "monitor_playing", "record_qso", "tx_starting"}) {
        EXPECT_TRUE(ui::tr_utf8("en", key).ends_with(ELLIPSIS)) << key;
        EXPECT_TRUE(ui::tr_utf8("ja", key).ends_with(ELLIPSIS)) << key;
        // Three ASCII dots must not stand in for the ellipsis in the English text.
        EXPECT_FALSE(contains(ui::tr_utf8("en", key), "...")) << key;
    }
    for (const char* lang : {"en", "ja"}) {
        const std::string detail = ui::tr_utf8(lang, "tone_native_detail");
        // The separator is a middle dot with one plain space on each side.
        EXPECT_TRUE(contains(detail, std::string(" ") + std::string(MIDDLE_DOT) + " ")) << lang;
        EXPECT_EQ(ui::tr_utf8(lang, "seq_cq"), "1  CQ") << lang;
        EXPECT_EQ(ui::tr_utf8(lang, "seq_qsl"), "3  QSL") << lang;
        EXPECT_TRUE(contains(ui::tr_utf8(lang, "warning"), "\n\n")) << lang;
        // The modem credit breaks into exactly two lines in both languages.
        EXPECT_EQ(ui::tr(lang, "about_third_body").count(QLatin1Char('\n')), 1) << lang;
    }
    for (const char* key : {"tx_need_connection", "select_only", "qso_log_note"}) {
        const std::string text = ui::tr_utf8("ja", key);
        const auto open = text.find(CORNER_OPEN);
        ASSERT_NE(open, std::string::npos) << key;
        // The closing bracket is searched from the opening one, so it must come after it.
        EXPECT_NE(text.find(CORNER_CLOSE, open), std::string::npos) << key;
    }
}

TEST(TranslationLookup, FallsBackToJapaneseForAnyOtherLanguage) {
    // Language codes match exactly: "EN", "en_US" and "english" all get Japanese, as does an empty
    // code.
    for (const char* lang : {"ja", "de", "", "EN", "en_US", "english"})
        EXPECT_EQ(ui::tr_utf8(lang, "file"), "ファイル") << '"' << lang << '"';
    EXPECT_EQ(ui::tr_utf8("en", "file"), "File");
}

TEST(TranslationLookup, GivesAnUnknownKeyBackUnchanged) {
    for (const char* lang : {"ja", "en", "fr"}) {
        EXPECT_EQ(ui::tr_utf8(lang, "no_such_key"), "no_such_key") << lang;
        // "File" is an English text, not a key, so it comes back unchanged; lookup does not search
        // by text.
        EXPECT_EQ(ui::tr(lang, "File"), QStringLiteral("File")) << lang;  // keys are exact
        // A key prefix alone is no key, so it is returned as given.
        EXPECT_EQ(ui::tr_utf8(lang, "rx_diag_"), "rx_diag_") << lang;
        EXPECT_EQ(ui::tr_utf8(lang, ""), "") << lang;
    }
}

TEST(TranslationTable, ConnectedAndConnectingDifferByMoreThanTheEllipsis) {
    // The connection label flips between the two; read at a glance, they must not look alike.
    for (const char* lang : {"ja", "en"}) {
        QString connecting = ui::tr(lang, "connecting");
        // With the ellipsis stripped, "Connecting…" becomes "Connecting", and "Connected" does not
        // start with it. A label that differed only by the ellipsis would fail here.
        connecting.remove(QStringLiteral("…"));
        EXPECT_FALSE(ui::tr(lang, "connected").startsWith(connecting)) << lang;
    }
}

TEST(TranslationPlaceholders, AreFilledAfterLookup) {
    // The width is rounded to whole hertz: 987.6 gives 988, 1612.49 gives 1612, and 0.4 gives 0.
    EXPECT_EQ(ui::with_width_hz(ui::tr("en", "tx_audio_bandwidth"), 987.6),
              QStringLiteral("99% audio bandwidth 988 Hz (measure RF separately)"));
    EXPECT_EQ(ui::with_width_hz(ui::tr("ja", "tx_audio_bandwidth_error"), 1612.49),
              QString::fromUtf8("送信音99%帯域幅 1612 Hzが設計目標1.5 kHzを超えました。"
                                "送信を中止しました。"));
    EXPECT_EQ(ui::with_width_hz(ui::tr("en", "tx_audio_bandwidth"), 0.4),
              QStringLiteral("99% audio bandwidth 0 Hz (measure RF separately)"));
    // The "{1}" inside the path survives as written. The path is inserted after lookup, and its
    // braces are not read as a placeholder.
    EXPECT_EQ(
        ui::with_path(ui::tr("en", "capture_saved"), QStringLiteral("C:/MORIVANE/log/rx {1}.wav")),
        QStringLiteral("RX input saved: C:/MORIVANE/log/rx {1}.wav"));
    EXPECT_EQ(ui::with_path(ui::tr("ja", "capture_saved"), QString::fromUtf8("/録音/a.wav")),
              QString::fromUtf8("RX入力を保存しました: /録音/a.wav"));
    // A text without the placeholder passes through untouched.
    EXPECT_EQ(ui::with_width_hz(ui::tr("en", "file"), 5.0), QStringLiteral("File"));
}

}  // namespace
