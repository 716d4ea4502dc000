#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMainWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QStatusBar>
#include <algorithm>
#include <chrono>
#include <system_error>

namespace app {
namespace {

const QByteArray REQUEST = QByteArrayLiteral("ACTIVATE\n");
const QByteArray REPLY = QByteArrayLiteral("OK\n");
constexpr int CONNECT_WAIT_MS = 700;
constexpr std::chrono::milliseconds REPLY_WAIT{1000};
// A request line is 9 bytes; anything read beyond this cannot be one.
constexpr qint64 LINE_LIMIT = 64;
constexpr int STATUS_SHOW_MS = 6000;

}  // namespace

QString endpoint(const std::filesystem::path& root) {
    // Resolving links here too means two spellings of one folder meet at one name, even when a
    // caller passes a path that the start-up has not canonicalised.
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(root, error);
    if (error) resolved = std::filesystem::absolute(root, error);
    if (error) resolved = root;
    // weakly_canonical keeps a trailing separator; the folder's name must not depend on it.
    if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
    QString text = QString::fromStdU16String(resolved.u16string());
#ifdef Q_OS_WIN
    // Windows paths are case-insensitive and accept either slash: use one form for all spellings.
    text = QDir::toNativeSeparators(text).toLower();
#endif
    const QByteArray digest =
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("morivane-") + QString::fromLatin1(digest.left(32));
}

bool request_activation(const std::filesystem::path& root) {
    QLocalSocket socket;
    // Whatever the outcome, nothing of this exchange may linger once the start-up moves on.
    const auto drop = qScopeGuard([&socket] { socket.abort(); });

    socket.connectToServer(endpoint(root));
    if (!socket.waitForConnected(CONNECT_WAIT_MS)) return false;
    socket.write(REQUEST);
    socket.flush();

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + REPLY_WAIT;
    QByteArray reply;
    for (;;) {
        reply += socket.readAll();
        if (reply.contains('\n')) return reply == REPLY;
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0 || socket.state() != QLocalSocket::ConnectedState) break;
        socket.waitForReadyRead(static_cast<int>(remaining.count()));
    }
    return false;
}

ActivationServer::ActivationServer(const std::filesystem::path& root, QMainWindow* main_window)
    : QObject(main_window), window(main_window), server(new QLocalServer(this)) {
    const QString name = endpoint(root);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A name left over from an instance that crashed would block listening; the lock file
    // guarantees that no live instance of this folder owns it.
    QLocalServer::removeServer(name);
    listening = server->listen(name);
    connect(server, &QLocalServer::newConnection, this, &ActivationServer::accept_clients);
}

void ActivationServer::accept_clients() {
    while (server->hasPendingConnections()) {
        QLocalSocket* client = server->nextPendingConnection();
        if (!client) break;
        clients.insert(client);
        connect(client, &QLocalSocket::readyRead, this, [this, client] { receive(client); });
        connect(client, &QLocalSocket::disconnected, this, [this, client] { release(client); });
        if (client->bytesAvailable() > 0) receive(client);
    }
}

void ActivationServer::receive(QLocalSocket* client) {
    if (!clients.contains(client)) return;
    if (!client->canReadLine()) {
        // Keep waiting for the line, but do not buffer without bound for a client that will
        // never send a request: this many bytes without a line feed cannot become one.
        if (client->bytesAvailable() >= LINE_LIMIT) client->disconnectFromServer();
        return;
    }
    const QByteArray line = client->readLine(LINE_LIMIT);
    if (line == REQUEST) {
        _bring_to_front();
        client->write(REPLY);
        client->flush();
    }
    // Unsent data still goes out before the connection closes.
    client->disconnectFromServer();
}

void ActivationServer::release(QLocalSocket* client) {
    if (!clients.remove(client)) return;
    client->deleteLater();
}

void ActivationServer::_bring_to_front() {
    window->showNormal();

    // Keep the whole frame on the work area of the window's screen; a frame larger than the
    // area is aligned to its left or top edge. QRect's right and bottom are inclusive.
    const QScreen* screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        const QRect frame = window->frameGeometry();
        const int left =
            std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1));
        const int top =
            std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1));
        window->move(left, top);
    }

    window->raise();
    window->activateWindow();
    window->statusBar()->showMessage(status_text ? status_text() : ALREADY_RUNNING_STATUS,
                                     STATUS_SHOW_MS);
}

}  // namespace app
