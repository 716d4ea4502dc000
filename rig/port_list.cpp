/*
 * Lists the serial ports the windows offer. list_ports copies the process-wide enumerator under a
 * mutex and calls it, or system_ports when it is empty. system_ports takes the platform's main
 * list (the device manager's Ports class on Windows, QSerialPortInfo elsewhere) and appends
 * entries from a second source (the registry's serial map, or the /dev folder) whose device name
 * is not listed yet. port_labels turns any such list into sorted (device, label) pairs.
 */
#include "rig/port_list.h"

#include <algorithm>
#include <mutex>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <setupapi.h>
#include <devguid.h>
// clang-format on
#else
#include <QSerialPortInfo>
#endif

namespace rig {
namespace {

// Function-local statics are built on first use, so the mutex and the enumerator exist whichever
// call comes first.
std::mutex& enumerator_mutex() {
    static std::mutex mutex;
    return mutex;
}

PortEnumerator& enumerator() {
    static PortEnumerator current;
    return current;
}

std::string trimmed(const std::string& text) {
    // The same six blanks are used at both ends; an all-blank text gives an empty string.
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" -> "FTDI FT232R USB UART A50285BI": the bus
// prefix and the interface suffix say nothing to an operator, underscores stand for blanks.
std::string readable_link_name(std::string name) {
    // Each prefix is tried once in this order, so at most one of each is removed.
    for (const char* bus : {"usb-", "pci-", "platform-"})
        if (name.starts_with(bus)) name.erase(0, std::string(bus).size());
    // rfind cuts at the last "-if", so an earlier "-if" inside the device's own name survives. A
    // name starting with "-if" is left whole rather than emptied.
    if (const auto suffix = name.rfind("-if"); suffix != std::string::npos && suffix > 0)
        name.erase(suffix);
    for (char& c : name)
        if (c == '_') c = ' ';
    return name;
}

#ifdef _WIN32
std::string utf8(const wchar_t* text) {
    // Called with no output buffer, it gives the size including the terminator, because the input
    // length is -1. A size of 0 (failure) or 1 (empty text) gives an empty string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    // Drops the terminator the conversion wrote into the buffer.
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

// The ports of the device manager's Ports class, with the names it shows ("USB Serial Port
// (COM3)", "Silicon Labs CP210x USB to UART Bridge (COM4)").
std::vector<PortInfo> device_manager_ports() {
    std::vector<PortInfo> ports;
    HDEVINFO devices = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return ports;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // The loop ends when SetupDiEnumDeviceInfo fails, which is also how running out of devices
    // shows.
    for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
        HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        wchar_t name[256] = {};
        // The size is in bytes and one wchar_t short of the buffer. The zero-filled last character
        // therefore keeps the name terminated even when the stored value has no terminator.
        DWORD size = sizeof name - sizeof(wchar_t);
        DWORD type = 0;
        const LONG read = RegQueryValueExW(key, L"PortName", nullptr, &type,
                                           reinterpret_cast<BYTE*>(name), &size);
        // The key is closed before the checks, so every path that skips the device has already
        // released it.
        RegCloseKey(key);
        if (read != ERROR_SUCCESS || type != REG_SZ) continue;
        const std::string device_name = utf8(name);
        if (!device_name.starts_with("COM")) continue;  // printer ports share the class
        wchar_t friendly[512] = {};
        std::string description;
        // The description stays empty when the friendly name cannot be read; port_labels then
        // shows the bare device.
        if (SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                              reinterpret_cast<BYTE*>(friendly),
                                              sizeof friendly - sizeof(wchar_t), nullptr))
            description = utf8(friendly);
        ports.push_back({device_name, description});
    }
    SetupDiDestroyDeviceInfoList(devices);
    return ports;
}

// Every port the system's serial map names, drivers without a device-manager entry included
// (virtual port pairs, Wine's ports): the map's values are the COM names.
std::vector<PortInfo> serial_map_ports() {
    std::vector<PortInfo> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        wchar_t value_name[256] = {};
        // value_size counts characters and leaves room for the terminator, while data_size counts
        // bytes.
        DWORD value_size = 255;
        wchar_t data[256] = {};
        DWORD data_size = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG read = RegEnumValueW(key, i, value_name, &value_size, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &data_size);
        // Only ERROR_NO_MORE_ITEMS ends the loop; any other failure skips just that index.
        if (read == ERROR_NO_MORE_ITEMS) break;
        if (read != ERROR_SUCCESS || type != REG_SZ) continue;
        ports.push_back({utf8(data), {}});
    }
    RegCloseKey(key);
    return ports;
}
#endif

}  // namespace

