// Shared pieces of the radio-control tests: simulated radios on pseudo-terminals, byte
// helpers and a child process that can never outlive its test.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rig/civ.h"
#include "rig/port_list.h"
#include "rig/serial_port.h"
#include "tools/rigsim/icom_sim.h"
#include "tools/rigsim/pty_simulator.h"
#include "tools/rigsim/yaesu_sim.h"

namespace rigtest {

using rig::Bytes;
using Clock = std::chrono::steady_clock;

inline Bytes bytes_of(std::initializer_list<int> values) {
    Bytes out;
    for (const int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

inline Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits until `condition` holds: what a controller sends without waiting for a reply
// reaches the simulator a moment later.
template <class F>
bool eventually(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(1)) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// An Icom radio on its own pseudo-terminal.
struct IcomSim {
    explicit IcomSim(rigsim::IcomOptions options = {}, std::optional<int> answer_baud = {})
        : sim(std::make_unique<rigsim::IcomRadio>(std::move(options)), answer_baud) {}

    rigsim::IcomState state() {
        rigsim::IcomState copy;
        sim.with_radio(
            [&](rigsim::SimRadio& r) { copy = static_cast<rigsim::IcomRadio&>(r).state; });
        return copy;
    }
    template <class F>
    void change(F f) {
        sim.with_radio([&](rigsim::SimRadio& r) { f(static_cast<rigsim::IcomRadio&>(r)); });
    }
    // Every command received since the last clear, each as its exact bytes.
    std::vector<Bytes> commands() const {
        std::vector<Bytes> out;
        for (const auto& r : sim.received()) out.push_back(r.bytes);
        return out;
    }

    rigsim::PtySimulator sim;
};

struct YaesuSim {
    explicit YaesuSim(rigsim::YaesuOptions options = {}, std::optional<int> answer_baud = {})
        : sim(std::make_unique<rigsim::YaesuRadio>(std::move(options)), answer_baud) {}

    rigsim::YaesuState state() {
        rigsim::YaesuState copy;
        sim.with_radio(
            [&](rigsim::SimRadio& r) { copy = static_cast<rigsim::YaesuRadio&>(r).state; });
        return copy;
    }
    template <class F>
    void change(F f) {
        sim.with_radio([&](rigsim::SimRadio& r) { f(static_cast<rigsim::YaesuRadio&>(r)); });
    }
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& r : sim.received()) out.push_back(text_of(r.bytes));
        return out;
    }

    rigsim::PtySimulator sim;
};

// A pipe whose read end the test reads and whose write end stands in for a port.
struct Pipe {
    Pipe() { (void)::pipe2(fds, O_CLOEXEC | O_NONBLOCK); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    Bytes drain() const {
        Bytes out;
        std::uint8_t buffer[256];
        for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            out.insert(out.end(), buffer, buffer + got);
        return out;
    }
    int fds[2] = {-1, -1};
};

// The modem-control lines of a LinePort, as a radio keyed by one of them sees them.
struct Lines {
    std::atomic<bool> rts{false};
    std::atomic<bool> dtr{false};
    // Changes the port refuses, the line staying as it is.
    std::atomic<bool> refuse_raise{false};
    std::atomic<bool> refuse_drop{false};
};

// A serial port with modem-control lines, which a pseudo-terminal lacks: it answers a frequency
// read like an IC-7300 on 14.074 MHz and keeps its lines in `lines`. `handle` (the write end of
// a Pipe) stands in for its descriptor.
struct LinePort final : rig::SerialPort {
    LinePort(int handle, std::shared_ptr<Lines> lines) : handle(handle), lines(std::move(lines)) {}
    std::optional<std::uint8_t> read_byte(std::chrono::milliseconds) override {
        if (pending.empty()) return std::nullopt;
        const auto b = pending.front();
        pending.erase(pending.begin());
        return b;
    }
    void write(std::span<const std::uint8_t> bytes) override {
        if (bytes.size() > 4 && bytes[4] == 0x03)
            pending = bytes_of({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
    }
    void discard_input() override { pending.clear(); }
    bool set_rts(bool on) override { return change(lines->rts, on); }
    bool set_dtr(bool on) override { return change(lines->dtr, on); }
    std::intptr_t native_handle() const override { return handle; }

    bool change(std::atomic<bool>& line, bool on) {
        if (on ? lines->refuse_raise.load() : lines->refuse_drop.load()) return false;
        line = on;
        return true;
    }
    int handle;
    std::shared_ptr<Lines> lines;
    Bytes pending;
};

// Lists the given devices as the system's serial ports for as long as it lives.
class FakePortList {
public:
    explicit FakePortList(std::vector<rig::PortInfo> ports) {
        rig::set_port_enumerator([ports] { return ports; });
    }
    ~FakePortList() { rig::set_port_enumerator({}); }
};

// A child process with a pipe on its standard input and output. Closing its input is how
// rigsim is told to stop; the destructor kills it if it has not, so none is left behind.
// Optionally its standard input is a file instead (such as /dev/zero), and its standard error
// goes to the same pipe as its output.
class Child {
public:
    explicit Child(std::vector<std::string> argv, const char* input_file = nullptr,
                   bool with_stderr = false) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        const int file = input_file ? ::open(input_file, O_RDONLY | O_CLOEXEC) : -1;
        // Built before fork: the child may only make async-signal-safe calls.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        _pid = ::fork();
        if (_pid == 0) {
            ::dup2(file >= 0 ? file : in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            if (with_stderr) ::dup2(out[1], STDERR_FILENO);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        if (file >= 0) ::close(file);
        ::close(in[0]);
        ::close(out[1]);
        _stdin = in[1];
        _stdout = out[0];
    }
    ~Child() {
        close_stdin();
        if (_pid > 0 && !wait(std::chrono::seconds(2))) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
        if (_stdout >= 0) ::close(_stdout);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return _pid > 0; }

    // One line of output without its newline, or nothing at the time-out or end of output.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto nl = _pending.find('\n');
            if (nl != std::string::npos) {
                std::string line = _pending.substr(0, nl);
                _pending.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd pfd{_stdout, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[512];
            const ssize_t got = ::read(_stdout, buffer, sizeof(buffer));
            if (got <= 0) return std::nullopt;
            _pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Everything still to come on its output until it closes (the child has ended).
    std::string read_rest(std::chrono::milliseconds timeout) {
        std::string all = _pending;
        _pending.clear();
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return all;
            pollfd pfd{_stdout, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[512];
            const ssize_t got = ::read(_stdout, buffer, sizeof(buffer));
            if (got <= 0) return all;
            all.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Sends a line to its standard input.
    void send_line(const std::string& text) {
        const std::string line = text + "\n";
        if (_stdin >= 0) (void)!::write(_stdin, line.data(), line.size());
    }

    void interrupt() { send_signal(SIGINT); }
    void send_signal(int number) {
        if (_pid > 0) ::kill(_pid, number);
    }
    bool running() { return !wait(std::chrono::milliseconds(0)); }

    void close_stdin() {
        if (_stdin >= 0) ::close(_stdin);
        _stdin = -1;
    }

    // True once the child has exited (within `timeout`); its status is then in exit_status.
    bool wait(std::chrono::milliseconds timeout) {
        if (_pid <= 0) return true;
        const auto deadline = Clock::now() + timeout;
        do {
            int status = 0;
            if (::waitpid(_pid, &status, WNOHANG) == _pid) {
                exit_status = status;
                _pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (Clock::now() < deadline);
        return false;
    }

    pid_t pid() const { return _pid; }

    int exit_status = -1;

private:
    pid_t _pid = -1;
    int _stdin = -1;
    int _stdout = -1;
    std::string _pending;
};

// A local TCP port nobody listens on now.
inline int free_tcp_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Whether something accepts connections on the local port.
inline bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return up;
}

inline constexpr const char* RIGCTLD = "/usr/bin/rigctld";
inline constexpr const char* RIGCTL = "/usr/bin/rigctl";

// Hamlib's network daemon serving its dummy radio (model 1, keyed by its own command as a radio
// keyed by CAT is) on a free local port, for as long as it lives. kill() ends it the hard way, as a
// crash or a pulled network would.
class Rigctld {
public:
    // `keys`: false starts it for a radio it cannot key (every PTT command is refused).
    explicit Rigctld(bool keys = true) : port(free_tcp_port()), _keys(keys) { restart(); }
    // Serving a radio of its own: `radio` are rigctld's model and port options, e.g.
    // {"-m", "3073", "-r", "/dev/pts/3", "-s", "19200"}.
    explicit Rigctld(std::vector<std::string> radio)
        : port(free_tcp_port()), _keys(false), _radio(std::move(radio)) {
        restart();
    }
    ~Rigctld() {
        if (_child) _child->send_signal(SIGTERM);  // it does not stop when its input closes
    }
    Rigctld(const Rigctld&) = delete;
    Rigctld& operator=(const Rigctld&) = delete;
    bool running() const { return _child && accepts(port); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    void kill() {
        _child->send_signal(SIGKILL);
        _child->wait(std::chrono::seconds(5));
    }
    // Starts it (again, after kill()) on the same port, as an operator restarts the daemon.
    void restart() {
        std::vector<std::string> argv = {RIGCTLD};
        argv.insert(argv.end(), _radio.begin(), _radio.end());
        if (_keys) argv.insert(argv.end(), {"-P", "RIG"});
        argv.insert(argv.end(), {"-T", "127.0.0.1", "-t", std::to_string(port)});
        _child = std::make_unique<Child>(argv);
        // Listening comes before serving: ready once a client gets its frequency.
        eventually([&] { return accepts(port) && ask({"f"}).size() == 1; },
                   std::chrono::seconds(10));
    }
    // Connects a client controller (connect(address, "AUTO")). Right after it started with a
    // radio on a serial port the daemon now and then fails a client's opening exchange with an
    // I/O error while it still talks to the radio; a client that tries again a moment later is
    // served.
    template <class Controller>
    bool connect_client(Controller& controller) const {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (controller.connect(address(), "AUTO").connected) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    // One rigctl command through the daemon, as another program sharing the radio sends it;
    // the lines it printed.
    std::vector<std::string> ask(std::vector<std::string> command) const {
        std::vector<std::string> argv = {RIGCTL, "-m", "2", "-r", address()};
        argv.insert(argv.end(), command.begin(), command.end());
        Child client(argv);
        std::vector<std::string> lines;
        while (const auto line = client.read_line(std::chrono::seconds(10))) lines.push_back(*line);
        client.wait(std::chrono::seconds(5));
        return lines;
    }

    const int port;

private:
    bool _keys = true;
    std::vector<std::string> _radio{"-m", "1"};  // Hamlib's dummy radio
    std::unique_ptr<Child> _child;
};

}  // namespace rigtest
