// The shared store on a real PostgreSQL server (pg-test-server starts a throwaway one):
// schema and connection checks, row-level writes, conflicts between counters, the
// announcements that keep counters in step, the history, an outage, and several counter
// processes at once.

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

#include <cmath>

#include "faulty_link.h"
#include "pg_support.h"

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(DrugRecord)

namespace {

DrugRecord drug(const QString &name, qint64 qty, std::optional<QDate> expiry = {},
                const QString &batch = {})
{
    DrugRecord r;
    r.name = name;
    r.qty = qty;
    r.cost = qty / 4.0;
    r.price = qty / 2.0;
    if (expiry)
        r.expiry = make_timestamp(*expiry);
    r.batch = batch;
    return r;
}

QString failure(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

qint64 scalar(const QString &info, const char *sql)
{
    PgConnection c(info, u"test"_s);
    return c.exec(sql).integer(0, 0);
}

// Takes remote changes into the table until it holds what the store last took.
bool wait_remote(PgStore &store, DrugTable &table, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (store.online() && store.remote_pending()) {
            apply_remote(table, store.take_remote());
            return true;
        }
        QTest::qWait(10);
    }
    return false;
}

// A counter process; its lines read one at a time.
class Counter
{
public:
    Counter(const QString &info, int seed, int operations, const char *mode)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(
            QStringLiteral(VELMORA_PG_COUNTER),
            {info, QString::number(seed), QString::number(operations), QString::fromLatin1(mode)});
    }
    ~Counter()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    QString line()
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(30000))
                return u"error: no answer"_s;
        }
        return QString::fromUtf8(m_process.readLine()).chopped(1);
    }
    void write(const QByteArray &bytes) { m_process.write(bytes); }

private:
    QProcess m_process;
};

// What the counters reported: changes saved in all, and each one's final table.
struct Outcome
{
    int saved = 0;
    int conflicts = 0;
    std::vector<QStringList> tables;
    QString error;
};

Outcome finish(std::vector<std::unique_ptr<Counter>> &counters, const QString &info)
{
    Outcome o;
    for (auto &c : counters) {
        const QString done = c->line();
        if (!done.startsWith(u"done "_s)) {
            o.error = done;
            return o;
        }
        const QStringList parts = done.split(u' ');
        o.saved += parts[1].toInt();
        o.conflicts += parts[2].toInt();
    }
    // Notifications arrive in the order of the commits: a counter that has seen this last
    // change has been told of every change before it.
    PgStore marker(info);
    marker.read();
    marker.add(drug(u"marker"_s, 1));
    const qint64 last = marker.last_change();
    for (auto &c : counters)
        c->write("sync " + QByteArray::number(last) + "\n");
    for (auto &c : counters) {
        QStringList rows;
        for (QString l = c->line(); l != u"end"; l = c->line()) {
            if (!l.startsWith(u"row "_s)) {
                o.error = l;
                return o;
            }
            rows << l.mid(4);
        }
        o.tables.push_back(rows);
    }
    return o;
}

std::vector<std::unique_ptr<Counter>> start_counters(const QString &info, int n, int operations,
                                                     const char *mode)
{
    std::vector<std::unique_ptr<Counter>> counters;
    for (int seed = 1; seed <= n; ++seed)
        counters.push_back(std::make_unique<Counter>(
            info + u" application_name=counter%1"_s.arg(seed), seed, operations, mode));
    return counters;
}

// n drugs named prefix-0, prefix-1, ...
DrugTable stock(const QString &prefix, int n)
{
    DrugTable table;
    for (int i = 0; i < n; ++i)
        table.push_back(drug(prefix + u"-"_s + QString::number(i), i));
    return table;
}

QStringList server_rows(const QString &info)
{
    PgStore store(info);
    const DrugTable table = store.read();
    return dump_rows(store.keys(), table);
}

} // namespace

class TestPgStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bad_connection_refused_data();
    void bad_connection_refused();
    void schema_created_and_checked();
    void rows_round_trip();
    void values_another_client_wrote_data();
    void values_another_client_wrote();
    void edit_meets_another_counters_change();
    void edits_merged_by_field_data();
    void edits_merged_by_field();
    void edit_meets_a_replace();
    void lost_reply_data();
    void lost_reply();
    void schema_upgraded_and_checked_in_every_write();
    void changes_reach_other_counter();
    void history_and_restore();
    void upload_refuses_a_stocked_server();
    void server_stopped_and_started();
    void counters_at_once();
    void replace_while_others_edit();
    void link_encrypted_and_checked();
};

