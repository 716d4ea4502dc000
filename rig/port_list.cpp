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

}  // namespace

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
