// The serial ports of the system, and the list the settings and main windows offer.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace rig {

struct PortInfo {
    std::string device;       // name to open: "/dev/ttyUSB0", "COM3"
    std::string description;  // the system's description, as given (may be empty or "n/a")
    bool operator==(const PortInfo&) const = default;
};

using PortEnumerator = std::function<std::vector<PortInfo>()>;

// The system's serial ports in the order the system enumerates them.
std::vector<PortInfo> system_ports();

// Replaces the enumeration used by list_ports() for the whole process (tests list their
// pseudo-terminals this way); an empty function restores system_ports().
void set_port_enumerator(PortEnumerator enumerate);

// The current enumeration; empty when it fails.
std::vector<PortInfo> list_ports();

// (device, label) pairs sorted by device: "device — description" with the description
// trimmed, or the bare device when the description is empty or "n/a".
std::vector<std::pair<std::string, std::string>> port_labels(std::vector<PortInfo> ports);

}  // namespace rig
