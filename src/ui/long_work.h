#pragma once

#include "core/base/progress.h"

#include <QElapsedTimer>
#include <QString>

class QProgressDialog;
class QPushButton;
class QWidget;

// The progress of work that can take more than a moment, from the start of the work to the
// end of this object: a progress dialog over the whole program ("longWork", right to left,
// with its button «إلغاء», "longWorkCancel"), shown once the work looks like lasting more
// than MIN_SHOW_MS. The work runs on the user-interface thread and is handed progress() to
// tell how far it has come: each call, at most every few hundredths of a second, moves the
// bar and lets the program handle its events, so that the windows repaint; until the dialog
// shows, user input waits. progress() answers false once the user cancelled (the button,
// Escape or closing the dialog), and the work then stops.
class LongWork
{
public:
    static constexpr int MIN_SHOW_MS = 400;

    LongWork(QWidget *parent, const QString &label);
    ~LongWork();
    LongWork(const LongWork &) = delete;
    LongWork &operator=(const LongWork &) = delete;

    Progress progress();
    bool cancelled() const;

private:
    bool _step(qint64 done, qint64 total);

    QProgressDialog *m_dialog;
    QElapsedTimer m_since_events;
};
