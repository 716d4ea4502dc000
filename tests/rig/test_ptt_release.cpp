// The key-off a keyed controller keeps ready for a dying process: the process-wide table, what
// each controller publishes while it may be keyed, and that carrying it out unkeys a simulated
// radio over a real pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "rig/civ.h"
#include "rig/ptt_release.h"
#include "rig/yaesu.h"
#include "sim_support.h"

using namespace rigtest;
using namespace std::chrono_literals;
using rig::CivController;
using rig::KeyOffAction;
using rig::KeyOffSlot;
using rig::YaesuController;

namespace {

const Bytes CIV_KEY_OFF = bytes_of({0xFE, 0xFE, 0x94, 0xE0, 0x1C, 0x00, 0x00, 0xFD});
const Bytes CAT_KEY_OFF = bytes_of(";TX0;");

Bytes action_bytes(const KeyOffAction& action) {
    return Bytes(action.bytes.begin(), action.bytes.begin() + action.length);
}

// The published key-offs that write to `handle`.
std::vector<KeyOffAction> published_for(std::intptr_t handle) {
    std::vector<KeyOffAction> out;
    for (const auto& action : rig::published_key_offs())
        if (action.handle == handle) out.push_back(action);
    return out;
}

// ---- The table ---------------------------------------------------------------------------

TEST(KeyOffTable, PublishedBytesAndLinesAreCarriedOutUntilCleared) {
    Pipe port;
    {
        KeyOffSlot slot;
        EXPECT_FALSE(slot.armed());
        ASSERT_TRUE(slot.set_bytes(port.fds[1], CIV_KEY_OFF));
        ASSERT_TRUE(slot.set_lines(port.fds[1], rig::KEY_OFF_RTS));
        const auto published = published_for(port.fds[1]);
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(action_bytes(published[0]), CIV_KEY_OFF);
        EXPECT_EQ(published[0].lines, rig::KEY_OFF_RTS);

        // Carried out as often as asked (a handler may run more than once); the table stays.
        EXPECT_GE(rig::release_keyed_transmitters(), 1);
        EXPECT_GE(rig::release_keyed_transmitters(), 1);
        Bytes twice = CIV_KEY_OFF;
        twice.insert(twice.end(), CIV_KEY_OFF.begin(), CIV_KEY_OFF.end());
        EXPECT_EQ(port.drain(), twice);

        slot.clear_bytes();
        EXPECT_TRUE(slot.armed());  // the line still needs dropping
        (void)rig::release_keyed_transmitters();
        EXPECT_TRUE(port.drain().empty());
        slot.clear_lines(rig::KEY_OFF_RTS);
        EXPECT_FALSE(slot.armed());
        EXPECT_TRUE(published_for(port.fds[1]).empty());

        ASSERT_TRUE(slot.set_bytes(port.fds[1], CAT_KEY_OFF));
    }
    // Going out of scope withdraws it.
    EXPECT_TRUE(published_for(port.fds[1]).empty());
    (void)rig::release_keyed_transmitters();
    EXPECT_TRUE(port.drain().empty());
}

TEST(KeyOffTable, RefusesWhatItCannotCarryOutAndSharesItsSlots) {
    Pipe port;
    KeyOffSlot slot;
    EXPECT_FALSE(slot.set_bytes(-1, CIV_KEY_OFF));  // a fake port without a handle
    EXPECT_FALSE(slot.set_bytes(port.fds[1], Bytes(rig::KEY_OFF_MAX_BYTES + 1, 0xFE)));
    EXPECT_FALSE(slot.armed());

    // Every slot taken: one more controller cannot publish, until one gives its slot back.
    std::vector<std::unique_ptr<KeyOffSlot>> keyed;
    for (std::size_t i = 0; i < rig::KEY_OFF_SLOTS; ++i) {
        keyed.push_back(std::make_unique<KeyOffSlot>());
        ASSERT_TRUE(keyed.back()->set_bytes(port.fds[1], CAT_KEY_OFF)) << i;
    }
    EXPECT_FALSE(slot.set_bytes(port.fds[1], CIV_KEY_OFF));
    EXPECT_EQ(rig::release_keyed_transmitters(), static_cast<int>(rig::KEY_OFF_SLOTS));
    keyed.front()->clear();
    EXPECT_TRUE(slot.set_bytes(port.fds[1], CIV_KEY_OFF));
    keyed.clear();
    slot.clear();
    EXPECT_TRUE(published_for(port.fds[1]).empty());
}

// ---- What the controllers publish ------------------------------------------------------

TEST(KeyOffCiv, PublishedFromKeyOnUntilAConfirmedKeyOff) {
    IcomSim radio;
    CivController civ(0x94, "IC-7300");
    ASSERT_TRUE(civ.connect(radio.sim.path(), "19200").connected);
    EXPECT_FALSE(civ.key_off_armed());

    ASSERT_TRUE(civ.set_ptt(true));
    ASSERT_TRUE(radio.state().transmitting);
    EXPECT_TRUE(civ.key_off_armed());
    const auto published = rig::published_key_offs();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(action_bytes(published[0]), CIV_KEY_OFF);
    EXPECT_EQ(published[0].lines, 0);

    // What a dying process does: the radio goes back to receive.
    EXPECT_EQ(rig::release_keyed_transmitters(), 1);
    EXPECT_TRUE(eventually([&] { return !radio.state().transmitting; }));

    ASSERT_TRUE(civ.set_ptt(true));
    ASSERT_TRUE(civ.set_ptt(false));
    EXPECT_FALSE(civ.key_off_armed());
    EXPECT_TRUE(rig::published_key_offs().empty());
}

TEST(KeyOffCiv, StaysPublishedWhileKeyingIsInDoubt) {
    const struct {
        const char* name;
        bool refuse_ptt;  // NG to every PTT frame: key-on and key-off both unconfirmed
    } cases[] = {{"key-on refused", true}, {"key-off unanswered", false}};
    for (const auto& c : cases) {
        IcomSim radio;
        CivController civ(0x94);
        ASSERT_TRUE(civ.connect(radio.sim.path(), "19200").connected) << c.name;
        if (c.refuse_ptt) {
            radio.change([](rigsim::IcomRadio& r) { r.options.ng_commands.insert(0x1C); });
            EXPECT_FALSE(civ.set_ptt(true)) << c.name;
        } else {
            ASSERT_TRUE(civ.set_ptt(true)) << c.name;
            radio.change([](rigsim::IcomRadio& r) { r.options.silent = true; });
        }
        EXPECT_FALSE(civ.set_ptt(false)) << c.name;
        EXPECT_TRUE(civ.key_off_armed()) << c.name;
        // Closing the port withdraws it first, so nothing ever writes to a reused descriptor.
        civ.disconnect();
        EXPECT_FALSE(civ.key_off_armed()) << c.name;
        EXPECT_TRUE(rig::published_key_offs().empty()) << c.name;
    }
}

TEST(KeyOffCiv, WithdrawnWhenTheControllerGoesOrReconnects) {
    IcomSim radio;
    {
        CivController civ(0x94);
        ASSERT_TRUE(civ.connect(radio.sim.path(), "19200").connected);
        ASSERT_TRUE(civ.set_ptt(true));
        ASSERT_EQ(rig::published_key_offs().size(), 1u);
        ASSERT_TRUE(civ.connect(radio.sim.path(), "19200").connected);
        EXPECT_FALSE(civ.key_off_armed());
        ASSERT_TRUE(civ.set_ptt(true));
    }
    EXPECT_TRUE(rig::published_key_offs().empty());
    // The kept key-off went out before the port closed: a radio left keyed by a controller
    // that goes is released, not left to its own time-out timer.
    EXPECT_TRUE(eventually([&] { return !radio.state().transmitting; }));
}

TEST(KeyOffCiv, CancelledKeyOnPublishesNothing) {
    IcomSim radio;
    CivController civ(0x94);
    ASSERT_TRUE(civ.connect(radio.sim.path(), "19200").connected);
    civ.cancel.set();
    EXPECT_FALSE(civ.set_ptt(true));
    EXPECT_FALSE(civ.key_off_armed());
}

TEST(KeyOffYaesu, PublishedFromKeyOnAndReleasesTheRadio) {
    YaesuSim radio;
    YaesuController cat("FT-991 / FT-991A");
    ASSERT_TRUE(cat.connect(radio.sim.path(), "38400").connected);

    // Refused by the pre-checks (not a data mode): nothing was sent, nothing to release.
    radio.change([](rigsim::YaesuRadio& r) { r.state.mode = '2'; });
    EXPECT_FALSE(cat.set_ptt(true));
    EXPECT_FALSE(cat.key_off_armed());

    radio.change([](rigsim::YaesuRadio& r) { r.state.mode = 'C'; });
    ASSERT_TRUE(cat.set_ptt(true));
    const auto published = rig::published_key_offs();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(action_bytes(published[0]), CAT_KEY_OFF);

    EXPECT_EQ(rig::release_keyed_transmitters(), 1);
    EXPECT_TRUE(eventually([&] { return !radio.state().transmitting; }));
    ASSERT_TRUE(cat.set_ptt(false));
    EXPECT_FALSE(cat.key_off_armed());

    // A key-on the radio refuses still publishes: "TX1;" went out.
    radio.change([](rigsim::YaesuRadio& r) { r.options.rejected.insert("TX1"); });
    EXPECT_FALSE(cat.set_ptt(true));
    EXPECT_TRUE(cat.key_off_armed());
    cat.disconnect();
    EXPECT_TRUE(rig::published_key_offs().empty());
}

// ---- RTS and DTR (a pseudo-terminal has no modem-control lines, so a fake port) ----------

TEST(KeyOffLines, RaisedLinesArePublishedUntilDropped) {
    Pipe port;
    auto lines = std::make_shared<Lines>();
    CivController civ(0x94);
    civ.set_port_opener([&](const std::string&, const rig::SerialSettings&) {
        return std::make_unique<LinePort>(port.fds[1], lines);
    });
    ASSERT_TRUE(civ.connect("COM7", "9600").connected);

    ASSERT_TRUE(civ.set_rts(true));
    ASSERT_TRUE(civ.set_dtr(true));
    auto published = published_for(port.fds[1]);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].lines, rig::KEY_OFF_RTS | rig::KEY_OFF_DTR);
    EXPECT_EQ(published[0].length, 0u);

    ASSERT_TRUE(civ.set_dtr(false));
    published = published_for(port.fds[1]);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].lines, rig::KEY_OFF_RTS);

    // A refused drop leaves the line raised, so it stays published; a refused raise does not.
    lines->refuse_raise = lines->refuse_drop = true;
    EXPECT_FALSE(civ.set_rts(false));
    EXPECT_TRUE(civ.key_off_armed());
    EXPECT_FALSE(civ.set_dtr(true));
    EXPECT_EQ(published_for(port.fds[1])[0].lines, rig::KEY_OFF_RTS);
    lines->refuse_raise = lines->refuse_drop = false;
    ASSERT_TRUE(civ.set_rts(false));
    EXPECT_FALSE(civ.key_off_armed());
    EXPECT_TRUE(published_for(port.fds[1]).empty());

    // On a pseudo-terminal the line cannot be raised, so nothing is published.
    IcomSim radio;
    CivController real(0x94);
    ASSERT_TRUE(real.connect(radio.sim.path(), "19200").connected);
    EXPECT_FALSE(real.set_rts(true));
    EXPECT_FALSE(real.key_off_armed());
}

}  // namespace
