// The main window's worker threads: started by name, reaped once they have finished, and all
// joined before the window's state goes. Nothing here ever detaches a thread.
//
// GUI thread only. A worker stops when its own stop flag is raised; this class does not stop
// anything, it only waits.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

namespace ui {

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
    // Threads started and not yet joined, finished or not.
    std::size_t size() const { return _threads.size(); }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::list<Worker> _threads;
};

}  // namespace ui
