#pragma once

#include "core/store/store_lock.h"

#include <QObject>
#include <QString>

class QLocalServer;
class QWidget;

// One window per store. The run that holds the store's lock listens on a local socket
// named after the store's real path; a later start on the same store asks it to bring its
// window to the front and ends, instead of opening a second window that would write over
// the first one's changes.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // The same name for every spelling of one store's path (links, "..", a relative path).
    static QString server_name(const QString &store_path);

    explicit SingleInstance(const QString &store_path, QObject *parent = nullptr);

    // Answers later starts from now on. The run that holds the store's lock removes a
    // socket left behind by a run that crashed first (remove_stale); a run without it
    // removes only a socket that nobody answers on. False when the socket cannot be made or
    // another run answers on it; the program then runs without answering.
    bool listen(bool remove_stale = true);
    bool listening() const;

    // For a later start: asks the run that listens to show its window. True when it
    // answered within timeout_ms; keeps trying to connect meanwhile (the first run may be
    // still starting). Runs a local event loop while it waits.
    static bool ask_to_show(const QString &store_path, int timeout_ms = 3000);

    // Restores a minimized window, raises and activates it; where the window manager does
    // not hand over the focus, the window is marked as wanting attention.
    static void bring_to_front(QWidget *window);

    // What a start tells the user when the store is taken and no window came forward.
    static QString already_open_text(const StoreLock::Holder &holder);

signals:
    void show_requested();

private:
    QString m_name;
    QLocalServer *m_server = nullptr;
};
