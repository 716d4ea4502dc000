// rigsim: a simulated Icom (CI-V) or Yaesu (CAT) transceiver on a pseudo-terminal, for
// trying and testing radio control without a radio. Prints the terminal's path as its first
// line, then serves it until interrupted or until its standard input closes.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/rigsim/icom_sim.h"
#include "tools/rigsim/pty_simulator.h"
#include "tools/rigsim/yaesu_sim.h"

namespace {

// Options only one maker's radio has; each one given is recorded so that main can reject it once
// the model is known, whatever order the options came in.
const std::set<std::string> ICOM_OPTIONS = {"--address",        "--transceive", "--foreign",
                                            "--third-preamble", "--ng",         "--no-reply"};
const std::set<std::string> YAESU_OPTIONS = {"--id", "--mode", "--reject"};

// Icom model names mapped to the CI-V address used when --address is not given; it also decides
// which names count as Icom models.
const std::map<std::string, int> ICOM_MODELS = {
    {"IC-705", 0xA4},  {"IC-7300", 0x94}, {"IC-7300MK2", 0xB6}, {"IC-7100", 0x88},
    {"IC-9700", 0xA2}, {"IC-7610", 0x98}, {"IC-905", 0xAC},
};

// Speeds a serial port can be set to, as the simulator reads them from the client's settings.
const int STANDARD_SPEEDS[] = {300,   600,   1200,  2400,   4800,  9600,
                               19200, 38400, 57600, 115200, 230400};

// The most bytes of typed input kept while no newline has arrived.
constexpr std::size_t MAX_INPUT_LINE = 256;
constexpr long long MAX_FREQUENCY_HZ = 9'999'999'999;      // ten digits, as CI-V carries them
constexpr long long MAX_YAESU_FREQUENCY_HZ = 999'999'999;  // CAT carries nine

const char* USAGE = R"(usage: rigsim [--model NAME] [--address HEX] [options]

Simulates a transceiver on a pseudo-terminal. The first output line is the terminal's path;
connect to it as to a serial port. Type "off" or "on" (and Enter) to switch the radio off and
on. Stops on Ctrl-C or when standard input closes.

  --model NAME      IC-705, IC-7300 (default), IC-7300MK2, IC-7100, IC-9700, IC-7610, IC-905,
                    "FT-991 / FT-991A" (or FT-991, FT-991A), FTX-1
  --freq HZ         starting frequency, 0 to 9999999999 (999999999 on Yaesu; default 14074000)
  --baud N          answer only when the client uses this speed (300, 600, 1200, 2400, 4800,
                    9600, 19200, 38400, 57600, 115200 or 230400)
  --echo            send every received command back first (one-wire CI-V, Yaesu echo)
  --silent          never answer (a radio switched off)
  --trace           print every received command and the state after it
 Icom only:
  --address HEX     CI-V address, 01 to DF (default: the model's)
  --transceive      broadcast the frequency unsolicited, between replies too
  --foreign         put traffic between other stations on the bus before every reply
  --third-preamble  start replies with FE FE FE
  --ng HEX          answer this command with NG (repeatable)
  --no-reply HEX    carry out this command but send no reply (repeatable)
 Yaesu only:
  --id NNNN         identity answered to ID; (four digits; FT-991: 0570 or 0670, FTX-1: 0840)
  --mode C          mode code, one of 0-9 or A-Z (default C, DATA-USB)
  --reject CMD      answer commands starting with CMD with ?; (repeatable, e.g. TX1)
)";

// Formats a command for the trace: with `text` set the bytes are copied as characters, otherwise
// as upper-case hex pairs split by spaces, so FE FE 94 gives "FE FE 94".
std::string hex(const rigsim::Bytes& bytes, bool text) {
    std::string out;
    char part[4];
    for (const auto byte : bytes) {
        if (text) {
            out.push_back(static_cast<char>(byte));
            continue;
        }
        // `part` holds at most a space, two digits and the terminating NUL.
        std::snprintf(part, sizeof(part), out.empty() ? "%02X" : " %02X", byte);
        out += part;
    }
    return out;
}

// Prints the message and the whole usage to stderr and exits with status 2, so callers need no
// path after it.
[[noreturn]] void usage_error(const std::string& text) {
    std::fprintf(stderr, "rigsim: %s\n\n%s", text.c_str(), USAGE);
    std::exit(2);
}

// Reads one byte in hex. The whole text must be consumed, so "94" gives 148 but "9G" stops at 'G'
// and is refused; negative values and values over FF are refused too.
int parse_hex(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 16);
    if (text.empty() || *end != '\0' || value < 0 || value > 0xFF) usage_error("bad hex: " + text);
    return static_cast<int>(value);
}

