// The activation channel between a second start and the running instance: endpoint names, the
// requesting side against scripted listeners, and the listener against real sockets and a real
// (offscreen) main window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMainWindow>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "app/single_instance.h"
#include "tests/support/qt_app.h"
#include "tests/support/qt_printers.h"

namespace fs = std::filesystem;

namespace {

// The exact status-bar notice the listener must show after each accepted request; tests compare it
// whole, so any change to the wording has to be made here too.
const QString STATUS_TEXT =
    QStringLiteral("MORIVANEはすでに起動しています。起動済みの画面を表示しました。");

// Only checks that a Qt application object already exists, since sockets, event loops and windows
// below need one. It creates none itself.
void ensure_app() {
    ASSERT_NE(QCoreApplication::instance(), nullptr);
}

// Runs the event loop until the condition holds or the time is up.
template <class Condition>
bool wait_until(Condition condition, int timeout_ms = 3000) {
    // Each pass runs a nested event loop for about 10 ms, so queued socket and window events are
    // delivered between checks. The condition is tested before the clock, so a condition already
    // true returns true even with a zero timeout. With the default 3000 ms that is roughly 300
    // passes at most.
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout_ms) return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The condition never holds, so this simply pumps events for the given time and its false result
// is ignored.
void spin(int ms) {
    wait_until([] { return false; }, ms);
}

fs::path to_path(const QString& text) {
    // Going through UTF-16 keeps non-ASCII temporary folder names intact on every platform.
    return fs::path(text.toStdU16String());
}

// ---------------------------------------------------------------------------------------------
// Endpoint names

TEST(Endpoint, IsPrefixAndFirst32HexDigitsOfSha256OfTheUtf8Path) {
    // Digests computed outside the program; the second path has no folder and is kept as written.
    EXPECT_EQ(app::endpoint("/"), QStringLiteral("morivane-8a5edab282632443219e051e4ade2d1d"));
    // The u8 literal fixes the path's bytes as UTF-8, so the expected digest does not depend on
    // the narrow execution encoding.
    EXPECT_EQ(app::endpoint(fs::path(u8"/モリバネ")),
              QStringLiteral("morivane-3b6fc425f036904b4036280aa802f605"));
}

// The directory symlink must exist before the spellings loop, because one spelling resolves only
// through it.
TEST(Endpoint, OneNamePerFolderWhateverTheSpelling) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const fs::path root = to_path(temp.path());
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    fs::create_directory_symlink(root / "a", root / "link-to-a");

    const QString a = app::endpoint(root / "a");
    // 41 characters are the 9-character prefix "morivane-" plus 32 hex digits.
    EXPECT_EQ(a.size(), 41);
    EXPECT_TRUE(a.startsWith(QStringLiteral("morivane-")));
    // mid(9) skips the prefix; only lower-case hex digits are accepted.
    for (const QChar c : a.mid(9)) EXPECT_TRUE(c.isDigit() || (c >= 'a' && c <= 'f')) << a;

    EXPECT_NE(a, app::endpoint(root / "b"));
    EXPECT_EQ(a, app::endpoint(root / "a"));
    // A trailing separator, a ".." step, a "." step and a symlink must all give the same name, so
    // endpoint has to resolve the folder rather than hash the text as given.
    for (const fs::path& spelling :
         {root / "a" / "", root / "b" / ".." / "a", root / "a" / ".", root / "link-to-a"})
        EXPECT_EQ(a, app::endpoint(spelling)) << spelling;
}

// ---------------------------------------------------------------------------------------------
// Requesting side against a scripted listener in its own thread

struct Chunk {
    // Waited before this chunk is written, which lets a reply arrive split across separate reads.
    int delay_ms = 0;
    QByteArray bytes;
};

// One scripted conversation; expected is what request_activation must return against it.
struct ScriptCase {
    const char* name;
    std::vector<Chunk> reply;
    bool close_after_reply;  // otherwise the listener stays silent until the client goes
    bool expected;
};