void TestPgStore::initTestCase()
{
    if (test_server().isEmpty())
        QFAIL("VELMORA_TEST_PG is unset: run this test under scripts/pg-test-server run");
}

void TestPgStore::bad_connection_refused_data()
{
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("message");
    QTest::newRow("not a connection string") << u"host=office-pc dbname"_s << u"غير صالح"_s;
    QTest::newRow("unknown keyword") << u"hots=office-pc"_s << u"غير صالح"_s;
    QTest::newRow("nobody listening")
        << u"host=127.0.0.1 port=1 user=velmora"_s << u"تعذّر الاتصال بالخادم"_s;
    QTest::newRow("no such database") << u"dbname=velmora_absent"_s << u"تعذّر الاتصال بالخادم"_s;
    // libpq's own reasons quote the string: its password is never shown.
    QTest::newRow("a password before a word")
        << u"host=office-pc password=s3cret-pw s3cret-pw"_s << u"غير صالح"_s;
    QTest::newRow("a password in an address")
        << u"postgresql://clerk:s3cret%zz@office-pc/velmora"_s << u"غير صالح"_s;
    QTest::newRow("a password in a database name")
        << u"dbname='host=127.0.0.1 port=1 user=velmora password=s3cret-pw'"_s
        << u"تعذّر الاتصال بالخادم"_s;
}

void TestPgStore::bad_connection_refused()
{
    QFETCH(QString, info);
    QFETCH(QString, message);
    if (info.startsWith(u"dbname="_s))
        info = test_server().replace(u"dbname=postgres"_s, info);
    PgStore store(info);
    const QString error = failure([&] { store.read(); });
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY(!store.online());
    for (const QString &shown : {error, store.location()})
        QVERIFY2(!shown.contains(u"s3cret"_s), qPrintable(shown));
}

void TestPgStore::schema_created_and_checked()
{
    const QString info = fresh_database(u"schema"_s);
    PgStore store(info);
    QVERIFY(failure([&] { store.read(); }).contains(u"velmora-cli server init"_s));
    store.init();
    QVERIFY(store.read().empty());
    store.add(drug(u"Panadol"_s, 5));
    // A second init finds the schema and leaves the stock alone.
    PgStore(info).init();
    QCOMPARE(scalar(info, "SELECT count(*) FROM velmora_schema"), 1);
    QCOMPARE(scalar(info, "SELECT count(*) FROM drugs"), 1);

    PgConnection(info, u"test"_s).exec("UPDATE velmora_schema SET version = version + 1");
    for (auto run : {+[](PgStore &s) { s.read(); }, +[](PgStore &s) { s.init(); }}) {
        PgStore newer(info);
        const QString error = failure([&] { run(newer); });
        QVERIFY2(error.contains(u"أحدث (%1)"_s.arg(SCHEMA_VERSION + 1)), qPrintable(error));
    }
}

void TestPgStore::rows_round_trip()
{
    const QString info = fresh_database(u"round_trip"_s);
    PgStore store(info);
    store.init();
    store.read();
    // Texts an array literal or SQL would trip over, and numbers at their edges.
    DrugTable rows = {drug(u"بنادول 500"_s, -3, QDate(2027, 5, 31), u"JAPAN-1"_s),
                      drug(u"a \"quoted\", {braced} \\ name"_s, 0, {}, u"NULL"_s),
                      drug(u"O'Brien; DROP TABLE drugs"_s, 9223372036854775807LL)};
    rows[1].cost = std::numeric_limits<double>::infinity();
    rows[2].price = 0.1 + 0.2;
    rows[2].expiry = make_timestamp(QDate(1, 1, 1));
    store.add(rows[0]);
    store.append({rows[1], rows[2]});
    PgStore other(info);
    QCOMPARE(other.read(), rows);

    store.replace({rows[2], rows[0]});
    QCOMPARE(other.read(), (DrugTable{rows[2], rows[0]}));
    store.update(1, rows[1]);
    store.remove({0});
    QCOMPARE(other.read(), DrugTable{rows[1]});
    QCOMPARE(dump_rows(other.keys(), other.read()), dump_rows(store.keys(), DrugTable{rows[1]}));
}

