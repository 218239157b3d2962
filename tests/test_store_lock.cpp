// The store's lock between two holders, as the program and the companion take it.

#include "core/store/store_lock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

class TestStoreLock : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void second_holder_data();
    void second_holder();
    void released_when_dropped();
    void folder_without_lock_file();
    void held_message_data();
    void held_message();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_store;
};

void TestStoreLock::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_store = m_dir->filePath(u"pharmacy.db"_s);
}

void TestStoreLock::second_holder_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("who");
    QTest::newRow("program open") << StoreLock::PROGRAM.toString() << u"البرنامج مفتوح"_s;
    QTest::newRow("companion writing") << StoreLock::COMPANION.toString() << u"velmora-cli"_s;
}

void TestStoreLock::second_holder()
{
    QFETCH(QString, first);
    QFETCH(QString, who);
    QVERIFY(!StoreLock::held_elsewhere(m_store));
    const StoreLock a(m_store, first);
    QCOMPARE(a.state(), StoreLock::State::Held);
    QVERIFY(StoreLock::held_elsewhere(m_store));
    const StoreLock::Holder holder = StoreLock::holder(m_store);
    QCOMPARE(holder.pid, qint64(::getpid()));
    QCOMPARE(holder.program, first);

    const StoreLock b(m_store, StoreLock::COMPANION);
    QCOMPARE(b.state(), StoreLock::State::HeldElsewhere);
    QVERIFY2(b.reason().contains(who) && b.reason().contains(QString::number(::getpid())),
             qPrintable(b.reason()));
    // The refused one did not write itself in as the holder.
    QCOMPARE(StoreLock::holder(m_store).program, first);
    // Another store is not concerned.
    const StoreLock other(m_dir->filePath(u"other.db"_s), StoreLock::PROGRAM);
    QVERIFY(other.held());
}

void TestStoreLock::released_when_dropped()
{
    auto first = std::make_unique<StoreLock>(m_store, StoreLock::PROGRAM);
    QVERIFY(first->held());
    first.reset();
    QVERIFY(!StoreLock::held_elsewhere(m_store));
    const StoreLock second(m_store, StoreLock::COMPANION);
    QVERIFY(second.held());
    QCOMPARE(StoreLock::holder(m_store).program, StoreLock::COMPANION.toString());
}

void TestStoreLock::folder_without_lock_file()
{
    const StoreLock lock(m_dir->filePath(u"missing/pharmacy.db"_s), StoreLock::PROGRAM);
    QCOMPARE(lock.state(), StoreLock::State::Unavailable);
    QVERIFY2(lock.reason().contains(u"missing/pharmacy.db.lock"_s), qPrintable(lock.reason()));
    QVERIFY(!StoreLock::held_elsewhere(m_dir->filePath(u"missing/pharmacy.db"_s)));
}

void TestStoreLock::held_message_data()
{
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("expected");
    QTest::newRow("program")
        << qint64(42) << u"velmora"_s
        << u"البرنامج مفتوح على ملف البيانات هذا (العملية 42)؛ أغلقه ثم أعد المحاولة."_s;
    QTest::newRow("companion") << qint64(7) << u"velmora-cli"_s
                               << u"أمر آخر من velmora-cli يكتب في ملف البيانات الآن (العملية "
                                  "7)؛ أعد المحاولة بعد انتهائه."_s;
    QTest::newRow("unknown holder")
        << qint64(0) << QString()
        << u"برنامج آخر يكتب في ملف البيانات الآن؛ أعد المحاولة بعد انتهائه."_s;
}

void TestStoreLock::held_message()
{
    QFETCH(qint64, pid);
    QFETCH(QString, program);
    QFETCH(QString, expected);
    QCOMPARE(StoreLock::held_message({pid, program}), expected);
}

QTEST_GUILESS_MAIN(TestStoreLock)
#include "test_store_lock.moc"
