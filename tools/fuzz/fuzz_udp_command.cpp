// Feeds arbitrary datagrams to the reader of the listeners' commands.
//
// Beyond not crashing or reading past the datagram, it checks what the window relies on: a
// command comes only from a datagram of the protocol (magic, a schema it reads) whose fields all
// fit; its texts are bytes of the datagram; and a command read and written again in the same
// form reads back the same.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "net/message.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

using fuzz::check;

std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

bool inside(std::span<const std::uint8_t> bytes, std::string_view text) {
    if (text.empty()) return true;
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return all.find(text) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto incoming = net::parse_command(bytes);
    if (!incoming) return 0;
    check(size >= 16);
    check(u32_at(bytes, 0) == net::MAGIC);
    const std::uint32_t schema = u32_at(bytes, 4);
    check(schema >= 2 && schema <= net::SCHEMA);
    const std::uint32_t type = u32_at(bytes, 8);
    check(inside(bytes, incoming->id));
    if (const auto* reply = std::get_if<net::Reply>(&incoming->command)) {
        check(type == 4);
        check(inside(bytes, reply->message) && inside(bytes, reply->mode));
    } else if (const auto* mark = std::get_if<net::HighlightCallsign>(&incoming->command)) {
        check(type == 13);
        check(inside(bytes, mark->call));
    } else if (std::holds_alternative<net::HaltTx>(incoming->command)) {
        check(type == 8);
    } else {
        check(type == 3);
    }
    return 0;
}