// A listener in its own thread that reads the request and answers with the script. Blocking
// socket calls need a thread that Qt knows, hence QThread rather than std::thread.
class ScriptedListener {
public:
    ScriptedListener(const QString& name, const ScriptCase& script) {
        // The promise is fulfilled right after listen(), so the constructor returns only once the
        // name is taken (or listening failed) and the client cannot race ahead of the server.
        std::promise<void> listening;
        std::future<void> up = listening.get_future();
        _thread.reset(
            QThread::create([this, name, script, listening = std::move(listening)]() mutable {
                QLocalServer server;
                // Clears any stale name first, since each case listens on a fresh endpoint.
                QLocalServer::removeServer(name);
                const bool ok = server.listen(name);
                listening.set_value();
                QByteArray request;
                if (ok && server.waitForNewConnection(3000)) {
                    QLocalSocket* client = server.nextPendingConnection();
                    // Reads until a line feed arrives or two seconds pass with no data.
                    while (!request.contains('\n') && client->waitForReadyRead(2000))
                        request += client->readAll();
                    // For example, "ok in two pieces" writes "O", sleeps 150 ms, then writes
                    // "K\n".
                    for (const Chunk& chunk : script.reply) {
                        QThread::msleep(chunk.delay_ms);
                        client->write(chunk.bytes);
                        client->waitForBytesWritten(1000);
                    }
                    if (script.close_after_reply) {
                        client->disconnectFromServer();
                        if (client->state() != QLocalSocket::UnconnectedState)
                            client->waitForDisconnected(1000);
                    } else {
                        // With no close, the listener holds the line open until the client
                        // disconnects or three seconds pass.
                        client->waitForDisconnected(3000);
                    }
                }
                // Fulfilled on every path, with an empty request when no client came, so
                // received() never waits on a promise nobody will set.
                _received.set_value(request);
            }));
        _thread->start();
        up.wait();
    }
    // Joining here keeps the thread from outliving the promise it writes to.
    ~ScriptedListener() { _thread->wait(); }

    // What the listener received, once its conversation is over (bounded by its own waits).
    std::optional<QByteArray> received() {
        // A listener that never finishes yields nullopt after eight seconds instead of blocking,
        // and the comparison at the call site then fails.
        if (_result.wait_for(std::chrono::seconds(8)) != std::future_status::ready) return {};
        return _result.get();
    }

private:
    std::promise<QByteArray> _received;
    // _received is declared before _result, so it is already constructed when its future is taken
    // here.
    std::future<QByteArray> _result = _received.get_future();
    std::unique_ptr<QThread> _thread;
};

TEST(RequestActivation, TrueOnlyForExactlyOkLine) {
    ensure_app();
    // Only the exact bytes "OK\n" count, whether they come in one piece or several and whether or
    // not the listener then closes; case, CR, extra lines or a missing line feed all give false.
    const ScriptCase cases[] = {
        {"ok", {{0, "OK\n"}}, true, true},
        {"ok in two pieces", {{0, "O"}, {150, "K\n"}}, true, true},
        {"ok, listener keeps the line open", {{0, "OK\n"}}, false, true},
        {"other reply", {{0, "NO\n"}}, true, false},
        {"lower case", {{0, "ok\n"}}, true, false},
        {"more than the line", {{0, "OK\nOK\n"}}, true, false},
        {"crlf", {{0, "OK\r\n"}}, true, false},
        {"closed without a line", {{0, "OK"}}, true, false},
        {"closed at once", {}, true, false},
    };
    for (const auto& c : cases) {
        QTemporaryDir temp;
        const fs::path root = to_path(temp.path());
        ScriptedListener listener(app::endpoint(root), c);

        EXPECT_EQ(app::request_activation(root), c.expected) << c.name;
        // In every case, including failing ones, the client must have sent exactly one
        // "ACTIVATE\n".
        EXPECT_EQ(listener.received(), QByteArray("ACTIVATE\n")) << c.name;
    }
}

TEST(RequestActivation, SilentListenerGivesFalseAfterTheReplyDeadline) {
    ensure_app();
    QTemporaryDir temp;
    const fs::path root = to_path(temp.path());
    ScriptedListener listener(app::endpoint(root), {"silent", {}, false, false});

    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(app::request_activation(root));
    const qint64 waited_ms = clock.elapsed();
    // Together the bounds show the client waited close to a second and gave up well before the
    // listener's own three-second wait would have ended.
    EXPECT_GE(waited_ms, 950);   // waited for a reply rather than giving up at once
    EXPECT_LT(waited_ms, 5000);  // and then gave up
    // The client aborted on its way out, which is what ends the silent listener's wait.
    EXPECT_EQ(listener.received(), QByteArray("ACTIVATE\n"));
}

TEST(RequestActivation, NoListenerGivesFalse) {
    ensure_app();
    QTemporaryDir temp;
    // A fresh temporary folder has no listener, so the connection attempt itself fails.
    EXPECT_FALSE(app::request_activation(to_path(temp.path())));
}

// ---------------------------------------------------------------------------------------------
// Listening side with a real window and real client sockets

// A client socket that collects what it receives and notes the disconnection.
struct Client {
    explicit Client(const QString& name) {
        // Data may arrive in several readyRead signals, so it is appended rather than replaced.
        QObject::connect(&socket, &QLocalSocket::readyRead,
                         [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QLocalSocket::disconnected, [this] { disconnected = true; });
        // Connection is asynchronous; connected() pumps events until the state is reached or three
        // seconds pass.
        socket.connectToServer(name);
    }
    bool connected() {
        return wait_until([this] { return socket.state() == QLocalSocket::ConnectedState; });
    }
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        // flush() pushes the bytes out without returning to the event loop.
        socket.flush();
    }
    QLocalSocket socket;
    QByteArray received;
    bool disconnected = false;
};