// A whole number of digits only, within min .. max.
long long parse_number(const std::string& option, const std::string& text, long long min,
                       long long max) {
    // Only plain digits pass, so a sign, a space or a prefix that strtoll would accept is refused
    // here.
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return c >= '0' && c <= '9';
    });
    // errno is cleared so that ERANGE can only come from this strtoll; a twenty-digit number
    // overflows and is refused.
    errno = 0;
    const long long value = digits ? std::strtoll(text.c_str(), nullptr, 10) : -1;
    if (!digits || errno == ERANGE || value < min || value > max)
        usage_error(option + " " + text + ": not a number from " + std::to_string(min) + " to " +
                    std::to_string(max));
    return value;
}

// The range check gives the usual number error first; then only a listed speed passes, so 9600 is
// taken and 14400 is refused.
int parse_speed(const std::string& text) {
    const long long value = parse_number("--baud", text, 1, 10'000'000);
    if (std::find(std::begin(STANDARD_SPEEDS), std::end(STANDARD_SPEEDS), value) ==
        std::end(STANDARD_SPEEDS))
        usage_error("--baud " + text + ": not a standard serial speed");
    return static_cast<int>(value);
}

}  // namespace

// Parses the options, builds one Icom or Yaesu radio, serves it on a pseudo-terminal and reads
// "off"/"on" lines and signals until told to stop.
int main(int argc, char** argv) {
    std::string model = "IC-7300";
    std::optional<int> address;
    std::optional<int> baud;
    std::optional<long long> freq;
    bool trace = false;
    rigsim::IcomOptions icom;
    rigsim::YaesuOptions yaesu;
    std::optional<char> mode;
    std::vector<std::string> icom_only, yaesu_only;  // options given that only one maker has

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as this option's value, advancing `i` so the loop does not read
        // it again; an option given last has no value and is an error.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error(arg + " needs a value");
            return argv[++i];
        };
        // Checked before the option is handled, so the error names the first maker-specific option
        // given.
        if (ICOM_OPTIONS.count(arg)) icom_only.push_back(arg);
        if (YAESU_OPTIONS.count(arg)) yaesu_only.push_back(arg);
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (arg == "--model")
            model = value();
        else if (arg == "--address") {
            // parse_hex already limits the value to 00..FF; a radio's own address is narrowed
            // further to 01..DF.
            address = parse_hex(value());
            if (*address < 0x01 || *address > 0xDF)
                usage_error("--address: a radio's CI-V address is 01 to DF");
        } else if (arg == "--freq")
            freq = parse_number("--freq", value(), 0, MAX_FREQUENCY_HZ);
        else if (arg == "--baud")
            baud = parse_speed(value());
        else if (arg == "--echo")
            icom.echo = yaesu.echo = true;
        else if (arg == "--silent")
            icom.silent = yaesu.silent = true;
        else if (arg == "--trace")
            trace = true;
        else if (arg == "--transceive")
            icom.transceive = true;
        else if (arg == "--foreign")
            icom.foreign = true;
        else if (arg == "--third-preamble")
            icom.third_preamble = true;
        else if (arg == "--ng")
            icom.ng_commands.insert(static_cast<std::uint8_t>(parse_hex(value())));
        else if (arg == "--no-reply")
            icom.unanswered_commands.insert(static_cast<std::uint8_t>(parse_hex(value())));
        else if (arg == "--id") {
            // Exactly four ASCII digits, such as 0570.
            yaesu.id = value();
            if (yaesu.id.size() != 4 || !std::all_of(yaesu.id.begin(), yaesu.id.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; }))
                usage_error("--id " + yaesu.id + ": an identity is four digits");
        } else if (arg == "--mode") {
            const std::string m = value();
            // A single character, a digit or an upper-case letter; lower case is refused.
            if (m.size() != 1 || !((m[0] >= '0' && m[0] <= '9') || (m[0] >= 'A' && m[0] <= 'Z')))
                usage_error("--mode " + m + ": a mode code is one of 0-9 or A-Z");
            mode = m[0];
        } else if (arg == "--reject") {
            const std::string command = value();
            if (command.empty()) usage_error("--reject needs a command");
            yaesu.rejected.insert(command);
        } else
            usage_error("unknown option " + arg);
    }

    // Set below by exactly one branch; an unknown model has already exited by then.
    std::unique_ptr<rigsim::SimRadio> radio;
    const bool is_yaesu =
        model == "FT-991 / FT-991A" || model == "FT-991" || model == "FT-991A" || model == "FTX-1";
    if (!is_yaesu && !ICOM_MODELS.count(model)) usage_error("unknown model " + model);
    // An option the chosen radio does not have would silently do nothing.
    if (is_yaesu && !icom_only.empty())
        usage_error(icom_only.front() + " is an Icom option; " + model + " is a Yaesu radio");
    if (!is_yaesu && !yaesu_only.empty())
        usage_error(yaesu_only.front() + " is a Yaesu option; " + model + " is an Icom radio");
    // --freq was checked against ten digits while parsing, as the model may be named after it; the
    // nine-digit CAT limit can only be applied now.
    if (is_yaesu && freq && *freq > MAX_YAESU_FREQUENCY_HZ)
        usage_error("--freq: CAT carries at most nine digits (999999999 Hz)");
    if (is_yaesu) {
        // Every spelling of the FT-991 becomes the one name the Yaesu radio is given.
        yaesu.model = model == "FTX-1" ? "FTX-1" : "FT-991 / FT-991A";
        auto y = std::make_unique<rigsim::YaesuRadio>(yaesu);
        if (freq) y->state.frequency_hz = *freq;
        if (mode) y->state.mode = *mode;
        radio = std::move(y);
    } else if (ICOM_MODELS.count(model)) {
        // An explicit --address wins over the model's own address.
        icom.address = static_cast<std::uint8_t>(address.value_or(ICOM_MODELS.at(model)));
        auto r = std::make_unique<rigsim::IcomRadio>(icom);
        // Only the selected VFO takes --freq; the unselected one keeps its default.
        if (freq) r->state.frequency_hz = *freq;
        radio = std::move(r);
    }

    // Signals are taken synchronously by the main thread; the simulator's thread inherits
    // the blocked mask and never sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // SIGPIPE is taken here too, so a write to a closed pipe does not end the process; the loop
    // below reads and ignores it.
    sigaddset(&signals, SIGPIPE);
    // Blocked before PtySimulator starts its thread, which is what lets that thread inherit the
    // mask.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Pending signals become readable on this descriptor, so one poll waits on standard input and
    // signals together.
    const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);

    try {
        // Throws std::system_error if no pseudo-terminal can be made, which is reported below with
        // status 1.
        rigsim::PtySimulator sim(std::move(radio), baud);
        // The hook is in place before anyone learns the path, so no command goes untraced.
        if (trace) {
            sim.set_on_command(
                [is_yaesu](const rigsim::Received& command, const rigsim::SimRadio& state) {
                    std::printf("rx %s @%d | %s\n", hex(command.bytes, is_yaesu).c_str(),
                                command.baud, state.describe().c_str());
                    std::fflush(stdout);
                });
        }
        // The path is the first stdout line and is flushed at once, so a script waiting on that
        // line gets it without delay.
        std::printf("%s\n", sim.path().c_str());
        std::fflush(stdout);
        // The human-readable note goes to stderr, leaving stdout for the path and traces.
        std::fprintf(stderr, "rigsim: %s on %s (Ctrl-C to stop)\n", model.c_str(),
                     sim.path().c_str());
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd, POLLIN, 0}};
        std::string line;
        for (;;) {
            // A failed poll, such as one interrupted, is simply retried.
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) {
                signalfd_siginfo info{};
                (void)!::read(signal_fd, &info, sizeof(info));
                // SIGINT, SIGTERM and SIGHUP end the loop and so the simulator; SIGPIPE is
                // consumed and the loop goes on.
                if (info.ssi_signo != SIGPIPE) break;
            }
            if (fds[0].revents) {
                char input[256];
                const ssize_t got = ::read(STDIN_FILENO, input, sizeof(input));
                // A read of 0 means standard input has closed, which stops the simulator just like
                // a signal does.
                if (got <= 0) {
                    std::fprintf(stderr,
                                 "rigsim: the simulator stopped because its input "
                                 "closed\n");
                    break;
                }
                // "off" and "on" switch the radio off and on, line by line. No command is
                // longer than a few bytes: a longer line is dropped, not kept growing.
                line.append(input, static_cast<std::size_t>(got));
                // Dropped only while no newline is waiting: 300 bytes with no newline are cleared,
                // and whatever follows up to the next newline is then compared as a line of its
                // own.
                if (line.size() > MAX_INPUT_LINE && line.find('\n') == std::string::npos)
                    line.clear();
                // Each complete line is taken out of the buffer in turn; a tail without a newline
                // stays for the next read.
                for (auto nl = line.find('\n'); nl != std::string::npos; nl = line.find('\n')) {
                    const std::string command = line.substr(0, nl);
                    line.erase(0, nl + 1);
                    // Matched exactly, so "off\r" or " on" is ignored like any other line.
                    if (command != "off" && command != "on") continue;
                    const bool silent = command == "off";
                    // with_radio holds the simulator's lock, so the flag changes between two
                    // chunks of input, never during one; the cast that matches the radio's type
                    // sets it.
                    sim.with_radio([&](rigsim::SimRadio& r) {
                        if (auto* icom_radio = dynamic_cast<rigsim::IcomRadio*>(&r))
                            icom_radio->options.silent = silent;
                        if (auto* yaesu_radio = dynamic_cast<rigsim::YaesuRadio*>(&r))
                            yaesu_radio->options.silent = silent;
                    });
                    std::fprintf(stderr, "rigsim: radio %s\n", silent ? "off" : "on");
                }
            }
        }
    } catch (const std::exception& error) {
        // Only simulator errors reach here; bad options already exited with status 2.
        std::fprintf(stderr, "rigsim: %s\n", error.what());
        return 1;
    }
    // Leaving the try block destroys the simulator, which stops and joins its thread before main
    // returns.
    return 0;
}