void TestPgStore::values_another_client_wrote_data()
{
    QTest::addColumn<QByteArray>("set");    // what another client wrote into the one drug
    QTest::addColumn<DrugRecord>("read");   // how a counter reads the drug then
    QTest::addColumn<QString>("named");     // what it says of the value it cannot keep
    QTest::addColumn<QByteArray>("column"); // after an edit of the quantity alone
    QTest::addColumn<QString>("kept");      // what the column holds, as the server's text

    const DrugRecord base = drug(u"Panadol"_s, 8, QDate(2027, 5, 31), u"B1"_s);
    DrugRecord no_expiry = base;
    no_expiry.expiry.reset();
    DrugRecord no_cost = base;
    no_cost.cost = 0.0;
    QTest::newRow("expiry in the year 275760")
        << "expiry = '275760-09-13'"_ba << no_expiry << u"275760-09-13"_s << "expiry"_ba
        << u"275760-09-13"_s;
    QTest::newRow("expiry before the year 1")
        << "expiry = '0044-03-15 BC'"_ba << no_expiry << u"0044-03-15 BC"_s << "expiry"_ba
        << u"0044-03-15 BC"_s;
    QTest::newRow("infinite expiry")
        << "expiry = 'infinity'"_ba << no_expiry << u"infinity"_s << "expiry"_ba << u"infinity"_s;
    QTest::newRow("cost that is no number")
        << "cost = 'NaN'"_ba << no_cost << u"NaN"_s << "cost"_ba << u"NaN"_s;
}

void TestPgStore::values_another_client_wrote()
{
    QFETCH(QByteArray, set);
    QFETCH(DrugRecord, read);
    QFETCH(QString, named);
    QFETCH(QByteArray, column);
    QFETCH(QString, kept);
    const QString info = fresh_database(u"bad_values"_s);
    PgStore writer(info);
    writer.init();
    writer.read();
    writer.add(drug(u"Panadol"_s, 8, QDate(2027, 5, 31), u"B1"_s));
    PgConnection(info, u"test"_s).exec(("UPDATE drugs SET " + set).constData());

    PgStore counter(info);
    const LoadResult loaded = counter.load();
    QCOMPARE(loaded.state, LoadState::Ok);
    QCOMPARE(loaded.table, DrugTable{read});
    QCOMPARE(counter.unread().size(), 1);
    QVERIFY2(counter.unread()[0].contains(u"Panadol"_s) && counter.unread()[0].contains(named),
             qPrintable(counter.unread()[0]));

    // The edit writes what it changed and nothing else.
    DrugRecord edited = loaded.table[0];
    edited.qty = 9;
    Change change;
    change.kind = Change::Kind::Update;
    change.rows = {0};
    change.records = {edited};
    change.previous = {loaded.table[0]};
    counter.write(change, {edited});
    PgConnection check(info, u"test"_s);
    const PgResult r = check.exec(("SELECT qty, " + column + "::text FROM drugs").constData());
    QCOMPARE(r.rows(), 1);
    QCOMPARE(r.integer(0, 0), 9);
    QCOMPARE(r.text(0, 1), kept);
}

void TestPgStore::edit_meets_another_counters_change()
{
    const QString info = fresh_database(u"conflict"_s);
    PgStore a(info + u" application_name=counter-a"_s);
    PgStore b(info + u" application_name=counter-b"_s);
    a.init();
    a.read();
    a.append({drug(u"Panadol"_s, 5), drug(u"Brufen"_s, 7)});
    b.read();

    const DrugRecord theirs = drug(u"Panadol"_s, 50);
    a.update(0, theirs);
    try {
        b.update(0, drug(u"Panadol"_s, 1));
        QFAIL("the second edit overwrote the first");
    } catch (const ConflictError &e) {
        QCOMPARE(e.theirs(), theirs);
        QCOMPARE(e.counter(), u"counter-a"_s);
        QVERIFY(e.message().contains(u"counter-a"_s));
        QCOMPARE(PgStore(info).read()[0], theirs);
        // The user chose his own values over theirs.
        b.update(0, drug(u"Panadol"_s, 1), e.version());
    }
    QCOMPARE(PgStore(info).read()[0], drug(u"Panadol"_s, 1));

    // b takes what it was told so far; the next announcement reaches it inside the reply to
    // its refused edit, and the socket says nothing more of it.
    QCoreApplication::processEvents();
    b.take_remote();
    QCoreApplication::processEvents();
    QSignalSpy told(&b, &PgStore::remote_changed);
    a.remove({1});
    try {
        b.update(1, drug(u"Brufen"_s, 70));
        QFAIL("an edit of a deleted drug was saved");
    } catch (const ConflictError &e) {
        QVERIFY(!e.theirs());
        QCOMPARE(e.counter(), u"counter-a"_s);
    }
    QCOMPARE(scalar(info, "SELECT count(*) FROM drugs"), 1);
    QVERIFY2(told.wait(5000), "the delete was never announced to the refused counter");
    QCOMPARE(b.take_remote().removed, std::vector<int>{1});
}

