#pragma once

#include "core/base/progress.h"

#include <QElapsedTimer>
#include <QString>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

class QProgressDialog;
class QPushButton;
class QWidget;

// The progress of work that can take more than a moment, from the start of the work to the
// end of this object: a progress dialog over the whole program ("longWork", right to left,
// with its button «إلغاء», "longWorkCancel"), shown once the work looks like lasting more
// than show_after_ms. The work runs on the user-interface thread and is handed progress() to
// tell how far it has come: each call, at most every few hundredths of a second, moves the
// bar and lets the program handle its events, so that the windows repaint; until the dialog
// shows, user input waits. progress() answers false once the user cancelled (the button,
// Escape or closing the dialog), and the work then stops.
class LongWork
{
public:
    // How long work may look like lasting before its dialog shows; the same for all work.
    static inline int show_after_ms = 400;

    LongWork(QWidget *parent, const QString &label);
    ~LongWork();
    LongWork(const LongWork &) = delete;
    LongWork &operator=(const LongWork &) = delete;

    Progress progress();
    bool cancelled() const;

    // Runs `work` in a thread of its own while the dialog shows its bar moving to and fro,
    // and hands back its result here, on the user-interface thread. `work` must own all it
    // uses (take it by value). Its failure comes back as a VelmoraError with the failure's
    // description, thrown here; no exception leaves the thread. Cancelled is thrown as soon
    // as the user cancels; the work then runs to its end unseen and its result is dropped.
    template <typename Work> auto apart(Work work) -> decltype(work());

private:
    bool _step(qint64 done, qint64 total);

    QProgressDialog *m_dialog;
    QElapsedTimer m_since_events;
};

template <typename Work> auto LongWork::apart(Work work) -> decltype(work())
{
    using Result = decltype(work());
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::optional<Result> result;
        QString failure;
    };
    auto shared = std::make_shared<Shared>();
    QThreadPool::globalInstance()->start([shared, work = std::move(work)]() mutable {
        std::optional<Result> result;
        QString failure;
        try {
            result.emplace(work());
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("خطأ غير معروف.");
        }
        const std::lock_guard<std::mutex> lock(shared->mutex);
        shared->result = std::move(result);
        shared->failure = failure;
        shared->done = true;
        shared->finished.notify_all();
    });
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            if (shared->finished.wait_for(lock, std::chrono::milliseconds(10),
                                          [&] { return shared->done; })) {
                if (!shared->result)
                    throw VelmoraError(shared->failure);
                return std::move(*shared->result);
            }
        }
        report_progress(progress(), 0, 0);
    }
}
