#include "ui/server_link.h"

#include "core/store/pg_store.h"
#include "ui/banner.h"
#include "ui/dashboard.h"
#include "ui/inventory_page.h"
#include "ui/main_window.h"
#include "ui/messages.h"
#include "ui/plain_text.h"
#include "ui/table_model.h"
#include "ui/toast.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// A dialog is open: remote changes wait this long before they are tried again.
constexpr int DEFER_MS = 250;

// One field of a drug as the dialog shows it.
QString field_text(const DrugRecord &r, int field)
{
    switch (field) {
    case COL_NAME:
        return isolated(r.name);
    case COL_QTY:
        return QString::number(r.qty);
    case COL_COST:
        return money_text(r.cost);
    case COL_PRICE:
        return money_text(r.price);
    case COL_EXPIRY:
        return r.expiry ? date_text(r.expiry->date()) : u"—"_s;
    default:
        return r.batch.isEmpty() ? u"—"_s : isolated(r.batch);
    }
}

QString values_text(const DrugRecord &r)
{
    // The name apart from the other fields, so that a name holding "%2" stays as it is.
    QStringList fields;
    for (int field = COL_QTY; field < int(FIELDS.size()); ++field)
        fields << FIELDS[std::size_t(field)].toString() + u' ' + field_text(r, field);
    return isolated(r.name) + u": "_s + fields.join(u"، "_s);
}

// The fields both counters changed, side by side, each marked: "⚠ الكمية: قيمتك 8 ≠ قيمة
// الجهاز الآخر 70".
QString both_text(const DrugRecord &mine, const DrugRecord &theirs, int both)
{
    QStringList lines;
    for (int field = 0; field < int(FIELDS.size()); ++field) {
        if (both & (1 << field))
            lines << u"⚠ %1: قيمتك %2 ≠ قيمة الجهاز الآخر %3"_s.arg(
                FIELDS[std::size_t(field)].toString(), field_text(mine, field),
                field_text(theirs, field));
    }
    return lines.join(u'\n');
}

} // namespace

ServerLink::ServerLink(PgStore *store, MainWindow *window)
    : QObject(window)
    , m_store(store)
    , m_window(window)
    , m_banner(new QLabel(window->centralWidget()))
{
    m_window->setWindowTitle(m_window->windowTitle() + u" — "_s + m_store->location());

    // The server's name under the logo.
    if (auto *sidebar = m_window->findChild<QWidget *>(u"sidebar"_s)) {
        if (auto *side = qobject_cast<QBoxLayout *>(sidebar->layout())) {
            auto *where = new QLabel(u"🖧  "_s + m_store->location());
            where->setObjectName(u"storeLabel"_s);
            where->setTextFormat(Qt::PlainText);
            where->setWordWrap(true);
            where->setStyleSheet(u"font-size:11px;color:#94A3B8;"_s);
            side->insertWidget(1, where);
            // Whether the link is encrypted and the server's certificate checked.
            m_link = new QLabel;
            m_link->setObjectName(u"linkLabel"_s);
            m_link->setTextFormat(Qt::PlainText);
            m_link->setWordWrap(true);
            m_link->setStyleSheet(u"font-size:11px;color:#94A3B8;"_s);
            side->insertWidget(2, m_link);
            _show_link();
        }
    }

    // The banner above the pages, shown while the server is out of reach.
    m_banner->setObjectName(u"serverBanner"_s);
    m_banner->setTextFormat(Qt::PlainText);
    m_banner->setWordWrap(true);
    m_banner->setStyleSheet(u"background:#B91C1C;color:white;font-weight:600;padding:8px 14px;"_s);
    m_banner->hide();
    // In the pages' column, right above them (under the store's banner).
    QStackedWidget *stack = m_window->stack();
    if (QWidget *area = stack->parentWidget()) {
        if (auto *column = qobject_cast<QVBoxLayout *>(area->layout()))
            column->insertWidget(column->indexOf(stack), m_banner);
    }

    connect(m_store, &PgStore::remote_changed, this, [this] { take_remote(); });
    connect(m_store, &PgStore::online_changed, this,
            [this](bool online, const QString &reason) { _online(online, reason); });
    connect(m_store, &PgStore::conflicted, this, [this] { _conflicted(); });
    connect(m_store, &PgStore::settled, this, [this](bool saved, const QString &message) {
        m_window->toast()->show_message(message, saved ? u"success"_s : u"error"_s);
    });
    if (m_window->load_result().state == LoadState::Offline)
        _online(false, m_window->load_result().reason);
}

void ServerLink::take_remote()
{
    if (!m_store->remote_pending())
        return;
    // An open dialog may hold a row's position (the edit dialog, the delete question).
    if (QApplication::activeModalWidget()) {
        QTimer::singleShot(DEFER_MS, this, [this] { take_remote(); });
        return;
    }
    try {
        RemoteChanges changes = m_store->take_remote();
        if (changes.empty())
            return;
        const bool reverts = changes.reverts;
        m_window->model()->take_remote(std::move(changes));
        // A change the server refused is gone from the table again: the notice that it
        // was not saved has nothing left to speak of.
        if (reverts && !m_window->model()->inventory().unsaved())
            m_window->banner()->clear();
        m_window->inventory()->update_count();
        m_window->dashboard()->refresh(m_window->model()->df());
    } catch (const std::exception &) {
        // The changes stay pending; the store tries again when the server answers.
    }
}

void ServerLink::_show_link()
{
    if (!m_link)
        return;
    const QString text = m_store->link_text();
    m_link->setText((m_store->encrypted() ? u"🔒  "_s : u"🔓  "_s) + text);
    m_link->setVisible(!text.isEmpty());
}

