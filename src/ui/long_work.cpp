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
    m_dialog->setMinimumDuration(MIN_SHOW_MS);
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
    const int value =
        total > 0 ? int(std::clamp<qint64>(done * BAR_STEPS / total, 0, BAR_STEPS - 1)) : 0;
    // Shows the dialog once the work looks like lasting; a modal dialog shown handles the
    // events itself.
    m_dialog->setValue(value);
    if (m_dialog->isVisible())
        QCoreApplication::processEvents();
    else
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return !cancelled();
}