void TestPgStore::edits_merged_by_field_data()
{
    QTest::addColumn<DrugRecord>("theirs");
    QTest::addColumn<DrugRecord>("mine");
    QTest::addColumn<int>("both");
    QTest::addColumn<DrugRecord>("held");
    const DrugRecord before = drug(u"Panadol"_s, 5, QDate(2027, 1, 31), u"B1"_s);
    DrugRecord price = before, qty = before, qty_price = before, both_same = before;
    price.price = 9.5;
    qty.qty = 8;
    qty_price.qty = 70;
    qty_price.price = 9.5;
    both_same.qty = 8;
    both_same.price = 9.5;
    QTest::newRow("other fields") << price << qty << 0 << both_same;
    QTest::newRow("the same field") << qty_price << qty << (1 << COL_QTY) << qty_price;
    QTest::newRow("the same field, the same value") << both_same << qty << 0 << both_same;
}

// An edit written over another counter's edit of the same drug writes only the fields this
// counter changed; a field both changed to different values is the conflict.
void TestPgStore::edits_merged_by_field()
{
    QFETCH(DrugRecord, theirs);
    QFETCH(DrugRecord, mine);
    QFETCH(int, both);
    QFETCH(DrugRecord, held);
    const QString info = fresh_database(u"merge"_s);
    PgStore a(info);
    a.init();
    a.read();
    const DrugRecord before = drug(u"Panadol"_s, 5, QDate(2027, 1, 31), u"B1"_s);
    a.append({before});
    PgStore b(info);
    DrugTable table = b.read();
    a.update(0, theirs, {}, before);

    const QString error = failure([&] { b.update(0, mine, {}, before); });
    QCOMPARE(PgStore(info).read(), DrugTable{held});
    if (both) {
        QVERIFY2(error.contains(u"لم يُحفظ"_s), qPrintable(error));
        try {
            b.update(0, mine, {}, before);
            QFAIL("a field both counters changed was written over");
        } catch (const ConflictError &e) {
            QCOMPARE(e.both(), both);
            QCOMPARE(e.theirs(), theirs);
        }
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The counter's table takes the row as merged, and the history tells the fields.
    QVERIFY(wait_remote(b, table));
    QCOMPARE(table, DrugTable{held});
    const HistoryEntry last = b.history(1).front();
    QCOMPARE(last.before, theirs);
    QCOMPARE(last.after, held);
}

// An edit that meets another counter's replace of the whole stock is told apart from one
// that meets a delete, and finds the drug by its name and batch in the new stock.
void TestPgStore::edit_meets_a_replace()
{
    const QString info = fresh_database(u"edit_replace"_s);
    PgStore importer(info + u" application_name=importer"_s);
    importer.init();
    importer.read();
    const DrugRecord panadol = drug(u"Panadol"_s, 5, {}, u"B1"_s);
    const DrugRecord brufen = drug(u"Brufen"_s, 7, {}, u"B2"_s);
    importer.append({panadol, brufen});
    PgStore counter(info);
    counter.read();
    const DrugRecord imported = drug(u"Panadol"_s, 99, {}, u"B1"_s);
    importer.replace({drug(u"Aspirin"_s, 3), imported});
    const qint64 imported_id = importer.keys()[1].id;

    DrugRecord edited = panadol;
    edited.price = 12.0;
    try {
        counter.update(0, edited, {}, panadol);
        QFAIL("an edit of the old stock was written");
    } catch (const ConflictError &e) {
        QVERIFY(e.replaced());
        QCOMPARE(e.theirs(), imported);
        QCOMPARE(e.id(), imported_id);
        QCOMPARE(e.counter(), u"importer"_s);
        QVERIFY2(!e.message().contains(u"حذف"_s), qPrintable(e.message()));
    }
    try {
        counter.update(1, drug(u"Brufen"_s, 1, {}, u"B2"_s), {}, brufen);
        QFAIL("an edit of the old stock was written");
    } catch (const ConflictError &e) {
        QVERIFY(e.replaced());
        QVERIFY(!e.theirs());
        QCOMPARE(e.id(), 0);
    }
    QCOMPARE(scalar(info, "SELECT count(*) FROM drugs"), 2);
    QCOMPARE(PgStore(info).read()[1], imported);
}

void TestPgStore::lost_reply_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QByteArray>("marker");
    QTest::newRow("add, reply lost")
        << int(FaultyLink::LoseReply) << QByteArray("INSERT INTO drugs");
    QTest::newRow("add, lost on its way")
        << int(FaultyLink::LoseRequest) << QByteArray("INSERT INTO drugs");
    QTest::newRow("edit, reply lost") << int(FaultyLink::LoseReply) << QByteArray("UPDATE drugs");
    QTest::newRow("import, commit's reply lost")
        << int(FaultyLink::LoseReply) << QByteArray("COMMIT");
}

