#include "rig/ptt_release.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace rig {
namespace {

// One entry of the table. The owner writes it as a sequence lock: `seq` is odd while the fields
// change, so a reader that sees the same even `seq` before and after its copy has a whole entry.
// Every field is an atomic of its own, so even a torn read is no data race.
struct TableEntry {
    std::atomic<bool> owned{false};
    std::atomic<std::uint32_t> seq{0};
    std::atomic<std::intptr_t> handle{-1};
    std::atomic<std::uint8_t> length{0};
    std::atomic<std::uint8_t> lines{0};
    std::array<std::atomic<std::uint8_t>, KEY_OFF_MAX_BYTES> bytes{};
};

static_assert(std::atomic<std::intptr_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint8_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// Constant-initialised, so it exists before any constructor runs and after every destructor.
TableEntry g_table[KEY_OFF_SLOTS];

void write_entry(TableEntry& entry, const KeyOffAction& action) {
    const std::uint32_t start = entry.seq.load(std::memory_order_relaxed);
    entry.seq.store(start + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    entry.handle.store(action.handle, std::memory_order_relaxed);
    entry.length.store(static_cast<std::uint8_t>(action.length), std::memory_order_relaxed);
    entry.lines.store(action.lines, std::memory_order_relaxed);
    for (std::size_t i = 0; i < KEY_OFF_MAX_BYTES; ++i)
        entry.bytes[i].store(action.bytes[i], std::memory_order_relaxed);
    entry.seq.store(start + 2, std::memory_order_release);
}

// A consistent copy of an entry, or false when its owner is changing it right now. A handler
// that interrupted the owner's own thread in the middle of a change would wait forever, so the
// number of tries is bounded; the owner changes an entry only just before keying or just after
// unkeying, so a skipped entry is never one whose radio is still keyed by that change.
bool read_entry(const TableEntry& entry, KeyOffAction& out) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::uint32_t before = entry.seq.load(std::memory_order_acquire);
        if (before & 1u) continue;
        out.handle = entry.handle.load(std::memory_order_relaxed);
        out.length = entry.length.load(std::memory_order_relaxed);
        out.lines = entry.lines.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < KEY_OFF_MAX_BYTES; ++i)
            out.bytes[i] = entry.bytes[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (entry.seq.load(std::memory_order_relaxed) == before) return true;
    }
    return false;
}

bool is_armed(const KeyOffAction& action) {
    return action.handle >= 0 && (action.length > 0 || action.lines != 0) &&
           action.length <= KEY_OFF_MAX_BYTES;
}

// Only calls that are safe in a signal handler. The port is non-blocking; a write that cannot
// go out at once is retried a bounded number of times rather than waited for.
void carry_out(const KeyOffAction& action) noexcept {
#ifdef _WIN32
    const HANDLE handle = reinterpret_cast<HANDLE>(action.handle);
    if (action.length > 0) {
        DWORD put = 0;
        (void)::WriteFile(handle, action.bytes.data(), static_cast<DWORD>(action.length), &put,
                          nullptr);
    }
    if (action.lines & KEY_OFF_RTS) (void)::EscapeCommFunction(handle, CLRRTS);
    if (action.lines & KEY_OFF_DTR) (void)::EscapeCommFunction(handle, CLRDTR);
#else
    const int fd = static_cast<int>(action.handle);
    std::size_t done = 0;
    for (int attempt = 0; done < action.length && attempt < 10000; ++attempt) {
        const ssize_t put = ::write(fd, action.bytes.data() + done, action.length - done);
        if (put > 0)
            done += static_cast<std::size_t>(put);
        else if (put < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    int bits = 0;
    if (action.lines & KEY_OFF_RTS) bits |= TIOCM_RTS;
    if (action.lines & KEY_OFF_DTR) bits |= TIOCM_DTR;
    if (bits) (void)::ioctl(fd, TIOCMBIC, &bits);
#endif
}

}  // namespace

bool KeyOffSlot::set_bytes(std::intptr_t handle, std::span<const std::uint8_t> bytes) {
    if (handle < 0 || bytes.size() > KEY_OFF_MAX_BYTES) return false;
    if (_action.lines != 0 && _action.handle != handle) _action.lines = 0;
    _action.handle = handle;
    _action.bytes = {};
    std::copy(bytes.begin(), bytes.end(), _action.bytes.begin());
    _action.length = bytes.size();
    return _publish();
}

void KeyOffSlot::clear_bytes() {
    if (_action.length == 0) return;
    _action.bytes = {};
    _action.length = 0;
    (void)_publish();
}

bool KeyOffSlot::set_lines(std::intptr_t handle, std::uint8_t lines) {
    if (handle < 0) return false;
    if (_action.length > 0 && _action.handle != handle) {
        _action.bytes = {};
        _action.length = 0;
    }
    if (_action.handle != handle) _action.lines = 0;
    _action.handle = handle;
    _action.lines |= lines & (KEY_OFF_RTS | KEY_OFF_DTR);
    return _publish();
}

void KeyOffSlot::clear_lines(std::uint8_t lines) {
    if ((_action.lines & lines) == 0) return;
    _action.lines &= static_cast<std::uint8_t>(~lines);
    (void)_publish();
}

void KeyOffSlot::clear() {
    _action = KeyOffAction{};
    (void)_publish();
}

bool KeyOffSlot::release() const noexcept {
    if (!is_armed(_action)) return false;
    carry_out(_action);
    return true;
}

bool KeyOffSlot::_publish() {
    if (!armed()) {
        if (_index < 0) return true;
        write_entry(g_table[_index], KeyOffAction{});
        g_table[_index].owned.store(false, std::memory_order_release);
        _index = -1;
        return true;
    }
    if (_index < 0) {
        for (std::size_t i = 0; i < KEY_OFF_SLOTS; ++i) {
            bool expected = false;
            if (g_table[i].owned.compare_exchange_strong(expected, true,
                                                         std::memory_order_acquire)) {
                _index = static_cast<int>(i);
                break;
            }
        }
        if (_index < 0) return false;
    }
    write_entry(g_table[_index], _action);
    return true;
}

int release_keyed_transmitters() noexcept {
#ifndef _WIN32
    const int saved_errno = errno;  // the interrupted code may be about to read it
#endif
    int done = 0;
    for (const TableEntry& entry : g_table) {
        KeyOffAction action;
        if (!read_entry(entry, action) || !is_armed(action)) continue;
        carry_out(action);
        ++done;
    }
#ifndef _WIN32
    errno = saved_errno;
#endif
    return done;
}

std::vector<KeyOffAction> published_key_offs() {
    std::vector<KeyOffAction> actions;
    for (const TableEntry& entry : g_table) {
        KeyOffAction action;
        if (read_entry(entry, action) && is_armed(action)) actions.push_back(action);
    }
    return actions;
}

ThreadSignalStack::ThreadSignalStack() {
#ifndef _WIN32
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    // Room for the key-off handler and the kernel's signal frame, whatever registers it saves.
    _stack.resize(64 * 1024);
    stack_t stack{};
    stack.ss_sp = _stack.data();
    stack.ss_size = _stack.size();
    _installed = ::sigaltstack(&stack, nullptr) == 0;
#endif
}

ThreadSignalStack::~ThreadSignalStack() {
#ifndef _WIN32
    if (!_installed) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    (void)::sigaltstack(&off, nullptr);
#endif
}

}  // namespace rig
