/*
 * Simulates an Icom radio on the CI-V bus: receive gathers bytes into frames closed by the end
 * byte, _handle answers each frame addressed to this radio by reading or changing `state`, and
 * tick sends unsolicited frequency broadcasts. Frequencies travel as packed BCD, low-order digits
 * first, through civ_bcd and civ_from_bcd. The `options` fields shape the behaviour: echo of the
 * controller's frame, forced NG or no answer for chosen commands, a third preamble, silence, and
 * extra broadcast or foreign frames placed ahead of the answer.
 */
#include "tools/rigsim/icom_sim.h"

#include <algorithm>
#include <cstdio>

namespace rigsim {
namespace {

constexpr std::uint8_t PREAMBLE = 0xFE;
constexpr std::uint8_t END = 0xFD;
constexpr std::uint8_t OK = 0xFB;
constexpr std::uint8_t NG = 0xFA;
// Destination of the unsolicited frequency frames sent by tick and, in transceive mode, after each
// handled command.
constexpr std::uint8_t BROADCAST = 0x00;

}  // namespace

// Two decimal digits per byte, the lower digit in the low nibble, least significant byte first;
// digits beyond 2 x bytes are dropped. Example: 7074000 Hz in 5 bytes gives 00 40 07 07 00.
Bytes civ_bcd(std::int64_t hz, std::size_t bytes) {
    Bytes out;
    for (std::size_t i = 0; i < bytes; ++i) {
        const int low = static_cast<int>(hz % 10);
        hz /= 10;
        const int high = static_cast<int>(hz % 10);
        hz /= 10;
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

// Takes the last byte as the most significant, the reverse of civ_bcd, so 00 40 07 07 00 gives
// 7074000; a nibble above 9 rejects the whole value, and an empty span yields 0.
std::optional<std::int64_t> civ_from_bcd(std::span<const std::uint8_t> bytes) {
    std::int64_t value = 0;
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
        const int high = *it >> 4;
        const int low = *it & 0x0F;
        if (high > 9 || low > 9) return std::nullopt;
        value = value * 100 + high * 10 + low;
    }
    return value;
}

IcomRadio::IcomRadio(IcomOptions opts)
    : options(std::move(opts)), _last_broadcast(std::chrono::steady_clock::now()) {}

std::string IcomRadio::describe() const {
    char text[160];
    std::snprintf(text, sizeof(text), "freq=%lld mode=%02X data=%u filter=%u tx=%s",
                  static_cast<long long>(state.frequency_hz), state.mode, state.data, state.filter,
                  state.transmitting ? "on" : "off");
    return text;
}

// One outgoing frame: two preambles (three if configured), the destination, this radio's address
// as source, then body and data, then the end byte.
Bytes IcomRadio::_reply(std::uint8_t to, std::initializer_list<std::uint8_t> body,
                        const Bytes& data) const {
    Bytes out{PREAMBLE, PREAMBLE};
    if (options.third_preamble) out.push_back(PREAMBLE);
    out.push_back(to);
    out.push_back(options.address);
    for (const auto byte : body) out.push_back(byte);
    for (const auto byte : data) out.push_back(byte);
    out.push_back(END);
    return out;
}

Bytes IcomRadio::receive(std::span<const std::uint8_t> bytes) {
    Bytes out;
    for (const std::uint8_t byte : bytes) {
        _buffer.push_back(byte);
        if (byte != END) continue;
        // The frame starts after the last run of preambles; anything before it is noise.
        Bytes frame;
        std::size_t start = _buffer.size();
        // Scanning back from the byte before the end finds the latest preamble pair, so FE FE FE
        // 94 E0 03 FD puts start at the second preamble and the frame at 94; with no pair, start
        // stays at size, giving no frame and no echo.
        for (std::size_t p = _buffer.size() - 1; p-- > 0;)
            if (_buffer[p] == PREAMBLE && _buffer[p + 1] == PREAMBLE) {
                start = p;
                break;
            }
        if (start < _buffer.size()) {
            // The echo walks back over the whole preamble run, so it repeats the frame with every
            // preamble sent but not the noise before them.
            std::size_t first = start;
            while (first > 0 && _buffer[first - 1] == PREAMBLE) --first;
            if (options.echo) out.insert(out.end(), _buffer.begin() + first, _buffer.end());
            frame.assign(_buffer.begin() + start + 2, _buffer.end() - 1);
        }
        // Cleared at every end byte, with or without a frame, so a later frame never picks up
        // bytes from before it.
        _buffer.clear();
        if (!frame.empty()) _handle(frame, out);
    }
    // Checked only after the whole span is taken, so a long run without an end byte is dropped and
    // the next frame starts from empty.
    if (_buffer.size() > 512) _buffer.clear();
    return out;
}

// Repeats the broadcast once per broadcast_period while transceive is on and the radio is not
// silent; the timer restarts only when a broadcast goes out, always with 5 BCD bytes.
Bytes IcomRadio::tick() {
    const auto now = std::chrono::steady_clock::now();
    if (!options.transceive || options.silent || now - _last_broadcast < options.broadcast_period)
        return {};
    _last_broadcast = now;
    return _reply(BROADCAST, {0x00}, civ_bcd(state.frequency_hz, 5));
}

// `frame` is destination, source, command, data (no preamble, no end byte).
void IcomRadio::_handle(const Bytes& frame, Bytes& out) {
    // Too short to hold destination, source and command, so ignored without any answer.
    if (frame.size() < 3) return;
    const std::uint8_t to = frame[0];
    const std::uint8_t from = frame[1];
    const std::uint8_t command = frame[2];
    const Bytes data(frame.begin() + 3, frame.end());
    if (to != options.address || options.silent) return;

    Bytes reply;
    const Bytes ok = _reply(from, {OK});
    const Bytes ng = _reply(from, {NG});
    // At 10 GHz and above the frequency has an eleventh digit, so it needs a sixth BCD byte.
    const std::size_t freq_bytes = state.frequency_hz >= 10'000'000'000 ? 6 : 5;

    if (options.ng_commands.count(command)) {
        reply = ng;
    } else if (command == 0x03 && data.empty()) {
        reply = _reply(from, {0x03}, civ_bcd(state.frequency_hz, freq_bytes));
    } else if (command == 0x04 && data.empty()) {
        reply = _reply(from, {0x04, state.mode, state.filter});
    } else if (command == 0x05 && (data.size() == 5 || data.size() == 6)) {
        const auto hz = civ_from_bcd(data);
        // Below 30 kHz, or with a nibble above 9, the frequency is refused and left unchanged.
        if (hz && *hz >= 30'000) {
            state.frequency_hz = *hz;
            reply = ok;
        } else {
            reply = ng;
        }
    } else if (command == 0x25 && !data.empty() && data[0] <= 0x01) {
        // Frequency of the selected (00) or unselected (01) VFO, as newer Icom radios have.
        std::int64_t& hz = data[0] == 0x00 ? state.frequency_hz : state.unselected_hz;
        // A lone selector reads; the selector plus 5 or 6 BCD bytes sets, under the same 30 kHz
        // floor as command 05.
        if (data.size() == 1) {
            reply = _reply(from, {0x25, data[0]}, civ_bcd(hz, hz >= 10'000'000'000 ? 6 : 5));
        } else if (const auto set = civ_from_bcd(std::span(data).subspan(1));
                   set && (data.size() == 6 || data.size() == 7) && *set >= 30'000) {
            hz = *set;
            reply = ok;
        } else {
            reply = ng;
        }
    } else if (command == 0x19 && data.size() == 1 && data[0] == 0x00) {
        reply = _reply(from, {0x19, 0x00, options.address});
    } else if (command == 0x26 && !data.empty() && data[0] == 0x00) {
        // A set needs 00, mode, a data flag of 0 or 1 and a filter from 1 to 3; anything else gets
        // NG and leaves the state alone.
        if (data.size() == 1) {
            reply = _reply(from, {0x26, 0x00, state.mode, state.data, state.filter});
        } else if (data.size() == 4 && data[2] <= 1 && data[3] >= 1 && data[3] <= 3) {
            state.mode = data[1];
            state.data = data[2];
            state.filter = data[3];
            reply = ok;
        } else {
            reply = ng;
        }
    } else if (command == 0x1A && !data.empty() && data[0] == 0x03) {
        // The selected filter's width as an index: 50..500 Hz in 50-Hz steps (00-09), then
        // 600..3600 Hz in 100-Hz steps (10-40), one BCD byte.
        int& width = state.filter_width_hz[std::clamp<int>(state.filter, 1, 3) - 1];
        // The filter number is clamped to 1..3 to pick one of the three stored widths.
        if (data.size() == 1) {
            // Example: 2400 Hz gives 2400 / 100 + 4 = 28, sent as 0x28; 500 Hz gives 500 / 50 - 1
            // = 9, sent as 0x09.
            const int index = width <= 500 ? width / 50 - 1 : width / 100 + 4;
            reply = _reply(from,
                           {0x1A, 0x03, static_cast<std::uint8_t>((index / 10) << 4 | index % 10)});
        } else if (const int index = (data[1] >> 4) * 10 + (data[1] & 0x0F);
                   data.size() == 2 && (data[1] & 0x0F) <= 9 && index <= 40) {
            // The inverse: index 10 gives (10 - 4) x 100 = 600 Hz and index 0 gives 50 Hz; an
            // index above 40 or a low nibble above 9 gets NG.
            width = index < 10 ? (index + 1) * 50 : (index - 4) * 100;
            reply = ok;
        } else {
            reply = ng;
        }
    } else if (command == 0x16 && !data.empty() && state.features.count(data[0])) {
        // Only feature codes already present in state.features are answered here; any other code
        // falls through to NG.
        if (data.size() == 1) {
            reply = _reply(
                from, {0x16, data[0], state.features[data[0]] ? std::uint8_t{1} : std::uint8_t{0}});
        } else if (data.size() == 2 && data[1] <= 1) {
            state.features[data[0]] = data[1] == 1;
            reply = ok;
        } else {
            reply = ng;
        }
    } else if (command == 0x1C && !data.empty() && data[0] == 0x00) {
        if (data.size() == 1) {
            reply =
                _reply(from, {0x1C, 0x00, state.transmitting ? std::uint8_t{1} : std::uint8_t{0}});
        } else if (data.size() == 2 && data[1] <= 1) {
            state.transmitting = data[1] == 1;
            reply = ok;
        } else {
            reply = ng;
        }
    } else {
        // Unknown commands get NG, as from a real radio, so other software falls back.
        reply = ng;
    }

    // Any state change above has already been made; only the output is withheld, so a set takes
    // effect with no answer, broadcast or foreign frame.
    if (options.unanswered_commands.count(command)) return;
    if (options.transceive) {
        // The frequency, possibly just changed, goes out as a broadcast ahead of the answer.
        const Bytes broadcast = _reply(BROADCAST, {0x00}, civ_bcd(state.frequency_hz, 5));
        out.insert(out.end(), broadcast.begin(), broadcast.end());
    }
    if (options.foreign) {
        // Another controller's answer from this radio, and another radio answering us.
        const Bytes other_controller = _reply(0xE1, {0x03}, civ_bcd(7'074'000, 5));
        Bytes other_radio{PREAMBLE, PREAMBLE, from, 0x70, 0x03};
        for (const auto byte : civ_bcd(21'074'000, 5)) other_radio.push_back(byte);
        other_radio.push_back(END);
        out.insert(out.end(), other_controller.begin(), other_controller.end());
        out.insert(out.end(), other_radio.begin(), other_radio.end());
    }
    out.insert(out.end(), reply.begin(), reply.end());
}

}  // namespace rigsim