class Listener : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_app();
        ASSERT_TRUE(temp.isValid());
        root = to_path(temp.path());
        window = new QMainWindow;
        window->resize(400, 300);
        window->move(area().topLeft() + QPoint(50, 60));
        // The server is parented to the window, so deleting the window in TearDown also destroys
        // the server and frees its name.
        server = new app::ActivationServer(root, window);
        ASSERT_TRUE(server->listening);
    }
    void TearDown() override { delete window; }

    QRect area() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // Sends the request and waits for the listener to close the connection.
    QByteArray activate() {
        Client client(app::endpoint(root));
        EXPECT_TRUE(client.connected());
        client.send("ACTIVATE\n");
        // Completion is judged by the listener closing the connection, not by the reply alone, so
        // everything it sent has been collected.
        EXPECT_TRUE(wait_until([&] { return client.disconnected; }));
        return client.received;
    }

    QTemporaryDir temp;
    fs::path root;
    QMainWindow* window = nullptr;
    app::ActivationServer* server = nullptr;
};

TEST_F(Listener, RequestRestoresMinimisedOrMaximisedWindowAndShowsTheNotice) {
    enum class Start { normal, minimised, maximised, hidden };
    const struct {
        const char* name;
        Start start;
    } cases[] = {{"normal", Start::normal},
                 {"minimised", Start::minimised},
                 {"maximised", Start::maximised},
                 {"hidden", Start::hidden}};
    for (const auto& c : cases) {
        window->statusBar()->clearMessage();
        // Every case starts from the same hidden, unstated window with an empty status bar; the
        // hidden case simply leaves it so.
        window->hide();
        window->setWindowState(Qt::WindowNoState);
        if (c.start == Start::normal) window->show();
        if (c.start == Start::minimised) window->showMinimized();
        if (c.start == Start::maximised) window->showMaximized();
        // Gives the platform time to apply the state before the request arrives.
        spin(50);

        EXPECT_EQ(activate(), QByteArray("OK\n")) << c.name;
        EXPECT_TRUE(window->isVisible()) << c.name;
        // Neither flag may remain, so a maximised window is restored to normal rather than left
        // maximised.
        EXPECT_FALSE(window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) << c.name;
        EXPECT_EQ(window->statusBar()->currentMessage(), STATUS_TEXT) << c.name;
        EXPECT_TRUE(area().contains(window->frameGeometry())) << c.name;
    }
}

TEST_F(Listener, RequestPlacesTheFrameWithinTheWorkArea) {
    window->show();
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    const QRect a = area();
    const QSize small(400, 300);
    const QSize huge(a.width() + 200, a.height() + 150);
    // Positions relative to the work area's top left corner; "right" and "bottom" mark where a
    // frame of the case's size just touches the area's right or bottom edge.
    const struct {
        const char* name;
        QSize size;
        QPoint from;
        QPoint expected;
        bool from_right = false;
        bool from_bottom = false;
    } cases[] = {
        {"inside stays", small, {50, 60}, {50, 60}},
        {"off the left", small, {-150, 60}, {0, 60}},
        {"off the top", small, {50, -120}, {50, 0}},
        {"off the right", small, {100, 60}, {0, 60}, true},
        {"off the bottom", small, {50, 90}, {50, 0}, false, true},
        {"off right and bottom", small, {30, 40}, {0, 0}, true, true},
        {"larger than the area, left of it", huge, {-30, -20}, {0, 0}},
        {"larger than the area, inside it", huge, {30, 20}, {0, 0}},
    };
    for (const auto& c : cases) {
        window->resize(c.size);
        spin(20);
        // The frame size, decorations included, is measured after the resize has been applied,
        // since that is what must fit the area.
        const QSize frame = window->frameGeometry().size();
        // The far edges are where a frame flush with the area's right or bottom edge begins.
        const QPoint flush(a.width() - frame.width(), a.height() - frame.height());
        // Worked example: area width 1920 and frame width 410 give flush.x 1510; "off the right"
        // starts at 1610, so the frame ends at 2020, and expects 1510, where its right edge
        // touches 1920.
        const QPoint from(c.from.x() + (c.from_right ? flush.x() : 0),
                          c.from.y() + (c.from_bottom ? flush.y() : 0));
        const QPoint expected(c.expected.x() + (c.from_right ? flush.x() : 0),
                              c.expected.y() + (c.from_bottom ? flush.y() : 0));
        window->move(a.topLeft() + from);
        spin(20);
        // The platform may nudge a position off the area, but the frame must start off the work
        // area exactly when the case expects a move.
        ASSERT_EQ(a.contains(window->frameGeometry()), from == expected) << c.name;

        EXPECT_EQ(activate(), QByteArray("OK\n")) << c.name;
        EXPECT_EQ(window->frameGeometry().topLeft(), a.topLeft() + expected) << c.name;
        // The listener moves the frame but never resizes it, even when it is larger than the area;
        // such a frame is pinned to the area's top left.
        EXPECT_EQ(window->frameGeometry().size(), frame) << c.name;
    }
}

