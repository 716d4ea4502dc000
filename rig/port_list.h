// The serial ports of the system, and the list the settings and main windows offer.
#pragma once

#include <filesystem>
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

// The system's serial ports in the order the system enumerates them, followed by those it missed:
// on Linux the ports that the folder `dev` holds (see device_folder_ports), on Windows the ports
// of the system's serial map that have no device-manager entry (virtual port pairs, Wine's).
std::vector<PortInfo> system_ports();

// The serial ports a device folder shows by name (Linux): every link in serial/by-id, described
// by its readable name and the node it points to ("FTDI FT232R USB UART A50285BI (ttyUSB0)"),
// then every ttyUSB* and ttyACM* node, in name order. Empty when the folder cannot be read.
std::vector<PortInfo> device_folder_ports(const std::filesystem::path& dev);

// Replaces the enumeration used by list_ports() for the whole process (tests list their
// pseudo-terminals this way); an empty function restores system_ports().
void set_port_enumerator(PortEnumerator enumerate);

// The current enumeration; empty when it fails.
std::vector<PortInfo> list_ports();

// (device, label) pairs sorted by device: "device — description" with the description
// trimmed, or the bare device when the description is empty or "n/a".
std::vector<std::pair<std::string, std::string>> port_labels(std::vector<PortInfo> ports);

}  // namespace rig
