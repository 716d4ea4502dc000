// A PSK Reporter collector of a test: a UDP socket on the loopback interface, as the service's
// would be, and what reached it.
#pragma once

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <string>
#include <vector>

#include "tests/support/event_loop.h"

namespace testsupport {

// A collector on the loopback interface, as the service's would be.
struct LocalCollector {
    LocalCollector() { EXPECT_TRUE(socket.bind(QHostAddress::LocalHost, 0)); }
    std::string address() const { return "127.0.0.1:" + std::to_string(socket.localPort()); }
    // Datagrams that arrived while the event loop ran for ms.
    std::vector<QNetworkDatagram> receive(int ms) {
        std::vector<QNetworkDatagram> got;
        pump(ms);
        while (socket.hasPendingDatagrams()) got.push_back(socket.receiveDatagram());
        return got;
    }
    QUdpSocket socket;
};

}  // namespace testsupport