TEST_F(Listener, IncompleteRequestWaitsForItsLineFeed) {
    window->showMinimized();
    Client client(app::endpoint(root));
    ASSERT_TRUE(client.connected());
    client.send("ACTIVATE");
    // Without its line feed the request has no effect yet: no reply, no disconnect, no restore and
    // no notice.
    spin(300);
    EXPECT_TRUE(client.received.isEmpty());
    EXPECT_FALSE(client.disconnected);
    EXPECT_TRUE(window->isMinimized());
    EXPECT_TRUE(window->statusBar()->currentMessage().isEmpty());

    client.send("\n");
    ASSERT_TRUE(wait_until([&] { return client.disconnected; }));
    EXPECT_EQ(client.received, QByteArray("OK\n"));
    EXPECT_FALSE(window->isMinimized());
    // A closed conversation must also be dropped from the server's client list.
    EXPECT_TRUE(wait_until([&] { return server->clients.isEmpty(); }));
}

TEST_F(Listener, AnyOtherLineIsDisconnectedWithoutReply) {
    window->showMinimized();
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"other word", "HELLO\n"},
        {"lower case", "activate\n"},
        {"crlf", "ACTIVATE\r\n"},
        {"trailing space", "ACTIVATE \n"},
        {"empty line", "\n"},
        {"overlong line", QByteArray(100, 'A') + "\n"},
        {"overlong without line feed", QByteArray(100, 'A')},
    };
    // Any line other than exactly "ACTIVATE\n" is cut off silently. The unterminated 100-byte case
    // shows the listener also stops buffering past some length without waiting for a line feed.
    for (const auto& c : cases) {
        Client client(app::endpoint(root));
        ASSERT_TRUE(client.connected()) << c.name;
        client.send(c.bytes);
        EXPECT_TRUE(wait_until([&] { return client.disconnected; })) << c.name;
        EXPECT_TRUE(client.received.isEmpty()) << c.name;
        EXPECT_TRUE(window->isMinimized()) << c.name;
        EXPECT_TRUE(window->statusBar()->currentMessage().isEmpty()) << c.name;
    }
    EXPECT_TRUE(wait_until([&] { return server->clients.isEmpty(); }));
}

TEST_F(Listener, StalledClientDoesNotBlockAnother) {
    window->show();
    Client stalled(app::endpoint(root));
    ASSERT_TRUE(stalled.connected());
    // A partial request leaves this client waiting for its line feed while the second one is
    // served.
    stalled.send("ACTI");
    spin(50);

    EXPECT_EQ(activate(), QByteArray("OK\n"));
    EXPECT_FALSE(stalled.disconnected);
    // The one client left is the stalled one; the served client has gone.
    ASSERT_TRUE(wait_until([&] { return server->clients.size() == 1; }));

    stalled.socket.abort();
    EXPECT_TRUE(wait_until([&] { return server->clients.isEmpty(); }));
}

TEST(ListenerStart, TakesOverANameLeftByACrashedInstance) {
    ensure_app();
    QTemporaryDir temp;
    const fs::path root = to_path(temp.path());
    // A crashed instance leaves its socket file behind, which would make listening fail.
    const QString leftover = QDir::tempPath() + QLatin1Char('/') + app::endpoint(root);
    {
        QFile file(leftover);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QMainWindow window;
    auto* server = new app::ActivationServer(root, &window);
    EXPECT_TRUE(server->listening);
    // Ownership runs window, then server, then inner socket server, so the stack window's
    // destruction frees both.
    EXPECT_EQ(server->parent(), &window);
    EXPECT_EQ(server->server->parent(), server);

    Client client(app::endpoint(root));
    ASSERT_TRUE(client.connected());
    client.send("ACTIVATE\n");
    ASSERT_TRUE(wait_until([&] { return client.disconnected; }));
    EXPECT_EQ(client.received, QByteArray("OK\n"));
    // Closing releases the name before the leftover file is removed, so nothing is left in the
    // shared temporary folder.
    server->server->close();
    QFile::remove(leftover);
}

}  // namespace
