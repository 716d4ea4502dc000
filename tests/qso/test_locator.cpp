/*
 * Checks `qso::normalize_locator` against a table of typed locators. A four-character square is
 * stored in upper case, and a six-character one gets its subsquare letters in lower case.
 * Surrounding blanks are trimmed. Anything else gives no value.
 */
#include "qso/locator.h"

#include <gtest/gtest.h>

namespace {

TEST(Locator, FourOrSixCharactersInTheirUsualWriting) {
    struct Case {
        const char* typed;
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {"PM95", "PM95"},           {"pm95", "PM95"},
        {"PM95vq", "PM95vq"},       {"pm95VQ", "PM95vq"},
        {" PM95vq\t", "PM95vq"},    {"AA00aa", "AA00aa"},
        {"RR99xx", "RR99xx"},       {"SA00", std::nullopt},  // fields end at R
        {"PM95yz", std::nullopt},                            // subsquares end at X
        {"PM9", std::nullopt},      {"PM95v", std::nullopt},
        {"PM95vq12", std::nullopt},  // extended squares are not taken
        {"P M95", std::nullopt},    {"9M95", std::nullopt},
        {"PMA5", std::nullopt},     {"PM95v1", std::nullopt},
        {"", std::nullopt},         {"    ", std::nullopt},
    };
    // The typed text is streamed with each failure, so a bad row names itself.
    for (const Case& c : cases) EXPECT_EQ(qso::normalize_locator(c.typed), c.stored) << c.typed;
}

}  // namespace