// A change whose reply never came is said to be of unknown result; once the server is back
// it is checked by its identity and sent again if it had not arrived: saved exactly once.
void TestPgStore::lost_reply()
{
    QFETCH(int, fault);
    QFETCH(QByteArray, marker);
    const QString direct = fresh_database(u"lost_reply"_s);
    PgStore setup(direct);
    setup.init();
    setup.read();
    setup.add(drug(u"Brufen"_s, 7));
    FaultyLink link(server_port());
    PgStore store(through(u"lost_reply"_s, link.port()));
    DrugTable table = store.read();
    const qint64 changes = scalar(direct, "SELECT count(*) FROM changes");

    Change change;
    if (marker == "UPDATE drugs") {
        change.kind = Change::Kind::Update;
        change.rows = {0};
        change.records = {drug(u"Brufen"_s, 70)};
        change.previous = {table[0]};
    } else {
        change.kind = marker == "COMMIT" ? Change::Kind::Append : Change::Kind::Add;
        change.rows = {1};
        change.records = {drug(u"Panadol"_s, 5)};
    }
    DrugTable after = change.kind == Change::Kind::Update
                          ? change.records
                          : DrugTable{table[0], drug(u"Panadol"_s, 5)};
    const DrugTable expected = after;
    QSignalSpy settled(&store, &PgStore::settled);
    link.arm(FaultyLink::Fault(fault), marker);
    const QString error = failure([&] { store.write(change, after); });
    QVERIFY(link.fired());
    QVERIFY2(error.contains(u"النتيجة غير معروفة، جارٍ التحقق"_s), qPrintable(error));
    QVERIFY(store.in_doubt());

    QVERIFY(settled.wait(15000));
    QCOMPARE(settled.first().at(0).toBool(), true);
    QVERIFY2(settled.first().at(1).toString().contains(u"محفوظ"_s),
             qPrintable(settled.first().at(1).toString()));
    QVERIFY(!store.in_doubt());
    QCOMPARE(scalar(direct, "SELECT count(*) FROM changes") - changes, 1);
    QCOMPARE(PgStore(direct).read(), expected);
    // The counter's table: the change taken back when the link broke, then the server's.
    const auto caught_up = [&] {
        if (store.online() && store.remote_pending())
            apply_remote(after, store.take_remote());
        return after == expected;
    };
    QTRY_VERIFY_WITH_TIMEOUT(caught_up(), 5000);
}

// init brings an older schema up to this one; a schema upgraded past it while a counter is
// connected stops that counter's writes, each of which writes nothing.
void TestPgStore::schema_upgraded_and_checked_in_every_write()
{
    const QString info = fresh_database(u"schema_upgrade"_s);
    PgStore(info).init();
    PgConnection c(info, u"test"_s);
    // The schema as the first version of the program made it.
    c.exec("ALTER TABLE changes DROP COLUMN token");
    c.exec("UPDATE velmora_schema SET version = 1");
    QVERIFY(failure([&] { PgStore(info).read(); }).contains(u"velmora-cli server init"_s));
    PgStore store(info);
    store.init();
    QCOMPARE(scalar(info, "SELECT max(version) FROM velmora_schema"), SCHEMA_VERSION);
    store.read();
    store.append({drug(u"Panadol"_s, 5), drug(u"Brufen"_s, 7)});

    c.exec("INSERT INTO velmora_schema (version) VALUES ($1)",
           {pg_param(qint64(SCHEMA_VERSION + 1))});
    const qint64 changes = scalar(info, "SELECT count(*) FROM changes");
    const std::vector<std::function<void()>> writes = {
        [&] { store.add(drug(u"Aspirin"_s, 3)); },
        [&] { store.update(0, drug(u"Panadol"_s, 50)); },
        [&] { store.remove({1}); },
        [&] { store.append({drug(u"Aspirin"_s, 3)}); },
        [&] { store.replace({drug(u"Aspirin"_s, 3)}); },
    };
    for (const auto &write : writes) {
        const QString error = failure(write);
        QVERIFY2(error.contains(u"أحدث (%1)"_s.arg(SCHEMA_VERSION + 1)), qPrintable(error));
    }
    QCOMPARE(scalar(info, "SELECT count(*) FROM changes"), changes);
    QCOMPARE(scalar(info, "SELECT count(*) FROM drugs"), 2);
}

