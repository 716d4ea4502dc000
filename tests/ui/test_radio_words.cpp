// What the operator reads when a radio family reports a problem: the same texts in Japanese and
// English as the program has always shown, chosen by the family that reported them, and the
// family's own reason named by where it came from.
#include <gtest/gtest.h>

#include <QString>

#include "ui/radio_words.h"

namespace {

using rig::Problem;
using rig::RadioFamily;

// True as soon as one character lies in U+3000 to U+9FFF, the range holding CJK punctuation,
// hiragana, katakana and the common ideographs. So "接続" passes and "Connected" does not. Fullwidth
// forms such as "（" sit at U+FF00 and up, so they alone do not count.
bool has_japanese(const QString& text) {
    // A QString yields UTF-16 code units. A character beyond the basic plane arrives as two
    // surrogates, both outside the range, and so it never counts.
    for (const QChar c : text)
        if (c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF) return true;
    return false;
}

// Pins the exact text for each pair of family and problem in both languages. The family changes
// the words for the same problem: a Yaesu no_port sends the operator to the CAT settings, while
// Icom and Hamlib share "No COM port found".
TEST(RadioWords, EachProblemOfEachFamilyInBothLanguages) {
    struct Case {
        RadioFamily family;
        Problem problem;
        // Appended after a colon only where the text takes one, as in Hamlib no_reply with
        // "Communication timed out" or baud_not_number with "19k2"; otherwise the cases pass an
        // empty reason.
        const char* reason;
        const char* ja;
        const char* en;
    };
    const auto icom = RadioFamily::icom;
    const auto yaesu = RadioFamily::yaesu;
    const auto hamlib = RadioFamily::hamlib;
    // Only chosen combinations are listed here; the next test checks every other combination, but
    // only for being present in the right language.
    const Case cases[] = {
        {icom, Problem::none, "", "接続", "Connected"},
        {yaesu, Problem::none, "", "接続（試験用）", "Connected (experimental)"},
        {hamlib, Problem::none, "", "接続", "Connected"},
        {icom, Problem::not_connected, "", "未接続", "Disconnected"},
        {icom, Problem::no_port, "", "COMポートが見つかりません", "No COM port found"},
        {hamlib, Problem::no_port, "", "COMポートが見つかりません", "No COM port found"},
        // With no port listed, a Yaesu operator is sent to the CAT settings.
        {yaesu, Problem::no_port, "",
         "選択機種のCAT応答を確認できませんでした。Enhanced COM・CAT速度・ストップビットを確認して"
         "ください。",
         "No CAT reply from the selected model. Check the Enhanced COM port, CAT speed and stop "
         "bits."},
        {icom, Problem::aborted, "",
         "接続を中止しました／タイムアウト（COMと速度の手動指定もお試しください）",
         "Connection cancelled / timed out (try choosing the COM port and speed by hand)"},
        {yaesu, Problem::aborted, "",
         "CAT接続を中止しました／タイムアウト。COMと速度を手動指定してください。",
         "CAT connection cancelled / timed out. Choose the COM port and speed by hand."},
        {hamlib, Problem::aborted, "",
         "Hamlib接続を中止しました／タイムアウト（ポートと速度の手動指定もお試しください）",
         "Hamlib connection cancelled / timed out (try choosing the port and speed by hand)"},
        {icom, Problem::no_reply, "", "CI-V応答を確認できませんでした",
         "No CI-V reply from the radio"},
        {yaesu, Problem::no_reply, "",
         "選択機種のCAT応答を確認できませんでした。Enhanced COM・CAT速度・ストップビットを確認して"
         "ください。",
         "No CAT reply from the selected model. Check the Enhanced COM port, CAT speed and stop "
         "bits."},
        {hamlib, Problem::no_reply, "Communication timed out",
         "Hamlib経由で無線機に接続できませんでした: Communication timed out",
         "Hamlib could not reach the radio: Communication timed out"},
        {icom, Problem::no_model, "", "無線機を選択してください。", "Select a radio."},
        {yaesu, Problem::no_model, "", "無線機を選択してください。", "Select a radio."},
        {hamlib, Problem::no_model, "", "Hamlibの機種を選択してください。",
         "Select a Hamlib model."},
        {icom, Problem::address_not_hex, "", "CI-Vアドレスは16進数で入力してください。",
         "Enter the CI-V address in hexadecimal."},
        {icom, Problem::address_range, "", "CI-Vアドレスは01〜DFで指定してください。",
         "The CI-V address must be 01 to DF."},
        {yaesu, Problem::ptt_method, "", "Yaesu試験対応はCATによるPTTを選んでください。",
         "The Yaesu models (experimental) key PTT by CAT only."},
        {hamlib, Problem::ptt_method, "",
         "HamlibのPTTはCAT・RTS・DTRから選んでください（NET rigctlはCAT）。",
         "With Hamlib, key PTT by CAT, RTS or DTR (NET rigctl: CAT only)."},
        {yaesu, Problem::stopbits, "", "ストップビットは1または2です。", "Stop bits are 1 or 2."},
        {icom, Problem::baud_not_number, "19k2", "通信速度は数値で指定してください: 19k2",
         "Enter the speed as a number: 19k2"},
    };
    for (const Case& c : cases) {
        // The family is printed as its integer value, so a failure reads, for example, "no_port of
        // family 1".
        const std::string name = std::string(rig::problem_name(c.problem)) + " of family " +
                                 std::to_string(static_cast<int>(c.family));
        EXPECT_EQ(ui::problem_text("ja", c.family, c.problem, c.reason), QString::fromUtf8(c.ja))
            << name;
        EXPECT_EQ(ui::problem_text("en", c.family, c.problem, c.reason), QString::fromUtf8(c.en))
            << name;
    }
}

TEST(RadioWords, EveryProblemHasItsTextInBothLanguages) {
    for (const auto family : {RadioFamily::icom, RadioFamily::yaesu, RadioFamily::hamlib}) {
        // Walks the codes from 0 through baud_not_number. This assumes Problem's values run
        // contiguously from zero and end there; an enumerator placed after baud_not_number would
        // not be checked.
        for (int code = 0; code <= static_cast<int>(Problem::baud_not_number); ++code) {
            const auto problem = static_cast<Problem>(code);
            // Called without a reason, so this is the bare text of each problem.
            const QString english = ui::problem_text("en", family, problem);
            const QString japanese = ui::problem_text("ja", family, problem);
            EXPECT_FALSE(english.isEmpty()) << rig::problem_name(problem);
            // English must hold no Japanese characters and Japanese must hold at least one, which
            // catches a language falling back to the other.
            EXPECT_FALSE(has_japanese(english)) << english.toStdString();
            EXPECT_TRUE(has_japanese(japanese)) << japanese.toStdString();
            // A key the table lacks would come back as the key itself.
            EXPECT_FALSE(english.startsWith(QStringLiteral("radio_"))) << english.toStdString();
        }
    }
}

// with_reason adds the family's reason in parentheses, tagged with where it came from: Hamlib for
// hamlib, CI-V for icom, CAT for yaesu. An empty reason leaves the message as it was, with no
// empty parentheses.
TEST(RadioWords, AReasonIsNamedByTheFamilyThatGaveIt) {
    struct Case {
        RadioFamily family;
        const char* reason;
        const char* shown;
    };
    const Case cases[] = {
        {RadioFamily::hamlib, "Command rejected by the rig",
         "PTT ON failed (Hamlib: Command rejected by the rig)"},
        {RadioFamily::icom, "write failed: Input/output error",
         "PTT ON failed (CI-V: write failed: Input/output error)"},
        {RadioFamily::yaesu, "port not open", "PTT ON failed (CAT: port not open)"},
        {RadioFamily::hamlib, "", "PTT ON failed"},
        {RadioFamily::icom, "", "PTT ON failed"},
    };
    // The same base message goes through each family, so only the tag and the reason differ
    // between the expected results.
    for (const Case& c : cases)
        EXPECT_EQ(ui::with_reason(QStringLiteral("PTT ON failed"), c.family, c.reason),
                  QString::fromUtf8(c.shown))
            << c.shown;
}

}  // namespace