std::vector<PortInfo> device_folder_ports(const std::filesystem::path& dev) {
    namespace fs = std::filesystem;
    std::vector<PortInfo> ports;
    std::error_code error;
    std::vector<fs::path> links;
    // The error_code overloads mean a missing by-id folder yields no links instead of throwing.
    for (fs::directory_iterator it(dev / "serial" / "by-id", error), end; !error && it != end;
         it.increment(error))
        links.push_back(it->path());
    // Directory order is unspecified, so both lists are sorted to keep their order stable.
    std::sort(links.begin(), links.end());
    for (const fs::path& link : links) {
        std::string description = readable_link_name(link.filename().string());
        std::error_code unresolved;
        const fs::path target = fs::read_symlink(link, unresolved);
        // Only the target's last component is shown, whatever path form the link holds.
        if (!unresolved) description += " (" + target.filename().string() + ")";
        ports.push_back({link.string(), description});
    }
    std::vector<fs::path> nodes;
    error.clear();
    for (fs::directory_iterator it(dev, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Only USB serial and ACM nodes are taken from the folder itself.
        if (name.starts_with("ttyUSB") || name.starts_with("ttyACM")) nodes.push_back(it->path());
    }
    std::sort(nodes.begin(), nodes.end());
    for (const fs::path& node : nodes) ports.push_back({node.string(), {}});
    return ports;
}

std::vector<PortInfo> system_ports() {
#ifdef _WIN32
    // "COM3": the name the comm API opens and operators know.
    std::vector<PortInfo> ports = device_manager_ports();
    std::vector<PortInfo> extras = serial_map_ports();
#else
    std::vector<PortInfo> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.push_back({info.systemLocation().toStdString(), info.description().toStdString()});
    std::vector<PortInfo> extras = device_folder_ports("/dev");
#endif
    // Duplicates are found by exact device name only. A Qt entry "/dev/ttyUSB0" hides the extra
    // "/dev/ttyUSB0", but the by-id link to it is a different name and is still added.
    for (PortInfo& extra : extras) {
        const bool listed = std::any_of(ports.begin(), ports.end(), [&](const PortInfo& port) {
            return port.device == extra.device;
        });
        if (!listed) ports.push_back(std::move(extra));
    }
    return ports;
}

void set_port_enumerator(PortEnumerator enumerate) {
    std::lock_guard lock(enumerator_mutex());
    enumerator() = std::move(enumerate);
}

std::vector<PortInfo> list_ports() {
    // The enumerator is copied under the lock and called outside it. A slow enumerator then does
    // not block set_port_enumerator, and one that calls set_port_enumerator does not deadlock.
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
    // Byte-wise string order puts "COM10" before "COM3". stable_sort keeps the enumeration order
    // of entries with the same device.
    std::stable_sort(ports.begin(), ports.end(),
                     [](const PortInfo& a, const PortInfo& b) { return a.device < b.device; });
    std::vector<std::pair<std::string, std::string>> choices;
    choices.reserve(ports.size());
    for (const auto& port : ports) {
        const std::string description = trimmed(port.description);
        // Only the trimmed text is tested, so a description of blanks alone also gives the bare
        // device.
        if (description.empty() || description == "n/a")
            choices.emplace_back(port.device, port.device);
        else
            choices.emplace_back(port.device, port.device + " — " + description);
    }
    return choices;
}

}  // namespace rig
