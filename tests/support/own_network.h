// A network of the test's own, for what the loopback cannot show: datagrams from an address of
// this computer that is not the loopback, from another host, or a name that resolves only later.
//
// Such a test runs again in a child process with new user, mount and network namespaces
// (util-linux unshare), where it is root: it may bring interfaces up, add addresses and put a
// file of its own over /etc/hosts without touching the computer's. Inside, OtherHost is a
// second host on a virtual cable (a veth pair) whose end lives in a namespace of its own, and
// Flood sends datagrams from a thread of its own, from either host.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace testsupport {

inline bool in_own_namespaces() {
    return std::getenv("MORIVANE_TEST_OWN_NAMESPACES") != nullptr;
}

inline bool own_namespaces_possible() {
    return std::system("unshare -rmn true >/dev/null 2>&1") == 0;
}

// Runs the current test again in new namespaces, after `setup` (shell commands without single
// quotes, run as the namespaces' root); the child's exit status, 0 when it passed.
inline int rerun_in_own_namespaces(const std::string& setup) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "MORIVANE_TEST_OWN_NAMESPACES=1 unshare -rmn sh -c '" + setup +
                                " && exec \"$0\" --gtest_filter=\"$1\"' '" + self + "' '" + filter +
                                "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first statement of a test that needs its own network: outside, runs the test inside and
// ends; inside, goes on.
#define MORIVANE_IN_OWN_NAMESPACES(setup)                                                    \
    if (!testsupport::in_own_namespaces()) {                                                 \
        if (!testsupport::own_namespaces_possible())                                         \
            GTEST_SKIP() << "this system makes no user namespaces (unshare -rmn failed)";    \
        EXPECT_EQ(testsupport::rerun_in_own_namespaces(setup), 0) << "the test, run inside"; \
        return;                                                                              \
    }

inline bool run(const std::string& command) {
    const bool ok = std::system(command.c_str()) == 0;
    EXPECT_TRUE(ok) << command;
    return ok;
}

inline sockaddr_in ipv4(const char* address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// Another host, 198.51.100.2, on a cable to this one's 198.51.100.1. Its network namespace is
// held by a sleeping process, ended with the object.
class OtherHost {
public:
    static constexpr const char* HERE = "198.51.100.1";
    static constexpr const char* THERE = "198.51.100.2";

    OtherHost() {
        _holder = fork();
        if (_holder == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with the test, even one that crashed
            execlp("unshare", "unshare", "-n", "sleep", "600", static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string ns = "/proc/" + std::to_string(_holder) + "/ns/net";
        const auto own = std::filesystem::read_symlink("/proc/self/ns/net");
        for (int i = 0; i < 500; ++i) {  // until unshare has made the namespace
            std::error_code error;
            const auto its = std::filesystem::read_symlink(ns, error);
            if (!error && its != own) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string pid = std::to_string(_holder);
        ready = run("ip link add v0 type veth peer name v1 && ip link set v1 netns " + pid +
                    " && ip addr add " + HERE + "/24 dev v0 && ip link set v0 up") &&
                run("nsenter -t " + pid + " -n sh -c 'ip addr add " + THERE +
                    "/24 dev v1 && ip link set v1 up && ip link set lo up'");
        _ns = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
        ready = ready && _ns >= 0;
    }
    ~OtherHost() {
        if (_ns >= 0) close(_ns);
        kill(_holder, SIGKILL);
        waitpid(_holder, nullptr, 0);
    }
    OtherHost(const OtherHost&) = delete;
    OtherHost& operator=(const OtherHost&) = delete;
    int namespace_fd() const { return _ns; }  // for Flood
    bool ready = false;

private:
    pid_t _holder = -1;
    int _ns = -1;
};

// Sends one datagram again and again, as fast as the system takes it, from a thread of its own
// (in another host's namespace when given one), until stopped or for `limit` at most.
class Flood {
public:
    Flood(QByteArray datagram, sockaddr_in from, sockaddr_in to, int namespace_fd = -1,
          std::chrono::seconds limit = std::chrono::seconds(10)) {
        _thread = std::jthread([=, this](std::stop_token stop) {
            if (namespace_fd >= 0 && setns(namespace_fd, CLONE_NEWNET) != 0)
                return finish(std::string("setns: ") + std::strerror(errno));
            const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (s < 0) return finish(std::string("socket: ") + std::strerror(errno));
            if (bind(s, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
                close(s);
                return finish(std::string("bind: ") + std::strerror(errno));
            }
            _bound = true;
            const auto end = std::chrono::steady_clock::now() + limit;
            while (!stop.stop_requested() && std::chrono::steady_clock::now() < end) {
                if (sendto(s, datagram.constData(), static_cast<std::size_t>(datagram.size()), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0)
                    ++_sent;
                else
                    std::this_thread::yield();  // a full queue: the receiver is behind
            }
            close(s);
            finish({});
        });
    }
    ~Flood() { stop(); }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;
    void stop() {
        _thread.request_stop();
        if (_thread.joinable()) _thread.join();
    }
    bool running() const { return !_done; }
    bool bound() const { return _bound; }
    std::uint64_t sent() const { return _sent; }
    const std::string& error() const { return _error; }  // read once running() is false

private:
    void finish(std::string error) {
        _error = std::move(error);
        _done = true;
    }
    std::atomic<std::uint64_t> _sent{0};
    std::atomic<bool> _bound{false};
    std::atomic<bool> _done{false};
    std::string _error;
    std::jthread _thread;  // last: joined before the rest goes
};

}  // namespace testsupport
