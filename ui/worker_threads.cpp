#include "ui/worker_threads.h"

#include <pthread.h>

#include <utility>

namespace ui {

void WorkerThreads::start(const std::string& name, std::function<void()> work) {
    reap();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([name, work = std::move(work), finished] {
#ifdef __linux__
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
        // The flag is set even when the work throws, so that the thread can be reaped; the
        // exception itself ends the program as it would on any thread.
        struct Finished {
            std::atomic<bool>& flag;
            ~Finished() { flag = true; }
        } mark{*finished};
        work();
    });
    _threads.push_back(Worker{std::move(thread), std::move(finished)});
}

void WorkerThreads::reap() {
    for (auto it = _threads.begin(); it != _threads.end();) {
        if (it->finished->load()) {
            it->thread.join();
            it = _threads.erase(it);
        } else {
            ++it;
        }
    }
}

void WorkerThreads::join_all() {
    for (Worker& worker : _threads) worker.thread.join();
    _threads.clear();
}

}  // namespace ui