void TestPgStore::changes_reach_other_counter()
{
    const QString info = fresh_database(u"notify"_s);
    PgStore a(info);
    PgStore b(info);
    a.init();
    DrugTable mine = a.read();
    DrugTable seen = b.read();
    QSignalSpy spy(&b, &PgStore::remote_changed);

    // One change at a, then what b was told of it, applied to b's table.
    const auto step = [&](const std::function<void()> &change) {
        spy.clear();
        change();
        RemoteChanges c;
        if (spy.wait(1000))
            c = b.take_remote();
        apply_remote(seen, c);
        return c;
    };
    step([&] {
        const DrugRecord r = drug(u"Panadol"_s, 5);
        a.add(r);
        mine.push_back(r);
    });
    QCOMPARE(seen, mine);
    step([&] {
        const DrugTable rows = {drug(u"Brufen"_s, 7), drug(u"Aspirin"_s, 9)};
        a.append(rows);
        mine.insert(mine.end(), rows.begin(), rows.end());
    });
    QCOMPARE(seen, mine);
    RemoteChanges c = step([&] {
        mine[1].qty = 70;
        a.update(1, mine[1]);
    });
    QCOMPARE(seen, mine);
    QCOMPARE(c.updated.size(), 1u);
    QCOMPARE(c.updated[0].first, 1);
    c = step([&] {
        a.remove({0, 2});
        mine = {mine[1]};
    });
    QCOMPARE(seen, mine);
    QCOMPARE(c.removed, (std::vector<int>{0, 2}));
    c = step([&] {
        mine = {drug(u"New stock"_s, 1)};
        a.replace(mine);
    });
    QCOMPARE(seen, mine);
    QVERIFY(c.reset);
    // A counter is not told of its own changes.
    spy.clear();
    b.add(drug(u"Own"_s, 1));
    QVERIFY(!spy.wait(300));
    QVERIFY(!b.remote_pending());
}

void TestPgStore::history_and_restore()
{
    const QString info = fresh_database(u"history"_s);
    PgStore store(info + u" application_name=counter1"_s);
    store.init();
    store.read();
    store.add(drug(u"Panadol"_s, 5));
    store.add(drug(u"Brufen"_s, 7));
    store.update(1, drug(u"Brufen"_s, 70));
    const DrugTable before = {drug(u"Panadol"_s, 5), drug(u"Brufen"_s, 70)};
    store.replace({drug(u"Other"_s, 1)});

    std::vector<HistoryEntry> h = store.history(10);
    QCOMPARE(h.size(), 4u);
    QStringList kinds;
    for (const HistoryEntry &e : h)
        kinds << e.kind;
    QCOMPARE(kinds, (QStringList{u"replace"_s, u"edit"_s, u"add"_s, u"add"_s}));
    QCOMPARE(h[0].who, u"velmora"_s);
    QCOMPARE(h[0].counter, u"counter1"_s);
    QVERIFY(h[0].restorable);
    QCOMPARE(h[1].before, drug(u"Brufen"_s, 7));
    QCOMPARE(h[1].after, drug(u"Brufen"_s, 70));
    QVERIFY(qAbs(h[0].at.secsTo(QDateTime::currentDateTime())) < 60);

    QCOMPARE(store.restore(h[0].id), before);
    QCOMPARE(PgStore(info).read(), before);
    // The stock the restore replaced is kept in turn.
    h = store.history(1);
    QCOMPARE(h[0].kind, u"restore"_s);
    QCOMPARE(store.restore(h[0].id), DrugTable{drug(u"Other"_s, 1)});

    // Several drugs deleted come back beside what is there now.
    store.restore(store.history(1)[0].id);
    store.remove({0, 1});
    const qint64 deleted = store.history(1)[0].id;
    store.add(drug(u"Later"_s, 2));
    QCOMPARE(store.restore(deleted),
             (DrugTable{drug(u"Later"_s, 2), drug(u"Panadol"_s, 5), drug(u"Brufen"_s, 70)}));
    QVERIFY(failure([&] { store.restore(store.history(1)[0].id); }).contains(u"لم يحفظ"_s));
}

