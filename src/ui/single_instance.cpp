#include "ui/single_instance.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

constexpr QByteArrayView SHOW = "show\n";
constexpr QByteArrayView SHOWN = "shown\n";
constexpr int RETRY_MS = 100;

// The store's path with every link and ".." resolved, also before the file exists.
QString real_store_path(const QString &store_path)
{
    const QFileInfo info(store_path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        return info.absoluteFilePath();
    const QString file = QDir(folder).filePath(info.fileName());
    const QString real = QFileInfo(file).canonicalFilePath();
    return real.isEmpty() ? file : real;
}

// Whether a run listens on the socket of that name. A socket file nobody listens on refuses
// the connection at once.
bool _answered(const QString &name)
{
    QLocalSocket probe;
    probe.connectToServer(name);
    const bool connected = probe.waitForConnected(500);
    const bool busy = !connected && probe.error() == QLocalSocket::SocketTimeoutError;
    probe.abort();
    return connected || busy;
}

} // namespace

QString SingleInstance::server_name(const QString &store_path)
{
    // Socket paths are short (108 bytes on Linux): a digest stands for the path.
    const QByteArray digest =
        QCryptographicHash::hash(real_store_path(store_path).toUtf8(), QCryptographicHash::Sha256);
    return u"velmora-"_s + QString::fromLatin1(digest.toHex().left(32));
}

SingleInstance::SingleInstance(const QString &store_path, QObject *parent)
    : QObject(parent)
    , m_name(server_name(store_path))
{
}

bool SingleInstance::listen(bool remove_stale)
{
    if (m_server)
        return m_server->isListening();
    // Without the store's lock, a socket that another run answers on is that run's: listening
    // would put a new socket in its place (Qt replaces the file when it sets the socket's
    // permissions). A socket nobody answers on is one a run left behind.
    if (!remove_stale && _answered(m_name))
        return false;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        // The holder of the store's lock is the only run that may answer, so a socket of
        // this name is left over from a run that ended without removing it.
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name))
            return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine(64) == SHOW) {
                    emit show_requested();
                    socket->write(SHOWN.data(), SHOWN.size());
                    socket->flush();
                }
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

bool SingleInstance::listening() const
{
    return m_server && m_server->isListening();
}

bool SingleInstance::ask_to_show(const QString &store_path, int timeout_ms)
{
    const QString name = server_name(store_path);
    QLocalSocket socket;
    QEventLoop loop;
    bool answered = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer retry;
    retry.setSingleShot(true);
    QObject::connect(&retry, &QTimer::timeout, &socket, [&] { socket.connectToServer(name); });
    QObject::connect(&socket, &QLocalSocket::connected, &socket,
                     [&] { socket.write(SHOW.data(), SHOW.size()); });
    QObject::connect(&socket, &QLocalSocket::readyRead, &socket, [&] {
        if (!socket.canReadLine())
            return;
        answered = socket.readLine(64) == SHOWN;
        loop.quit();
    });
    QObject::connect(&socket, &QLocalSocket::errorOccurred, &socket,
                     [&](QLocalSocket::LocalSocketError error) {
                         // Not listening yet, or gone: try again until the deadline.
                         if (error == QLocalSocket::ServerNotFoundError ||
                             error == QLocalSocket::ConnectionRefusedError ||
                             error == QLocalSocket::PeerClosedError) {
                             socket.abort();
                             retry.start(RETRY_MS);
                         } else {
                             loop.quit();
                         }
                     });
    deadline.start(timeout_ms);
    socket.connectToServer(name);
    if (!answered)
        loop.exec();
    return answered;
}

void SingleInstance::bring_to_front(QWidget *window)
{
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
    // Most window managers refuse focus to a window that asks for it itself; the task bar
    // then shows it as wanting attention (the urgency hint on X11). Qt ignores this for a
    // window that did become active.
    QApplication::alert(window);
}

QString SingleInstance::already_open_text(const StoreLock::Holder &holder)
{
    if (holder.program == StoreLock::COMPANION)
        return StoreLock::held_message(holder);
    return u"البرنامج مفتوح بالفعل على ملف البيانات هذا، ولم تظهر نافذته. انتقل إلى النافذة "
           "المفتوحة، أو أغلقها ثم افتح البرنامج من جديد."_s;
}
