#include "rig/port_list.h"

#include <QSerialPortInfo>
#include <algorithm>
#include <mutex>

namespace rig {
namespace {

std::mutex& enumerator_mutex() {
    static std::mutex mutex;
    return mutex;
}

PortEnumerator& enumerator() {
    static PortEnumerator current;
    return current;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" -> "FTDI FT232R USB UART A50285BI": the bus
// prefix and the interface suffix say nothing to an operator, underscores stand for blanks.
std::string readable_link_name(std::string name) {
    for (const char* bus : {"usb-", "pci-", "platform-"})
        if (name.starts_with(bus)) name.erase(0, std::string(bus).size());
    if (const auto suffix = name.rfind("-if"); suffix != std::string::npos && suffix > 0)
        name.erase(suffix);
    for (char& c : name)
        if (c == '_') c = ' ';
    return name;
}

}  // namespace

std::vector<PortInfo> device_folder_ports(const std::filesystem::path& dev) {
    namespace fs = std::filesystem;
    std::vector<PortInfo> ports;
    std::error_code error;
    std::vector<fs::path> links;
    for (fs::directory_iterator it(dev / "serial" / "by-id", error), end; !error && it != end;
         it.increment(error))
        links.push_back(it->path());
    std::sort(links.begin(), links.end());
    for (const fs::path& link : links) {
        std::string description = readable_link_name(link.filename().string());
        std::error_code unresolved;
        const fs::path target = fs::read_symlink(link, unresolved);
        if (!unresolved) description += " (" + target.filename().string() + ")";
        ports.push_back({link.string(), description});
    }
    std::vector<fs::path> nodes;
    error.clear();
    for (fs::directory_iterator it(dev, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("ttyUSB") || name.starts_with("ttyACM")) nodes.push_back(it->path());
    }
    std::sort(nodes.begin(), nodes.end());
    for (const fs::path& node : nodes) ports.push_back({node.string(), {}});
    return ports;
}

std::vector<PortInfo> system_ports() {
    std::vector<PortInfo> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef _WIN32
        // "COM3": the name the comm API opens and operators know.
        std::string device = info.portName().toStdString();
#else
        std::string device = info.systemLocation().toStdString();
#endif
        ports.push_back({std::move(device), info.description().toStdString()});
    }
#ifndef _WIN32
    for (PortInfo& extra : device_folder_ports("/dev")) {
        const bool listed = std::any_of(ports.begin(), ports.end(), [&](const PortInfo& port) {
            return port.device == extra.device;
        });
        if (!listed) ports.push_back(std::move(extra));
    }
#endif
    return ports;
}

void set_port_enumerator(PortEnumerator enumerate) {
    std::lock_guard lock(enumerator_mutex());
    enumerator() = std::move(enumerate);
}

std::vector<PortInfo> list_ports() {
    PortEnumerator enumerate;
    {
        std::lock_guard lock(enumerator_mutex());
        enumerate = enumerator();
    }
    try {
        return enumerate ? enumerate() : system_ports();
    } catch (...) {
        return {};  // no serial-port access is the same as no ports
    }
}

std::vector<std::pair<std::string, std::string>> port_labels(std::vector<PortInfo> ports) {
    std::stable_sort(ports.begin(), ports.end(),
                     [](const PortInfo& a, const PortInfo& b) { return a.device < b.device; });
    std::vector<std::pair<std::string, std::string>> choices;
    choices.reserve(ports.size());
    for (const auto& port : ports) {
        const std::string description = trimmed(port.description);
        if (description.empty() || description == "n/a")
            choices.emplace_back(port.device, port.device);
        else
            choices.emplace_back(port.device, port.device + " — " + description);
    }
    return choices;
}

}  // namespace rig
