// A logger or map as the tests play it: a QUdpSocket on the loopback that collects the
// program's datagrams and reads them with QDataStream at stream version 5.4, as the listeners
// do, and that sends commands back to where the datagrams came from.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QHostAddress>
#include <QIODevice>
#include <QNetworkDatagram>
#include <QTime>
#include <QUdpSocket>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// One datagram heard: its header, and a stream positioned at its first field.
struct Heard {
    quint32 magic = 0;
    quint32 schema = 0;
    quint32 type = 0;
    QByteArray id;
    QByteArray data;
    QHostAddress from;
    quint16 from_port = 0;
    // Reads the fields after the header with `read`.
    void fields(const std::function<void(QDataStream&)>& read) const {
        QDataStream in(data);
        in.setVersion(QDataStream::Qt_5_4);
        quint32 skip = 0;
        QByteArray skip_id;
        in >> skip >> skip >> skip >> skip_id;
        read(in);
    }
};

inline std::string text(QDataStream& in) {
    QByteArray bytes;
    in >> bytes;
    return bytes.toStdString();
}

// The Status fields the tests look at.
struct StatusSeen {
    quint64 dial_hz = 0;
    std::string mode, dx_call, report;
    bool tx_enabled = false, transmitting = false, decoding = false;
    quint32 rx_af_hz = 0;
    std::string de_call, de_grid, tx_message;
};

inline StatusSeen read_status(const Heard& heard) {
    StatusSeen s;
    heard.fields([&](QDataStream& in) {
        in >> s.dial_hz;
        s.mode = text(in);
        s.dx_call = text(in);
        s.report = text(in);
        (void)text(in);  // TX mode
        in >> s.tx_enabled >> s.transmitting >> s.decoding;
        quint32 tx_af = 0;
        in >> s.rx_af_hz >> tx_af;
        s.de_call = text(in);
        s.de_grid = text(in);
        (void)text(in);  // DX grid
        bool watchdog = false, fast = false;
        quint8 special = 0;
        quint32 tolerance = 0, period = 0;
        in >> watchdog;
        (void)text(in);  // sub-mode
        in >> fast >> special >> tolerance >> period;
        (void)text(in);  // configuration name
        s.tx_message = text(in);
    });
    return s;
}

struct DecodeSeen {
    bool is_new = false;
    QTime time;
    qint32 snr = 0;
    double dt = 0;
    quint32 af_hz = 0;
    std::string mode, message;
    bool low_confidence = false, off_air = false;
};

inline DecodeSeen read_decode(const Heard& heard) {
    DecodeSeen d;
    heard.fields([&](QDataStream& in) {
        in >> d.is_new >> d.time >> d.snr >> d.dt >> d.af_hz;
        d.mode = text(in);
        d.message = text(in);
        in >> d.low_confidence >> d.off_air;
    });
    return d;
}

class UdpListener {
public:
    explicit UdpListener(const QHostAddress& at = QHostAddress::LocalHost) {
        bound = socket.bind(at, 0);
    }
    // "127.0.0.1:<port>", for the program's settings.
    std::string address() const {
        return socket.localAddress().toString().toStdString() + ":" +
               std::to_string(socket.localPort());
    }
    // Everything heard so far, in order.
    const std::vector<Heard>& heard() {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            Heard h;
            h.data = datagram.data();
            h.from = datagram.senderAddress();
            h.from_port = static_cast<quint16>(datagram.senderPort());
            QDataStream in(h.data);
            in.setVersion(QDataStream::Qt_5_4);
            in >> h.magic >> h.schema >> h.type >> h.id;
            _heard.push_back(h);
        }
        return _heard;
    }
    std::vector<Heard> of_type(quint32 type) {
        std::vector<Heard> found;
        for (const Heard& h : heard())
            if (h.type == type) found.push_back(h);
        return found;
    }
    // Sends a command to where the program's datagrams come from.
    void answer(const QByteArray& datagram) {
        const Heard& last = heard().back();
        socket.writeDatagram(datagram, last.from, last.from_port);
    }
    bool bound = false;
    QUdpSocket socket;

private:
    std::vector<Heard> _heard;
};

// A command as a listener writes it: header with the program's id, then the fields.
inline QByteArray listener_command(quint32 type, const std::function<void(QDataStream&)>& fields,
                                   const QByteArray& id = "MORIVANE") {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_4);
    out << quint32(0xadbccbda) << quint32(3) << type << id;
    fields(out);
    return bytes;
}

}  // namespace testsupport