void ServerLink::_online(bool online, const QString &reason)
{
    _show_link();
    if (online) {
        m_banner->hide();
    } else {
        // A server that answered and refused does not change its answer by itself: no
        // promise of trying again, but what is wrong.
        QString text;
        if (m_store->failure_lasts())
            text = u"لا يمكن العمل على %1: %2\nالمخزون المعروض للقراءة فقط حتى يُصلح ذلك."_s.arg(
                m_store->location(), messages::shown(reason));
        else if (m_store->cached_at().isValid())
            text = u"تعذّر الوصول إلى %1: المخزون المعروض نسخة محفوظة على هذا الجهاز قُرئت من "
                   "الخادم في %2، للقراءة فقط حتى يعود الاتصال (تجري إعادة المحاولة "
                   "تلقائياً)."_s.arg(m_store->location(),
                                     m_store->cached_at().toString(u"yyyy-MM-dd HH:mm"_s));
        else
            text = u"تعذّر الوصول إلى %1: المخزون المعروض هو آخر ما قُرئ منه، للقراءة فقط "
                   "حتى يعود الاتصال (تجري إعادة المحاولة تلقائياً)."_s.arg(m_store->location());
        if (m_store->in_doubt())
            text += u"\nنتيجة آخر تغيير غير معروفة، جارٍ التحقق…"_s;
        m_banner->setText(text);
        // libpq's own words, for whoever looks into it.
        m_banner->setToolTip(plain_tooltip(reason));
        m_banner->show();
    }
    // Read-only while offline: the page's commands and the import, faded, since the style
    // sheet draws a disabled button like an enabled one.
    QList<QPushButton *> commands = m_window->inventory()->findChildren<QPushButton *>();
    if (auto *import = m_window->findChild<QPushButton *>(u"importButton"_s))
        commands << import;
    for (QPushButton *button : commands) {
        button->setEnabled(online);
        if (online) {
            button->setGraphicsEffect(nullptr);
        } else {
            auto *faded = new QGraphicsOpacityEffect(button);
            faded->setOpacity(0.4);
            button->setGraphicsEffect(faded);
        }
    }
    if (online)
        m_window->toast()->show_message(u"عاد الاتصال بالخادم"_s, u"info"_s);
}

void ServerLink::_conflicted()
{
    const std::optional<PgStore::Conflict> conflict = m_store->take_conflict();
    if (!conflict)
        return;
    QMessageBox box(m_window);
    box.setWindowTitle(u"تعارض مع جهاز آخر"_s);
    box.setIcon(QMessageBox::Warning);
    QPushButton *mine = nullptr;
    // Only the fields this user changed are written over the other counter's values.
    const std::optional<FieldMerge> merge =
        conflict->theirs
            ? std::optional(merge_fields(conflict->before, conflict->mine, *conflict->theirs))
            : std::nullopt;
    if (conflict->theirs) {
        const QString what =
            conflict->replaced
                ? u"استبدل جهاز آخر (%1) المخزون كله في أثناء تعديلك، وهذا الدواء في المخزون "
                  "الجديد، ولم يُحفظ تعديلك."_s
                : u"عدّل جهاز آخر (%1) هذا الدواء في أثناء تعديلك، ولم يُحفظ تعديلك."_s;
        QString text = what.arg(isolated(conflict->counter));
        if (merge->both)
            text += u"\n\nالحقول التي غيّرها الجهازان:\n"_s +
                    both_text(conflict->mine, *conflict->theirs, merge->both);
        text += u"\n\nقيم الجهاز الآخر:\n%1\n\nما يُحفظ بقيمك (الحقول التي غيّرتها فقط):\n%2"_s.arg(
            values_text(*conflict->theirs), values_text(merge->merged));
        box.setText(text);
        box.addButton(u"الإبقاء على قيم الجهاز الآخر"_s, QMessageBox::RejectRole);
        mine = box.addButton(u"حفظ قيمي مكانها"_s, QMessageBox::AcceptRole);
    } else {
        const QString what =
            conflict->replaced
                ? u"استبدل جهاز آخر (%1) المخزون كله في أثناء تعديلك، وليس هذا الدواء في "
                  "المخزون الجديد، ولم يُحفظ تعديلك.\n\nقيمك:\n%2"_s
                : u"حذف جهاز آخر (%1) هذا الدواء في أثناء تعديلك، ولم يُحفظ تعديلك.\n\n"
                  "قيمك:\n%2"_s;
        box.setText(what.arg(isolated(conflict->counter), values_text(conflict->mine)));
        box.addButton(u"تركه محذوفاً"_s, QMessageBox::RejectRole);
        mine = box.addButton(u"إضافته من جديد بقيمي"_s, QMessageBox::AcceptRole);
    }
    plain_labels(box);
    box.exec();
    // What the other counter did is in the table before anything else is written.
    take_remote();
    if (box.clickedButton() != mine)
        return;
    try {
        const int row = m_store->row_of(conflict->id);
        if (conflict->theirs && row >= 0) {
            m_store->overwrite_next(conflict->id, conflict->version);
            m_window->model()->update(row, merge->merged);
        } else if (!conflict->theirs) {
            m_window->model()->add(conflict->mine);
        } else {
            return; // gone again meanwhile: the table shows it so
        }
    } catch (const std::exception &e) {
        m_window->toast()->show_message(u"فشل الحفظ: "_s + QString::fromUtf8(e.what()), u"error"_s);
        return;
    }
    m_window->after_change();
    m_window->toast()->show_message(u"تم حفظ التعديلات"_s, u"success"_s);
}
