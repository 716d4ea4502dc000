// Runs a simulated radio on a pseudo-terminal, on a thread of its own.
//
// Clients open path() like a serial port. The simulator keeps a handle on the terminal
// side itself, so a client may close and reopen the port as often as it likes. As on a real
// port, what the radio sends while no client has the port open is lost, and answers the last
// client did not read are dropped when it closes; what it sent before closing is still carried
// out. The client's speed is read from the terminal settings it made; with `answer_baud`,
// bytes sent at any other speed are recorded but not heard, as a radio set to one speed would
// not. Memory stays bounded whatever a client sends: only the newest input is kept.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/rigsim/sim_radio.h"

namespace rigsim {

// One command as it arrived: its exact bytes and the speed the client had set.
struct Received {
    Bytes bytes;
    int baud = 0;
    bool operator==(const Received&) const = default;
};

// What the simulator keeps of a client's input: the newest bytes and commands, and at most this
// much of a command that has not ended yet.
inline constexpr std::size_t KEPT_BYTES = 65536;
inline constexpr std::size_t KEPT_COMMANDS = 4096;
inline constexpr std::size_t LONGEST_COMMAND = 4096;

class PtySimulator {
public:
    // Throws std::system_error when no pseudo-terminal can be made.
    explicit PtySimulator(std::unique_ptr<SimRadio> radio,
                          std::optional<int> answer_baud = std::nullopt);
    ~PtySimulator();  // stops and joins the thread, closes the terminal
    PtySimulator(const PtySimulator&) = delete;
    PtySimulator& operator=(const PtySimulator&) = delete;

    const std::string& path() const { return _path; }

    Bytes received_bytes() const;            // the newest KEPT_BYTES received, in order
    std::vector<Received> received() const;  // the newest KEPT_COMMANDS, split at the terminator
    void clear_received();

    // Runs `f` on the radio with the simulator paused between two chunks of input.
    void with_radio(const std::function<void(SimRadio&)>& f);
    bool transmitting() const;
    // The speed the client set last (0 before any).
    int client_baud() const;
    int client_stop_bits() const;  // 1 or 2, as the client set them
    // RTS and DTR as the terminal shows them; absent where it cannot (a pseudo-terminal).
    std::optional<std::pair<bool, bool>> modem_lines() const;

    // `hook` is called on the simulator's thread with every complete command and the radio
    // after it (for traces).
    using CommandHook = std::function<void(const Received&, const SimRadio&)>;
    void set_on_command(CommandHook hook);

private:
    void _run(std::stop_token stop);
    // Reads what the client sent, if anything, and adds the radio's answer to `out`; false
    // when there was nothing to read.
    bool _serve_input(Bytes& out);
    // Follows clients opening and closing the terminal; true when the last one closed.
    bool _track_clients();
    void _send(const Bytes& bytes);

    std::unique_ptr<SimRadio> _radio;
    std::optional<int> _answer_baud;
    int _master = -1;
    int _slave = -1;   // held open so the terminal survives clients closing it
    int _watch = -1;   // inotify on the terminal: clients opening and closing it; -1 if none
    int _clients = 0;  // clients that have it open now (simulator thread only)
    std::string _path;
    mutable std::mutex _mutex;
    Bytes _all;
    std::deque<Received> _commands;
    Bytes _partial;
    CommandHook _on_command;
    std::jthread _thread;  // last: stopped and joined before the rest goes
};

}  // namespace rigsim
