// One window per store: the socket's name, the request to show the window, and its answer.

#include "ui/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

using namespace Qt::StringLiterals;

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void server_name_data();
    void server_name();
    void asks_the_running_one();
    void nobody_answers();
    void answers_a_start_that_came_first();
    void socket_left_behind_data();
    void socket_left_behind();
    void live_socket_kept();
    void brings_a_minimized_window_back();

private:
    QTemporaryDir m_dir;
};

void TestSingleInstance::server_name_data()
{
    QTest::addColumn<QString>("spelling");
    QTest::addColumn<bool>("same");
    QTest::newRow("same path") << u"Velmora/pharmacy.db"_s << true;
    QTest::newRow("with ..") << u"Velmora/../Velmora/pharmacy.db"_s << true;
    QTest::newRow("through a linked folder") << u"link/pharmacy.db"_s << true;
    QTest::newRow("other file") << u"Velmora/other.db"_s << false;
    QTest::newRow("other folder") << u"Other/pharmacy.db"_s << false;
}

void TestSingleInstance::server_name()
{
    QFETCH(QString, spelling);
    QFETCH(bool, same);
    const QDir work(m_dir.path());
    QVERIFY(work.mkpath(u"Velmora"_s));
    QVERIFY(work.mkpath(u"Other"_s));
    QFile::link(work.filePath(u"Velmora"_s), work.filePath(u"link"_s));
    const QString name = SingleInstance::server_name(work.filePath(u"Velmora/pharmacy.db"_s));
    QVERIFY(name.startsWith(u"velmora-"_s));
    QCOMPARE(SingleInstance::server_name(work.filePath(spelling)) == name, same);
}

void TestSingleInstance::asks_the_running_one()
{
    const QString store = m_dir.filePath(u"a.db"_s);
    SingleInstance first(store);
    QVERIFY(first.listen());
    QSignalSpy spy(&first, &SingleInstance::show_requested);
    QVERIFY(SingleInstance::ask_to_show(store, 3000));
    QCOMPARE(spy.size(), 1);
    QVERIFY(SingleInstance::ask_to_show(store, 3000));
    QCOMPARE(spy.size(), 2);
    // A start on another store finds nobody.
    QVERIFY(!SingleInstance::ask_to_show(m_dir.filePath(u"b.db"_s), 300));
    QCOMPARE(spy.size(), 2);
}

void TestSingleInstance::nobody_answers()
{
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!SingleInstance::ask_to_show(m_dir.filePath(u"nobody.db"_s), 500));
    QVERIFY2(clock.elapsed() >= 450 && clock.elapsed() < 3000,
             qPrintable(QString::number(clock.elapsed())));

    // A server of that name that never answers does not hold the start forever.
    const QString store = m_dir.filePath(u"silent.db"_s);
    QLocalServer silent;
    QVERIFY(silent.listen(SingleInstance::server_name(store)));
    clock.restart();
    QVERIFY(!SingleInstance::ask_to_show(store, 500));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
}

void TestSingleInstance::answers_a_start_that_came_first()
{
    // The second start may ask while the first is still starting: it keeps trying.
    const QString store = m_dir.filePath(u"late.db"_s);
    SingleInstance first(store);
    QSignalSpy spy(&first, &SingleInstance::show_requested);
    QTimer::singleShot(400, &first, [&first] { first.listen(); });
    QVERIFY(SingleInstance::ask_to_show(store, 3000));
    QCOMPARE(spy.size(), 1);
}

void TestSingleInstance::socket_left_behind_data()
{
    QTest::addColumn<bool>("holds_lock");
    QTest::newRow("the next holder of the lock") << true;
    // A store whose folder cannot hold a lock file: the socket alone keeps to one window.
    QTest::newRow("a run without a lock") << false;
}

void TestSingleInstance::socket_left_behind()
{
    // A run that crashed leaves its socket file; the next run listens anyway.
    QFETCH(bool, holds_lock);
    const QString store = m_dir.filePath(u"crashed.db"_s);
    QLocalServer probe;
    QVERIFY(probe.listen(SingleInstance::server_name(store)));
    const QString socket_path = probe.fullServerName();
    probe.close();
    QFile stale(socket_path);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    QLocalServer plain;
    QVERIFY(!plain.listen(SingleInstance::server_name(store)));

    SingleInstance next(store);
    QVERIFY(next.listen(holds_lock));
    QVERIFY(next.listening());
    QVERIFY(SingleInstance::ask_to_show(store, 3000));
}

void TestSingleInstance::live_socket_kept()
{
    // A run without the lock never takes the socket of a run that is still answering.
    const QString store = m_dir.filePath(u"open.db"_s);
    SingleInstance first(store);
    QVERIFY(first.listen());
    SingleInstance second(store);
    QVERIFY(!second.listen(false));
    QSignalSpy spy(&first, &SingleInstance::show_requested);
    QVERIFY(SingleInstance::ask_to_show(store, 3000));
    QCOMPARE(spy.size(), 1);
}

void TestSingleInstance::brings_a_minimized_window_back()
{
    QWidget window;
    window.resize(300, 200);
    window.showMinimized();
    QVERIFY(window.isMinimized());
    SingleInstance::bring_to_front(&window);
    QVERIFY(!window.isMinimized());
    QVERIFY(window.isVisible());
}

QTEST_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
