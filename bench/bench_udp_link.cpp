// How many listener commands per second the link to the loggers and maps reads and hands on,
// through the event loop as the window runs it: batches of commands wait in its socket, and
// the clock runs from the first turn of the loop until the last of them was handled.
//   - unicast: the listener at 127.0.0.1, its address compared with the target's;
//   - multicast: the listener answering from an address of this computer that is not the
//     loopback, checked against the computer's own addresses (skipped when it has none).
// Nothing leaves the computer: the link sends nothing, and the commands go to 127.0.0.1.
//
//   build/bench/bench_udp_link
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QUdpSocket>
#include <optional>

#include "net/udp_link.h"

namespace {

constexpr int BATCH = 100;  // well within a socket's receive buffer

QByteArray clear_command() {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_4);
    out << quint32(0xadbccbda) << quint32(3) << quint32(3) << QByteArray("MORIVANE") << quint8(2);
    return bytes;
}

std::optional<QHostAddress> own_address() {
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address;
    return std::nullopt;
}

void bm_commands(benchmark::State& state, bool multicast) {
    const std::optional<QHostAddress> from =
        multicast ? own_address() : QHostAddress(QHostAddress::LocalHost);
    if (!from) {
        state.SkipWithError("no address but the loopback");
        return;
    }
    net::UdpLink link("MORIVANE");
    std::size_t handled = 0;
    link.on_command = [&](const net::Incoming&) { ++handled; };
    link.configure(multicast ? net::UdpSettings{true, "239.255.0.1:2237", true, true}
                             : net::UdpSettings{true, "127.0.0.1:9", false, true});
    QUdpSocket sender;
    if (!sender.bind(*from, 0)) {
        state.SkipWithError("the listener's socket did not bind");
        return;
    }
    const QByteArray command = clear_command();
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < BATCH; ++i)
            sender.writeDatagram(command, QHostAddress::LocalHost, link.local_port());
        const std::size_t goal = handled + BATCH;
        QElapsedTimer waited;
        waited.start();
        state.ResumeTiming();
        while (handled < goal && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (handled < goal) {
            state.SkipWithError("commands were lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * BATCH);  // commands per second
}
BENCHMARK_CAPTURE(bm_commands, unicast, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_commands, multicast_own_address, true)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
