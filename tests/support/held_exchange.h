// A radio session held busy, as a slow exchange with the radio holds it, until released.
#pragma once

#include <future>

#include "tests/support/event_loop.h"
#include "ui/radio_session.h"

namespace testsupport {

// Starts an exchange on the session's own worker that waits for `release` (or the end of
// scope); the session is busy meanwhile and idle again once the report has come back.
class HeldExchange {
public:
    explicit HeldExchange(ui::RadioSession& session) : _session(session) {
        _session._radio_work(QStringLiteral("hold"),
                             [gate = _gate.get_future().share()]() -> ui::RadioResult {
                                 gate.wait();
                                 return ui::radio_result::RigTested{};
                             });
    }
    HeldExchange(const HeldExchange&) = delete;
    HeldExchange& operator=(const HeldExchange&) = delete;
    ~HeldExchange() { release(); }

    void release() {
        if (_released) return;
        _released = true;
        _gate.set_value();
        wait_until([this] { return !_session.busy(); }, 5000);
    }

private:
    ui::RadioSession& _session;
    std::promise<void> _gate;
    bool _released = false;
};

}  // namespace testsupport
