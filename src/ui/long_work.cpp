#include "ui/long_work.h"

#include <QCoreApplication>
#include <QProgressDialog>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

// The bar's steps, whatever the work counts.
constexpr int BAR_STEPS = 1000;
// The longest the program goes without handling its events while work runs.
constexpr int EVENTS_EVERY_MS = 40;

} // namespace

LongWork::LongWork(QWidget *parent, const QString &label)
    : m_dialog(new QProgressDialog(parent))
{
    m_dialog->setObjectName(u"longWork"_s);
    m_dialog->setLayoutDirection(Qt::RightToLeft);
    m_dialog->setWindowTitle(u"Velmora"_s);
    m_dialog->setLabelText(label);
    auto *cancel = new QPushButton(u"إلغاء"_s);
    cancel->setObjectName(u"longWorkCancel"_s);
    m_dialog->setCancelButton(cancel);
    // Nothing else may be used while the work runs on what it was handed.
    m_dialog->setWindowModality(Qt::ApplicationModal);
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    m_dialog->setRange(0, BAR_STEPS);
    m_dialog->setMinimumDuration(show_after_ms);
    m_dialog->setMinimumWidth(360);
    m_dialog->setValue(0);
    m_since_events.start();
}

LongWork::~LongWork()
{
    delete m_dialog;
}

Progress LongWork::progress()
{
    return [this](qint64 done, qint64 total) { return _step(done, total); };
}

bool LongWork::cancelled() const
{
    return m_dialog->wasCanceled();
}

bool LongWork::_step(qint64 done, qint64 total)
{
    if (m_since_events.elapsed() < EVENTS_EVERY_MS)
        return !cancelled();
    m_since_events.restart();
    if (total == 0) {
        // Work that cannot count its steps: the bar moves to and fro, and the dialog shows
        // when its wait is over.
        if (m_dialog->maximum() != 0)
            m_dialog->setRange(0, 0);
    } else {
        const int value = int(std::clamp<qint64>(done * BAR_STEPS / total, 0, BAR_STEPS - 1));
        // Shows the dialog once the work looks like lasting (a value equal to the last would
        // start its wait again).
        if (value > m_dialog->value())
            m_dialog->setValue(value);
    }
    // Until the dialog shows, nothing the user does is taken in the middle of the work.
    if (m_dialog->isVisible())
        QCoreApplication::processEvents();
    else
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return !cancelled();
}
