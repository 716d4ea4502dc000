// The sequence panel's rules without widgets: the step a contact needs next over its states,
// what a message of the selected station is, the free text with its "DE" prefix, and a text's
// size and time on the air checked against the burst the modem actually makes.
#include <gtest/gtest.h>

#include "modem/frame.h"
#include "modem/tbsk_phy.h"
#include "modem/tone_profiles.h"
#include "ui/sequence_rules.h"

namespace {

TEST(NeededStep, FollowsTheContactFromEitherSide) {
    struct Case {
        const char* name;
        ui::ContactProgress progress;
        const char* step;
    };
    // {target, report_sent, report_rcvd, they_reported_first, qsl_rcvd}
    const Case cases[] = {
        {"nobody selected", {}, "cq"},
        {"nobody selected, stale flags", {false, true, true, true, true}, "cq"},
        {"a reply to our CQ", {true, false, true, true, false}, "report"},
        {"we selected their CQ", {true, false, false, false, false}, "report"},
        {"our report out, theirs awaited", {true, true, false, false, false}, "report"},
        {"their report answered ours", {true, true, true, false, false}, "qsl"},
        {"they answered first and we replied: their QSL awaited",
         {true, true, true, true, false},
         "report"},
        {"their QSL in", {true, true, true, true, true}, "final"},
        {"their QSL in, even with our report unconfirmed",
         {true, false, true, true, true},
         "final"},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::needed_step(c.progress), c.step) << c.name;
}

TEST(PeerStep, ReadsOnlyTheSelectedStationsMessagesToUs) {
    qso::QsoSession session("JA1ZZZ");
    EXPECT_EQ(ui::peer_step(session, "R JA1ZZZ DE JR2XYZ UR -05 -05 BK"), "");  // nobody selected
    session.his_call = "JR2XYZ";
    struct Case {
        const char* text;
        const char* step;
    };
    const Case cases[] = {
        {"R JA1ZZZ DE JR2XYZ UR -05 -05 BK", "report"}, {"r ja1zzz de jr2xyz ur +12 bk", "report"},
        {"RR JA1ZZZ DE JR2XYZ QSL BK", "qsl"},          {"RR JA1ZZZ DE JR2XYZ QSL TNX BK", "qsl"},
        {"RRR JA1ZZZ DE JR2XYZ TU QSO 73", "final"},    {"CQ CQ DE JR2XYZ JR2XYZ K", ""},
        {"R JA9OTH DE JR2XYZ UR -05 BK", ""},    // to another station
        {"R JA1ZZZ DE JA9OTH UR -05 BK", ""},    // from another station
        {"JA1ZZZ DE JR2XYZ hello there", ""},    // free text
        {"JA1ZZZ DE JR2XYZ QSLS are nice", ""},  // not the word QSL
    };
    for (const Case& c : cases) EXPECT_EQ(ui::peer_step(session, c.text), c.step) << c.text;
}

TEST(FreeText, CarriesTheSenderWhenAsked) {
    qso::QsoSession session("JA1ZZZ");
    EXPECT_EQ(ui::free_text_to_send(session, "  hello  ", true), "DE JA1ZZZ hello");
    EXPECT_EQ(ui::free_text_to_send(session, "  hello  ", false), "hello");
    EXPECT_EQ(ui::free_text_to_send(session, "   ", true), "");  // nothing to send stays nothing
    session.his_call = "JR2XYZ";
    EXPECT_EQ(ui::free_text_to_send(session, "hello", true), "JR2XYZ DE JA1ZZZ hello");
    // What the other side's receiver makes of it: the sender is found.
    EXPECT_EQ(qso::call_after_de(ui::free_text_to_send(session, "hi", true)), "JA1ZZZ");
}

TEST(TxSize, CountsUtf8BytesAndTheBurstsLength) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"ascii", "CQ CQ DE JA1ZZZ JA1ZZZ K", 24},
        {"japanese", "こんにちは", 15},  // three bytes a character
        {"mixed", "73 ありがとう", 18},
        {"the limit", std::string(512, 'x'), 512},
    };
    for (const Case& c : cases) {
        const ui::TxSize size = ui::tx_size(c.text);
        EXPECT_EQ(size.bytes, c.bytes) << c.name;
        // The seconds are those of the burst the transmit path really plays.
        const auto frame = modem::pack_frame(modem::TYPE_TEXT, 1, c.text);
        const auto samples = modem::modulate_profile(modem::TX_PROFILE, modem::TX_AF_HZ, frame);
        EXPECT_DOUBLE_EQ(size.seconds, static_cast<double>(samples.size()) / modem::SAMPLE_RATE)
            << c.name;
    }
    // At 62.5 bit/s a full 512-byte text is over a minute on the air.
    EXPECT_GT(ui::tx_size(std::string(512, 'x')).seconds, 60.0);
}

}  // namespace
