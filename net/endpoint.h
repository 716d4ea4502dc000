// A "host:port" setting: a name or an IPv4 address, or an IPv6 address in brackets
// ("[::1]:2237"), then a port 1..65535. The one reading of such a setting: the loggers' address,
// the PSK Reporter collector and the settings page's check all go through parse_endpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

struct Endpoint {
    std::string host;  // without brackets
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

// White space around the value is ignored. Absent for anything else: no port, a port out of
// range or with other characters, an empty host, white space inside, or a second ":" outside
// brackets.
std::optional<Endpoint> parse_endpoint(std::string_view text);

}  // namespace net
