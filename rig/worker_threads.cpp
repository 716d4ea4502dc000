/*
 * Runs each worker on its own named thread beside a shared finished flag that the thread sets as
 * it ends, so the owning thread can join finished workers without blocking. start reaps before
 * adding. join_all_within calls reap every 10 ms until the list is empty or the limit passes, and
 * join_all blocks on each thread in turn. Only the calling thread touches the list; each worker
 * writes just its own flag.
 */
#include "rig/worker_threads.h"

#include <pthread.h>

#include <utility>

#include "rig/ptt_release.h"

namespace rig {

void WorkerThreads::start(const std::string& name, std::function<void()> work) {
    reap();
    // Shared so that the flag lives until both the list entry and the thread are done with it.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([name, work = std::move(work), finished] {
#ifdef __linux__
        // Linux allows 15 name bytes plus the terminator; a longer name makes the call fail, hence
        // the cut.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
        // The flag is set even when the work throws, so that the thread can be reaped; the
        // exception itself ends the program as it would on any thread.
        struct Finished {
            std::atomic<bool>& flag;
            ~Finished() { flag = true; }
        } mark{*finished};
        // Declared after mark, so it is destroyed before the flag is set and reap never joins a
        // thread still holding it.
        const rig::ThreadSignalStack signal_stack;
        work();
    });
    _threads.push_back(Worker{std::move(thread), std::move(finished), name});
}

void WorkerThreads::reap() {
    for (auto it = _threads.begin(); it != _threads.end();) {
        if (it->finished->load()) {
            // The flag is set by the thread's last destructor, so this join waits at most for the
            // thread's exit.
            it->thread.join();
            it = _threads.erase(it);
        } else {
            ++it;
        }
    }
}

bool WorkerThreads::join_all_within(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        reap();
        if (_threads.empty()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        // A thread that finishes is joined up to 10 ms later.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<std::string> WorkerThreads::running() const {
    std::vector<std::string> names;
    for (const Worker& worker : _threads)
        if (!worker.finished->load()) names.push_back(worker.name);
    return names;
}

void WorkerThreads::join_all() {
    // Blocks forever on a worker whose stop flag was not raised.
    for (Worker& worker : _threads) worker.thread.join();
    _threads.clear();
}

}  // namespace rig