void TestPgStore::upload_refuses_a_stocked_server()
{
    const QString info = fresh_database(u"upload"_s);
    PgStore store(info);
    store.init();
    store.read();
    const DrugTable local = {drug(u"Panadol"_s, 5), drug(u"Brufen"_s, 7)};
    store.upload(local, false);
    QVERIFY(failure([&] { store.upload({drug(u"Other"_s, 1)}, false); }).contains(u"--replace"_s));
    QCOMPARE(PgStore(info).read(), local);
    store.upload({drug(u"Other"_s, 1)}, true);
    QCOMPARE(PgStore(info).read(), DrugTable{drug(u"Other"_s, 1)});
    QCOMPARE(store.history(1)[0].kind, u"upload"_s);
}

void TestPgStore::server_stopped_and_started()
{
    const QString ctl = qEnvironmentVariable("VELMORA_TEST_PG_CTL");
    const QString dir = qEnvironmentVariable("VELMORA_TEST_PG_DIR");
    const QString info = fresh_database(u"outage"_s);
    PgStore store(info);
    store.init();
    DrugTable table = store.read();
    store.add(drug(u"Panadol"_s, 5));
    table.push_back(drug(u"Panadol"_s, 5));
    QSignalSpy spy(&store, &PgStore::online_changed);

    QCOMPARE(QProcess::execute(ctl, {u"stop"_s, dir}), 0);
    // Noticed without any write: the socket closes.
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.takeFirst().at(0).toBool(), false);
    QVERIFY(!store.online());
    const QString error = failure([&] { store.add(drug(u"Brufen"_s, 7)); });
    QVERIFY2(error.contains(u"لا اتصال بالخادم"_s), qPrintable(error));
    QVERIFY(failure([&] { store.update(0, drug(u"Panadol"_s, 1)); }).contains(u"لا اتصال"_s));

    QCOMPARE(QProcess::execute(ctl, {u"start"_s, dir}), 0);
    // Another counter's change made before this one is back is not missed.
    PgStore other(info);
    other.read();
    other.add(drug(u"Aspirin"_s, 3));
    QVERIFY(spy.wait(15000));
    QCOMPARE(spy.takeFirst().at(0).toBool(), true);
    QVERIFY(wait_remote(store, table));
    QCOMPARE(table, (DrugTable{drug(u"Panadol"_s, 5), drug(u"Aspirin"_s, 3)}));
    store.update(0, drug(u"Panadol"_s, 1));
    QCOMPARE(PgStore(info).read()[0], drug(u"Panadol"_s, 1));
}

void TestPgStore::counters_at_once()
{
    const QString info = fresh_database(u"counters"_s);
    PgStore seed(info);
    seed.init();
    seed.read();
    seed.append(stock(u"seed"_s, 20));
    const qint64 before = scalar(info, "SELECT count(*) FROM changes");

    auto counters = start_counters(info, 6, 150, "mixed");
    const Outcome o = finish(counters, info);
    QVERIFY2(o.error.isEmpty(), qPrintable(o.error));
    // Every change a counter saved is in the history, and every counter ends where the
    // server is.
    QCOMPARE(scalar(info, "SELECT count(*) FROM changes") - before, qint64(o.saved + 1));
    const QStringList server = server_rows(info);
    QVERIFY(!server.isEmpty());
    for (const QStringList &table : o.tables)
        QCOMPARE(table, server);
    qInfo("%d changes saved, %d conflicts told", o.saved, o.conflicts);
}

