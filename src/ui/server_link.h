#pragma once

#include <QObject>
#include <QString>

class MainWindow;
class PgStore;
class QLabel;

// The window's side of a shared store on a server: the server's name in the title and the
// sidebar, other counters' changes taken into the model as they come (not while a dialog is
// open, so that a row being edited keeps its place), the lasting banner and the read-only
// state while the server cannot be reached, and the choice the user makes when an edit met
// another counter's change.
class ServerLink : public QObject
{
    Q_OBJECT

public:
    ServerLink(PgStore *store, MainWindow *window);

    QLabel *banner() const { return m_banner; }

    // Takes what other counters changed into the model now (unless a dialog is open).
    void take_remote();

private:
    void _online(bool online, const QString &reason);
    void _conflicted();
    void _show_link();

    PgStore *m_store;
    MainWindow *m_window;
    QLabel *m_banner;
    QLabel *m_link = nullptr;
};
