// One running instance per installation folder: a second start asks the running one, over a
// local socket named after the folder, to bring its main window to the front.
//
// The lock file decides which instance runs; this channel is only a courtesy on top of it.
// Installations in different folders use different names and never talk to each other.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <filesystem>
#include <functional>

class QLocalServer;
class QLocalSocket;
class QMainWindow;

namespace app {

// "morivane-" and the first 32 lower-case hex digits of the SHA-256 of the folder's absolute,
// link-resolved path in UTF-8 (on Windows lower-cased, with backslashes). 41 characters.
QString endpoint(const std::filesystem::path& root);

// Asks the instance running from root to come to the front. True only when it answered exactly
// "OK\n". Blocks for at most 0.7 s (connect) plus 1.0 s (reply); needs no event loop.
bool request_activation(const std::filesystem::path& root);

// The running instance's listener. Lives as a child of the main window; its handlers run on the
// GUI thread from the event loop. A failed listen is not an error: later starts in this folder
// then fall back to their message.
class ActivationServer : public QObject {
    Q_OBJECT
public:
    ActivationServer(const std::filesystem::path& root, QMainWindow* window);  // starts listening

    void accept_clients();               // takes every pending connection
    void receive(QLocalSocket* client);  // handles one complete request line, if there is one
    void release(QLocalSocket* client);  // forgets a disconnected client

    QMainWindow* window;          // the main window to bring to the front; also the parent
    QSet<QLocalSocket*> clients;  // connected clients, each until it disconnects
    // The status text in the window's language; unset: ALREADY_RUNNING_STATUS.
    std::function<QString()> status_text;
    QLocalServer* server;    // child of this object; closed by the start-up after exec
    bool listening = false;  // whether listening on the endpoint succeeded

private:
    void _bring_to_front();
};

// The status text shown by the running instance when a second start hands over to it.
inline const QString ALREADY_RUNNING_STATUS =
    QStringLiteral("MORIVANEはすでに起動しています。起動済みの画面を表示しました。");

}  // namespace app