void TestPgStore::replace_while_others_edit()
{
    const QString info = fresh_database(u"replace_edit"_s);
    PgStore importer(info);
    importer.init();
    importer.read();
    const DrugTable old_stock = stock(u"old"_s, 30);
    importer.append(old_stock);
    const qint64 before = scalar(info, "SELECT count(*) FROM changes");

    // The counters edit until they have taken the replace, then make 500 edits more each.
    auto counters = start_counters(info, 3, 500, "edits");
    // Replace once every counter is editing the old stock: one that read the stock only
    // after the replace would never meet it.
    QTRY_COMPARE_WITH_TIMEOUT(
        scalar(info, "SELECT count(DISTINCT counter) FROM changes WHERE kind = 'edit'"), qint64(3),
        30000);
    importer.replace(stock(u"new"_s, 25));
    // Not the newest change: the counters' edits go on committing after the replace.
    const qint64 replaced = scalar(info, "SELECT id FROM changes WHERE kind = 'replace'");
    const Outcome o = finish(counters, info);
    QVERIFY2(o.error.isEmpty(), qPrintable(o.error));

    QCOMPARE(scalar(info, "SELECT count(*) FROM changes") - before, qint64(o.saved + 2));
    PgConnection c(info, u"test"_s);
    QVERIFY2(
        c.exec("SELECT count(*) FROM changes WHERE kind = 'edit' AND id > $1", {pg_param(replaced)})
                .integer(0, 0) > 0,
        "the edits did not overlap the replace");
    QVERIFY(o.conflicts > 0);
    // No edit reached an old drug after the replace: the server holds the new stock only.
    QCOMPARE(scalar(info, "SELECT count(*) FROM drugs WHERE name NOT LIKE 'new-%'"), 1);
    const QStringList server = server_rows(info);
    QCOMPARE(server.size(), 26);
    for (const QStringList &table : o.tables)
        QCOMPARE(table, server);
    // The stock the replace found is kept whole, edits included.
    const DrugTable kept = importer.restore(replaced);
    QCOMPARE(kept.size(), old_stock.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        QCOMPARE(kept[i].name, old_stock[i].name);
}

// What the window says of the link: encrypted or not, the server's certificate checked or
// not, as libpq made the connection.
void TestPgStore::link_encrypted_and_checked()
{
    // Beside the server's files, for the server's own user to read.
    const QString dir = qEnvironmentVariable("VELMORA_TEST_PG_DIR");
    const QString crt = dir + u"/server.crt"_s;
    const QString key = dir + u"/server.key"_s;
    QProcess openssl;
    openssl.start(u"openssl"_s,
                  {u"req"_s, u"-new"_s, u"-x509"_s, u"-days"_s, u"2"_s, u"-nodes"_s, u"-subj"_s,
                   u"/CN=localhost"_s, u"-addext"_s, u"subjectAltName=DNS:localhost"_s,
                   u"-keyout"_s, key, u"-out"_s, crt});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        QSKIP("no openssl to make the server's certificate");
    QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
    const QFileInfo owner(dir);
    for (const QString &file : {crt, key})
        QVERIFY(::chown(file.toLocal8Bit().constData(), owner.ownerId(), owner.groupId()) == 0);
    PgConnection admin(test_server(), u"test"_s);
    admin.exec(("ALTER SYSTEM SET ssl_cert_file = '" + crt.toStdString() + "'").c_str());
    admin.exec(("ALTER SYSTEM SET ssl_key_file = '" + key.toStdString() + "'").c_str());
    admin.exec("ALTER SYSTEM SET ssl = on");
    admin.exec("SELECT pg_reload_conf()");
    QTest::qWait(500);
    const QString tcp = qEnvironmentVariable("VELMORA_TEST_PG_TCP")
                            .replace(u"host=127.0.0.1"_s, u"host=localhost"_s);
    const std::vector<std::pair<QString, QString>> links = {
        {u" sslmode=disable"_s, u"الاتصال بالخادم غير مشفّر"_s},
        {u" sslmode=require"_s, u"الاتصال بالخادم مشفّر، لكن شهادة الخادم لم يُتحقَّق منها"_s},
        {u" sslmode=verify-full sslrootcert="_s + crt,
         u"الاتصال بالخادم مشفّر، وشهادة الخادم مُتحقَّق منها"_s},
    };
    QStringList seen;
    for (const auto &[mode, text] : links) {
        PgStore store(tcp + mode);
        const QString error = failure([&] { store.init(); });
        seen << (error.isEmpty() ? store.link_text() : error);
        QCOMPARE(store.encrypted(), !mode.contains(u"disable"_s) && error.isEmpty());
    }
    admin.exec("ALTER SYSTEM RESET ssl");
    admin.exec("ALTER SYSTEM RESET ssl_cert_file");
    admin.exec("ALTER SYSTEM RESET ssl_key_file");
    admin.exec("SELECT pg_reload_conf()");
    for (std::size_t i = 0; i < links.size(); ++i)
        QCOMPARE(seen[qsizetype(i)], links[i].second);
}

QTEST_GUILESS_MAIN(TestPgStore)
#include "pg_store_test.moc"
