// The rig settings as every reader takes them: one default per setting, and files written by older
// versions or edited by hand read the same way they always connected.
#include <gtest/gtest.h>

#include "rig/rig_settings.h"

namespace {

using shell::ConfigTree;

// Builds an expected RigSettings from positional arguments in field order, so each case row reads
// as one call; fields not set keep their defaults.
rig::RigSettings settings(std::string model, std::optional<int> hamlib, std::string address,
                          std::string port, std::string baud, std::string ptt, int stopbits) {
    rig::RigSettings s;
    s.model = std::move(model);
    s.hamlib_model = hamlib;
    s.civ_address = std::move(address);
    s.port = std::move(port);
    s.baud = std::move(baud);
    s.ptt = std::move(ptt);
    s.stopbits = stopbits;
    return s;
}

// Nothing stored, or a tree that is no object, gives an empty model, no Hamlib number, an empty
// address, AUTO port and speed, CI-V keying and 2 stop bits. The default PTT follows the family:
// CI-V for Icom, CAT for Yaesu and Hamlib. An Icom reads civ_baud, while Yaesu and Hamlib read
// cat_baud. The port comes from com_port, falling back to com when that is empty or absent. Stored
// numbers become their text, an empty speed becomes AUTO, and other types are kept as text for a
// later check to refuse. A non-text PTT becomes "", a non-number Hamlib model becomes -1 and still
// counts as Hamlib, and non-number stop bits become 0.
TEST(RigSettings, DefaultsAndStoredFiles) {
    struct Case {
        const char* name;
        ConfigTree rig;
        rig::RigSettings expected;
    };
    const Case cases[] = {
        {"nothing stored", ConfigTree::object(), settings("", {}, "", "AUTO", "AUTO", "CI-V", 2)},
        {"no object", ConfigTree::array({1}), settings("", {}, "", "AUTO", "AUTO", "CI-V", 2)},
        {"as the Settings window saves an Icom",
         {{"model", "IC-7300"},
          {"civ_address", "94"},
          {"com_port", "/dev/ttyUSB0"},
          {"civ_baud", "19200"},
          {"cat_baud", "19200"},
          {"ptt", "RTS"},
          {"cat_stopbits", 1}},
         settings("IC-7300", {}, "94", "/dev/ttyUSB0", "19200", "RTS", 1)},
        {"Icom without a PTT method keys by CI-V",
         {{"model", "IC-705"}, {"civ_address", "A4"}},
         settings("IC-705", {}, "A4", "AUTO", "AUTO", "CI-V", 2)},
        {"Yaesu without a PTT method keys by CAT, at the CAT speed",
         {{"model", "FTX-1"}, {"civ_baud", "4800"}, {"cat_baud", "38400"}},
         settings("FTX-1", {}, "", "AUTO", "38400", "CAT", 1)},
        {"Hamlib without a PTT method keys by CAT",
         {{"hamlib_model", 3073}, {"cat_baud", "115200"}, {"ptt", nullptr}},
         settings("", 3073, "", "AUTO", "115200", "CAT", 2)},
        {"Icom reads the CI-V speed, not the CAT speed",
         {{"model", "IC-7300"}, {"civ_baud", "9600"}, {"cat_baud", "38400"}},
         settings("IC-7300", {}, "", "AUTO", "9600", "CI-V", 2)},
        {"older files name the port com",
         {{"model", "IC-7300"}, {"com", "/dev/ttyS0"}},
         settings("IC-7300", {}, "", "/dev/ttyS0", "AUTO", "CI-V", 2)},
        {"an empty com_port falls back to com",
         {{"model", "IC-7300"}, {"com_port", ""}, {"com", "/dev/ttyS1"}},
         settings("IC-7300", {}, "", "/dev/ttyS1", "AUTO", "CI-V", 2)},
        {"numbers typed into a hand-edited file",
         {{"model", "IC-7300"}, {"civ_address", 94}, {"civ_baud", 19200}},
         settings("IC-7300", {}, "94", "AUTO", "19200", "CI-V", 2)},
        {"an empty speed is AUTO",
         {{"model", "IC-7300"}, {"civ_baud", ""}},
         settings("IC-7300", {}, "", "AUTO", "AUTO", "CI-V", 2)},
        {"a speed of another type is kept to be refused",
         {{"model", "IC-7300"}, {"civ_baud", true}},
         settings("IC-7300", {}, "", "AUTO", "true", "CI-V", 2)},
        {"a PTT method that is no text is no method",
         {{"model", "FTX-1"}, {"ptt", 1}},
         settings("FTX-1", {}, "", "AUTO", "AUTO", "", 1)},
        {"a Hamlib model that is no number",
         {{"hamlib_model", "3073"}},
         settings("", -1, "", "AUTO", "AUTO", "CAT", 2)},
        {"stop bits that hold no number",
         {{"model", "FT-991 / FT-991A"}, {"cat_stopbits", "two"}},
         settings("FT-991 / FT-991A", {}, "", "AUTO", "AUTO", "CAT", 0)},
    };
    // RigSettings is compared whole, so every field must match, not just the ones a case names.
    for (const auto& c : cases) EXPECT_EQ(rig::read_rig_settings(c.rig), c.expected) << c.name;
}

// The family comes from the model name, unless a Hamlib number is present.
TEST(RigSettings, FamilyAndTheWholeConfiguration) {
    EXPECT_EQ(rig::read_rig_settings({{"model", "IC-7300"}}).family(), rig::RadioFamily::icom);
    EXPECT_EQ(rig::read_rig_settings({{"model", "FT-991 / FT-991A"}}).family(),
              rig::RadioFamily::yaesu);
    // A Hamlib number decides, whatever model name is left from before.
    EXPECT_EQ(rig::read_rig_settings({{"model", "FTX-1"}, {"hamlib_model", 2}}).family(),
              rig::RadioFamily::hamlib);
    // rig_settings_of reads the "rig" member of the whole configuration.
    EXPECT_EQ(rig::rig_settings_of({{"rig", {{"model", "FTX-1"}}}}).model, "FTX-1");
    // A missing "rig" member, or one that is no object, gives the same result as reading empty
    // settings.
    EXPECT_EQ(rig::rig_settings_of({{"language", "en"}}), rig::read_rig_settings({}));
    EXPECT_EQ(rig::rig_settings_of({{"rig", "IC-7300"}}), rig::read_rig_settings({}));
}

}  // namespace
