#pragma once

// Answering the modal dialogs and message boxes that the code under test opens.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

// Runs `act` on the next modal widget once it is up; whatever `act` does, the modal is
// closed afterwards, so a failing test never hangs. Polling ends with the object.
class Answer
{
public:
    explicit Answer(std::function<void(QWidget *)> act)
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this, act] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            m_timer.stop();
            m_seen = true;
            act(modal);
            if (QApplication::activeModalWidget() == modal)
                modal->close();
        });
        m_timer.start();
    }
    bool seen() const { return m_seen; }

private:
    QTimer m_timer;
    bool m_seen = false;
};
