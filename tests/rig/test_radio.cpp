// The model tables and the checks the rig settings pass before they are saved or used.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "rig/radio.h"

namespace {

using shell::ConfigTree;

// The problem a check fails with, or absent when it passes.
template <typename Check>
std::optional<rig::Problem> failure_of(Check check) {
    // Only rig::ValidationError is caught and turned into its problem, so any other exception
    // escapes and fails the test; a check that returns normally gives nullopt.
    try {
        check();
        return std::nullopt;
    } catch (const rig::ValidationError& e) {
        return e.problem();
    }
}

// Short names keep each case on one line; SELECT stands for no_model and YAESU_PTT for ptt_method,
// as the tables use them.
constexpr rig::Problem NOT_HEX = rig::Problem::address_not_hex;
constexpr rig::Problem RANGE = rig::Problem::address_range;
constexpr rig::Problem SELECT = rig::Problem::no_model;
constexpr rig::Problem YAESU_PTT = rig::Problem::ptt_method;
constexpr rig::Problem STOPBITS = rig::Problem::stopbits;

// The loop compares whole pairs, so RIG_MODELS must list exactly these Icom models in this order,
// each with the same default address; a right name with another address fails.
TEST(RigTables, ModelsInListOrderWithTheirMakers) {
    const std::pair<std::string_view, int> icom[] = {
        {"IC-705", 0xA4},  {"IC-7300", 0x94}, {"IC-7300MK2", 0xB6}, {"IC-7100", 0x88},
        {"IC-9700", 0xA2}, {"IC-7610", 0x98}, {"IC-905", 0xAC},
    };
    // ASSERT rather than EXPECT, so the loop never indexes past the end of RIG_MODELS when the
    // sizes differ.
    ASSERT_EQ(rig::RIG_MODELS.size(), std::size(icom));
    for (std::size_t i = 0; i < std::size(icom); ++i) {
        EXPECT_EQ(rig::RIG_MODELS[i], icom[i]);
        EXPECT_EQ(rig::maker_of(icom[i].first), "ICOM");
        // The default address comes from the same table, e.g. "IC-7300" gives 0x94.
        EXPECT_EQ(rig::default_civ_address(icom[i].first), icom[i].second);
    }
    // The Yaesu list holds names only; these models carry no CI-V address.
    ASSERT_EQ(rig::YAESU_MODELS.size(), 2u);
    EXPECT_EQ(rig::YAESU_MODELS[0], "FT-991 / FT-991A");
    EXPECT_EQ(rig::YAESU_MODELS[1], "FTX-1");
    EXPECT_EQ(rig::maker_of("FTX-1"), "Yaesu");
    // A model without a CI-V address answers nullopt, not zero.
    EXPECT_EQ(rig::default_civ_address("FTX-1"), std::nullopt);
    EXPECT_EQ(rig::maker_of("ic-7300"), std::nullopt);  // keys are exact
    // Default stop bits depend on the Yaesu model: 1 for FTX-1, 2 for FT-991 / FT-991A.
    EXPECT_EQ(rig::default_stopbits("FTX-1"), 1);
    EXPECT_EQ(rig::default_stopbits("FT-991 / FT-991A"), 2);
}

// The model is a valid Icom, so only the address text decides the outcome. Accepted texts have hex
// digits in either case, an optional single 0x or 0X, surrounding whitespace, and any number of
// leading zeros. Values must fall from 0x01 to 0xDF. Too many significant digits, such as 300
// nines, count as out of range rather than not hex. A sign, an inner space or underscore, a
// suffix, an embedded NUL or non-ASCII digits make the text not hex.
TEST(RadioAddress, AddressTexts) {
    struct Case {
        std::string text;
        std::optional<int> address;
        std::optional<rig::Problem> error;
    };
    const Case cases[] = {
        {"94", 0x94, {}},
        {"DF", 0xDF, {}},
        {"df", 0xDF, {}},
        {"1", 0x01, {}},
        {"01", 0x01, {}},
        {"A4", 0xA4, {}},
        {"0x94", 0x94, {}},
        {"0XdF", 0xDF, {}},
        {" 94\t\n", 0x94, {}},
        {std::string(300, '0') + "94", 0x94, {}},
        {"E0", {}, RANGE},
        {"00", {}, RANGE},
        {"0", {}, RANGE},
        {"FF", {}, RANGE},
        {"100", {}, RANGE},
        {std::string(300, '9'), {}, RANGE},
        {std::string(300, 'F'), {}, RANGE},
        {"ZZ", {}, NOT_HEX},
        {"", {}, NOT_HEX},
        {"   ", {}, NOT_HEX},
        {"0x", {}, NOT_HEX},
        {"0x0x94", {}, NOT_HEX},
        {" 9 4", {}, NOT_HEX},
        {"-1", {}, NOT_HEX},
        {"+94", {}, NOT_HEX},
        {"94h", {}, NOT_HEX},
        {"9_4", {}, NOT_HEX},
        {std::string("94\0", 3), {}, NOT_HEX},
        {std::string("\0", 1), {}, NOT_HEX},
        {"\xEF\xBC\x99\xEF\xBC\x94", {}, NOT_HEX},  // full-width 94
        {"\xFF", {}, NOT_HEX},
    };
    for (const auto& c : cases) {
        // The settings go through read_rig_settings first, as a stored configuration would.
        const ConfigTree settings = {{"model", "IC-7300"}, {"civ_address", c.text}};
        // address stays nullopt when the check throws, so both expectations hold together for
        // every case.
        std::optional<int> address;
        const auto error =
            failure_of([&] { address = rig::radio_address(rig::read_rig_settings(settings)); });
        EXPECT_EQ(address, c.address) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// The model is checked before the address, so "no model and bad address" reports SELECT. A JSON
// integer 94 reads as the text "94" and gives 0x94, not decimal 94. Negative numbers, floats,
// null, booleans and objects all fail as not hex. A tree that is no object, or is null, reads as
// having no model.
TEST(RadioAddress, ModelAndValueTypes) {
    struct Case {
        const char* name;
        ConfigTree settings;
        std::optional<int> address;
        std::optional<rig::Problem> error;
    };
    // A stored IC-7300 with no civ_address key fails like an empty text, as not hex.
    const Case cases[] = {
        {"default config: no address yet", {{"model", "IC-7300"}, {"com", ""}}, {}, NOT_HEX},
        {"no model", {{"civ_address", "94"}}, {}, SELECT},
        {"empty model", {{"model", ""}, {"civ_address", "94"}}, {}, SELECT},
        {"model not text", {{"model", 7300}, {"civ_address", "94"}}, {}, SELECT},
        {"no model and bad address", {{"civ_address", "ZZ"}}, {}, SELECT},
        {"address as JSON integer", {{"model", "IC-7300"}, {"civ_address", 94}}, 0x94, {}},
        {"negative integer", {{"model", "IC-7300"}, {"civ_address", -1}}, {}, NOT_HEX},
        {"address as float", {{"model", "IC-7300"}, {"civ_address", 94.0}}, {}, NOT_HEX},
        {"address null", {{"model", "IC-7300"}, {"civ_address", nullptr}}, {}, NOT_HEX},
        {"address true", {{"model", "IC-7300"}, {"civ_address", true}}, {}, NOT_HEX},
        {"address object", {{"model", "IC-7300"}, {"civ_address", {{"a", 1}}}}, {}, NOT_HEX},
        {"settings not an object", ConfigTree::array({1, 2}), {}, SELECT},
        {"settings null", ConfigTree(), {}, SELECT},
    };
    for (const auto& c : cases) {
        std::optional<int> address;
        const auto error =
            failure_of([&] { address = rig::radio_address(rig::read_rig_settings(c.settings)); });
        EXPECT_EQ(address, c.address) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

// For an Icom, only the model and address matter, and ptt is ignored. An unknown model name
// reports SELECT. For a Yaesu, the address is never examined. The ptt must be exactly "CAT" (case
// matters) or be null or absent, and it is checked before stop bits. Stop bits must be 1 or 2,
// given as an integer or as decimal text with optional padding and a single plus. The huge value
// would read as 1 if cut to 32 bits, yet it is still refused.
TEST(ValidateRadio, Rules) {
    struct Case {
        const char* name;
        ConfigTree values;
        std::optional<rig::Problem> error;
    };
    const Case cases[] = {
        {"icom, valid address", {{"model", "IC-705"}, {"civ_address", "A4"}}, {}},
        {"icom, ptt not examined",
         {{"model", "IC-705"}, {"civ_address", "A4"}, {"ptt", "CAT"}},
         {}},
        {"icom, no address", {{"model", "IC-9700"}}, NOT_HEX},
        {"icom, E0", {{"model", "IC-9700"}, {"civ_address", "E0"}}, RANGE},
        {"unknown model", {{"model", "IC-9999"}, {"civ_address", "94"}}, SELECT},
        {"empty model", {{"model", ""}}, SELECT},
        {"no model", ConfigTree::object(), SELECT},
        {"yaesu defaults", {{"model", "FTX-1"}}, {}},
        {"yaesu, bad address ignored",
         {{"model", "FT-991 / FT-991A"}, {"civ_address", "ZZ"}, {"ptt", "CAT"}},
         {}},
        {"yaesu, E0 ignored", {{"model", "FTX-1"}, {"civ_address", "E0"}}, {}},
        {"yaesu, ptt RTS", {{"model", "FTX-1"}, {"ptt", "RTS"}}, YAESU_PTT},
        {"yaesu, ptt CI-V", {{"model", "FT-991 / FT-991A"}, {"ptt", "CI-V"}}, YAESU_PTT},
        {"yaesu, ptt lower case", {{"model", "FTX-1"}, {"ptt", "cat"}}, YAESU_PTT},
        {"yaesu, ptt number", {{"model", "FTX-1"}, {"ptt", 1}}, YAESU_PTT},
        {"yaesu, ptt null", {{"model", "FTX-1"}, {"ptt", nullptr}}, {}},
        {"yaesu, ptt checked first",
         {{"model", "FTX-1"}, {"ptt", "DTR"}, {"cat_stopbits", 3}},
         YAESU_PTT},
        {"stop bits 1", {{"model", "FT-991 / FT-991A"}, {"cat_stopbits", 1}}, {}},
        {"stop bits 2", {{"model", "FTX-1"}, {"cat_stopbits", 2}}, {}},
        {"stop bits 3", {{"model", "FT-991 / FT-991A"}, {"cat_stopbits", 3}}, STOPBITS},
        {"stop bits 0", {{"model", "FTX-1"}, {"cat_stopbits", 0}}, STOPBITS},
        {"stop bits -1", {{"model", "FTX-1"}, {"cat_stopbits", -1}}, STOPBITS},
        {"stop bits huge", {{"model", "FTX-1"}, {"cat_stopbits", 4294967297ULL}}, STOPBITS},
        {"stop bits text 2", {{"model", "FTX-1"}, {"cat_stopbits", "2"}}, {}},
        {"stop bits text padded", {{"model", "FTX-1"}, {"cat_stopbits", " 1 "}}, {}},
        {"stop bits text +2", {{"model", "FTX-1"}, {"cat_stopbits", "+2"}}, {}},
        {"stop bits text 3", {{"model", "FTX-1"}, {"cat_stopbits", "3"}}, STOPBITS},
        {"stop bits text two", {{"model", "FTX-1"}, {"cat_stopbits", "two"}}, STOPBITS},
        {"stop bits text empty", {{"model", "FTX-1"}, {"cat_stopbits", ""}}, STOPBITS},
        {"stop bits text 1.0", {{"model", "FTX-1"}, {"cat_stopbits", "1.0"}}, STOPBITS},
        {"stop bits text +-1", {{"model", "FTX-1"}, {"cat_stopbits", "+-1"}}, STOPBITS},
        {"stop bits text overflow",
         {{"model", "FTX-1"}, {"cat_stopbits", std::string(300, '1')}},
         STOPBITS},
        {"stop bits float", {{"model", "FTX-1"}, {"cat_stopbits", 2.0}}, STOPBITS},
        {"stop bits bool", {{"model", "FTX-1"}, {"cat_stopbits", true}}, STOPBITS},
        {"stop bits null", {{"model", "FTX-1"}, {"cat_stopbits", nullptr}}, {}},
        {"stop bits array",
         {{"model", "FTX-1"}, {"cat_stopbits", ConfigTree::array({1})}},
         STOPBITS},
    };
    // Only the problem is compared, not which of the two calls threw it.
    for (const auto& c : cases)
        EXPECT_EQ(failure_of([&] { rig::validate_radio(rig::read_rig_settings(c.values)); }),
                  c.error)
            << c.name;
}

// read_rig_settings stores stop bits without range checks: absent or null takes the model default
// (FTX-1 gives 1), and 3 is kept for validate_radio to refuse.
TEST(ValidateRadio, StoredStopBits) {
    struct Case {
        const char* name;
        ConfigTree values;
        int stopbits;
    };
    const Case cases[] = {
        {"absent: the model default", {{"model", "FTX-1"}}, 1},
        {"null: the model default", {{"model", "FTX-1"}, {"cat_stopbits", nullptr}}, 1},
        {"integer", {{"cat_stopbits", 2}}, 2},
        {"text", {{"cat_stopbits", "1"}}, 1},
        {"out of range is passed on", {{"cat_stopbits", 3}}, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rig::read_rig_settings(c.values).stopbits, c.stopbits) << c.name;
    // Text that holds no number reads without throwing; the refusal comes only from
    // validate_radio.
    EXPECT_EQ(failure_of([] {
                  rig::validate_radio(
                      rig::read_rig_settings({{"model", "FTX-1"}, {"cat_stopbits", "x"}}));
              }),
              STOPBITS);
}

}  // namespace
