// Yaesu CAT radio control for the experimental models "FT-991 / FT-991A" and "FTX-1": the
// radio controller's operations over Yaesu's ASCII commands, on MAIN / VFO A only. The
// transmitter is keyed by CAT only, and only in a data mode (mode code 8 or C).
//
// Locking, cancel and results are those of RadioController. Writes get no reply from the radio,
// so every write is verified by reading the value back.
#pragma once

#include <map>

#include "rig/radio_controller.h"

namespace rig {

// Published while keyed, for a process that dies before it can unkey. The leading ";" ends any
// half command a dying process may have left in the radio's buffer, so "TX0;" reads as itself.
inline constexpr std::uint8_t CAT_KEY_OFF[] = {';', 'T', 'X', '0', ';'};

// How one receiver feature reads and writes: prefix, digits of its level, highest level.
struct YaesuFeatureFormat {
    std::string prefix;
    int digits = 1;
    int max_level = 1;
    bool operator==(const YaesuFeatureFormat&) const = default;
};

// The feature format of a model, absent for an unknown model or feature.
std::optional<YaesuFeatureFormat> yaesu_feature_format(const std::string& model,
                                                       const std::string& feature);

// Width choices for (model, mode code, NARROW): (0, "") for the radio's default, then
// (index, "{v} Hz") in index order; empty for a mode without a table.
std::vector<FilterOption> yaesu_width_options(const std::string& model, char mode, bool narrow);

class YaesuController : public RadioController {
public:
    // Absent stop bits: 1 for "FTX-1", 2 for "FT-991 / FT-991A".
    explicit YaesuController(std::string model, std::optional<int> stopbits = std::nullopt);

    int stopbits() const { return _stopbits; }

    std::optional<std::int64_t> read_frequency() override;
    bool set_frequency(std::int64_t hz) override;  // 30 kHz..470 MHz, not transmitting
    std::optional<FilterState> read_filter() override;
    bool set_filter(int value, const std::optional<FilterState>& expected) override;
    bool set_narrow(bool on, const std::optional<FilterState>& expected) override;
    std::optional<bool> read_feature(const std::string& name) override;
    bool set_feature(const std::string& name, bool on) override;
    std::optional<bool> read_transmitting() override;  // throws SerialError on port trouble
    bool set_ptt(bool on) override;
    bool has_feature(const std::string& name) const override;
    RadioFamily family() const override { return RadioFamily::yaesu; }

protected:
    SerialSettings _port_settings(int baud) const override;
    RadioStatus _probe(const std::string& port, const std::string& baud) override;

private:
    // Sends `command` and returns the first frame starting with `prefix` that is not the echo
    // of `command`; empty on "?;", at the deadline or on cancel. Throws SerialError.
    std::string _query(const std::string& command, const std::string& prefix,
                       std::chrono::duration<double> wait, bool ignore_cancel = false);
    void _write(const std::string& command);  // throws SerialError
    std::optional<char> _read_mode(std::chrono::duration<double> wait);
    std::optional<bool> _read_narrow();
    std::optional<int> _read_width();
    std::string _width_prefix() const;  // "SH0" or "SH00"
    bool _identity_accepted(const std::string& reply) const;

    int _stopbits;
    std::map<std::string, int> _levels;  // last non-zero level read per feature
};

}  // namespace rig
