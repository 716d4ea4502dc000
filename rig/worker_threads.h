// The main window's worker threads: started by name, reaped once they have finished, and all
// joined before the window's state goes. Nothing here ever detaches a thread. Every worker runs
// on an alternate signal stack of its own, since any of them may key a radio.
//
// GUI thread only. A worker stops when its own stop flag is raised; this class does not stop
// anything, it only waits.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rig {

class WorkerThreads {
public:
    WorkerThreads() = default;
    ~WorkerThreads() { join_all(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs work on a new thread named name (cut to 15 bytes, the system's limit). Threads that
    // have finished meanwhile are joined first, so the list stays short.
    void start(const std::string& name, std::function<void()> work);
    // Joins the threads that have finished; never waits for a running one.
    void reap();
    // Waits for every thread. Their stop flags must have been raised first.
    void join_all();
    // Waits for every thread, at most `limit`; joins those that ended. True when none is left.
    // Threads still running stay listed (and joinable): a caller that cannot wait longer ends
    // the process without destroying this object.
    bool join_all_within(std::chrono::milliseconds limit);
    // Names of the threads that have not finished.
    std::vector<std::string> running() const;
    // Threads started and not yet joined, finished or not.
    std::size_t size() const { return _threads.size(); }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
        std::string name;
    };
    std::list<Worker> _threads;
};

}  // namespace rig
