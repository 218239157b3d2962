#pragma once

// A link between a counter and the throwaway server that fails once on request, for the
// tests of a change whose reply was lost.

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// A link between a counter and the server, over TCP, that fails once as a network may: the
// next message of the counter holding the marker is lost on its way, or it reaches the server
// and the server's whole reply is lost; then the link breaks. Later connections pass.
class FaultyLink
{
public:
    enum Fault { LoseRequest, LoseReply };

    explicit FaultyLink(int server_port)
        : m_server(server_port)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), size) != 0 ||
            ::listen(m_listen, 8) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &size) != 0)
            qFatal("the link cannot listen");
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { _run(); });
    }
    ~FaultyLink()
    {
        m_stop = true;
        m_thread.join();
        for (auto &[client, server] : m_pairs) {
            ::close(client);
            ::close(server);
        }
        ::close(m_listen);
    }
    int port() const { return m_port; }
    void arm(Fault fault, const QByteArray &marker)
    {
        std::lock_guard lock(m_mutex);
        m_fault = fault;
        m_marker = marker;
    }
    bool fired() const { return m_fired; }

private:
    void _run()
    {
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            for (auto &[client, server] : m_pairs) {
                fds.push_back({client, POLLIN, 0});
                fds.push_back({server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN)
                _accept();
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                    _pass(fds[i].fd);
            }
        }
    }
    void _accept()
    {
        const int client = ::accept(m_listen, nullptr, nullptr);
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(quint16(m_server));
        if (::connect(server, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        m_pairs.emplace_back(client, server);
    }
    void _pass(int from)
    {
        const auto pair = std::find_if(m_pairs.begin(), m_pairs.end(), [&](const auto &p) {
            return p.first == from || p.second == from;
        });
        if (pair == m_pairs.end())
            return; // broken already
        const bool from_client = pair->first == from;
        char buffer[65536];
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n <= 0) {
            _break(pair);
            return;
        }
        QByteArray bytes(buffer, int(n));
        if (from_client) {
            std::lock_guard lock(m_mutex);
            if (!m_marker.isEmpty() && bytes.contains(m_marker)) {
                m_marker.clear();
                m_fired = true;
                if (m_fault == LoseRequest) {
                    _break(pair);
                    return;
                }
                m_dropping = pair->second;
            }
        } else if (from == m_dropping) {
            // The reply is read to its end (ReadyForQuery), so that the server is done with
            // the statement, and lost.
            m_reply += bytes;
            if (m_reply.contains(QByteArray("Z\0\0\0\x05", 5))) {
                m_dropping = -1;
                _break(pair);
            }
            return;
        }
        ::write(from_client ? pair->second : pair->first, bytes.constData(), bytes.size());
    }
    void _break(std::vector<std::pair<int, int>>::iterator pair)
    {
        ::shutdown(pair->first, SHUT_RDWR);
        ::close(pair->first);
        ::close(pair->second);
        m_pairs.erase(pair);
    }

    int m_server;
    int m_listen = -1;
    int m_port = 0;
    std::vector<std::pair<int, int>> m_pairs; // client, server
    std::mutex m_mutex;
    Fault m_fault = LoseReply;
    QByteArray m_marker;
    std::atomic<bool> m_fired = false;
    std::atomic<bool> m_stop = false;
    int m_dropping = -1; // the server side whose reply is lost
    QByteArray m_reply;
    std::thread m_thread;
};

// The connection string of a database through a link on the given port.
inline QString through(const QString &database, int port)
{
    QString info = qEnvironmentVariable("VELMORA_TEST_PG_TCP");
    info.replace(QRegularExpression(QStringLiteral("port=\\d+")),
                 QStringLiteral("port=%1").arg(port));
    info.replace(QStringLiteral("dbname=postgres"), QStringLiteral("dbname=") + database);
    return info;
}

inline int server_port()
{
    return QRegularExpression(QStringLiteral("port=(\\d+)"))
        .match(qEnvironmentVariable("VELMORA_TEST_PG_TCP"))
        .captured(1)
        .toInt();
}
