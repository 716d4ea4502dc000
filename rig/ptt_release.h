// Keeps the key-off of every keyed transmitter ready for a process that is dying.
//
// A program that crashes or is killed while it transmits would leave the radio keyed until its
// own time-out timer (if set) ends the transmission. So while a controller has its transmitter
// keyed, it publishes how to release it here: the open port's handle, the bytes that unkey the
// radio (a CI-V PTT-off frame, "TX0;" for CAT) and the modem-control lines to drop (RTS, DTR).
// A signal handler then calls release_keyed_transmitters(), which needs no lock and no memory.
//
// Lifecycle of one KeyOffSlot (one per controller, used under the controller's own lock):
//   set_bytes/set_lines before keying -> keyed -> clear_bytes/clear_lines once unkeyed;
//   clear() before the port closes, so a handler never writes to a handle that was reused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rig {

// Modem-control lines a key-off drops.
inline constexpr std::uint8_t KEY_OFF_RTS = 1;
inline constexpr std::uint8_t KEY_OFF_DTR = 2;

inline constexpr std::size_t KEY_OFF_MAX_BYTES = 16;  // a CI-V PTT-off frame is 8 bytes
inline constexpr std::size_t KEY_OFF_SLOTS = 8;       // transmitters keyed at the same time

// One published key-off, as release_keyed_transmitters() will carry it out.
struct KeyOffAction {
    std::intptr_t handle = -1;  // the open port: a file descriptor, or a HANDLE on Windows
    std::array<std::uint8_t, KEY_OFF_MAX_BYTES> bytes{};
    std::size_t length = 0;  // bytes to write, 0 for none
    std::uint8_t lines = 0;  // KEY_OFF_RTS | KEY_OFF_DTR to drop
    bool operator==(const KeyOffAction&) const = default;
};

// A controller's entry in the process-wide table. Not thread-safe: its owner calls it under its
// own lock. A slot of the table is taken when something is first set and given back by clear().
class KeyOffSlot {
public:
    KeyOffSlot() = default;
    ~KeyOffSlot() { clear(); }
    KeyOffSlot(const KeyOffSlot&) = delete;
    KeyOffSlot& operator=(const KeyOffSlot&) = delete;

    // Bytes that unkey the radio through `handle`; replaces earlier bytes. At most
    // KEY_OFF_MAX_BYTES; a negative handle publishes nothing. False when the table is full.
    bool set_bytes(std::intptr_t handle, std::span<const std::uint8_t> bytes);
    void clear_bytes();
    // Adds lines (KEY_OFF_RTS, KEY_OFF_DTR) to drop through `handle`.
    bool set_lines(std::intptr_t handle, std::uint8_t lines);
    void clear_lines(std::uint8_t lines);
    void clear();  // nothing published any more; the table slot is free again
    // Carries out the published key-off now (bytes written, lines dropped), leaving it
    // published. Async-signal-safe, like release_keyed_transmitters(). False when none is.
    bool release() const noexcept;

    bool armed() const { return _action.length > 0 || _action.lines != 0; }
    const KeyOffAction& action() const { return _action; }

private:
    bool _publish();

    KeyOffAction _action;
    int _index = -1;  // the table slot held, or -1
};

// Writes every published key-off's bytes (after dropping output still queued on that port) and
// drops its lines. Async-signal-safe: it reads lock-free atomics and calls only write() and
// ioctl() (WriteFile, PurgeComm and EscapeCommFunction on Windows); it never blocks for long and
// never allocates. Gives the number of key-offs carried out. The table is left as it was.
int release_keyed_transmitters() noexcept;

// What the table holds now, for tests and diagnostics; not for signal handlers.
std::vector<KeyOffAction> published_key_offs();

// While it lives, signal handlers installed with SA_ONSTACK run on a stack of their own on the
// constructing thread, so that a thread that overflowed its stack still releases the radio.
// Every thread that can key a radio makes one first. Does nothing where the thread has one
// already, and on Windows.
class ThreadSignalStack {
public:
    ThreadSignalStack();
    ~ThreadSignalStack();
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;
    bool installed() const { return _installed; }  // this object put a stack in place

private:
    std::vector<char> _stack;
    bool _installed = false;
};

}  // namespace rig
