/*
 * Runs read_xls over folders of workbooks and checks either the table it returns or the message of
 * the VelmoraError it throws. Each _data slot fills the rows that Qt Test passes one at a time to
 * the slot named without that suffix, so the columns declared there must match the QFETCH names.
 * Rows for readable and old workbooks come from directory listings, so a file added to a listed
 * folder under a matching name becomes a test with no code change. Refusals are listed by hand,
 * because each file is paired with a part of its message.
 */
#include "core/sheets/sheet_reader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <map>

#include "support/tables.h"

using namespace Qt::StringLiterals;

namespace {

const QString DATA = QStringLiteral(VELMORA_TEST_DATA);

// An empty listing, which a missing folder gives too, aborts the whole program, so a wrong data
// path cannot pass for a test with nothing to check. Row names carry the folder, which keeps equal
// file names from two folders apart.
void add_files(const QString &folder, const QStringList &patterns)
{
    const QDir dir(DATA + u'/' + folder);
    const QStringList names = dir.entryList(patterns, QDir::Files, QDir::Name);
    if (names.isEmpty())
        qFatal("no files in %s", qPrintable(dir.path()));
    for (const QString &name : names)
        QTest::newRow(qPrintable(folder + u'/' + name)) << dir.filePath(name);
}

bool has_arabic_letter(const QString &text)
{
    // The range runs from hamza to yeh. Arabic-Indic digits (from U+0660) and the Arabic comma
    // (U+060C) lie outside it, so a message with nothing but those does not count.
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x0621 && c.unicode() <= 0x064A; });
}

} // namespace

// Reads real and generated .xls workbooks and checks the tables they give.
class TestXls : public QObject
{
    Q_OBJECT

private slots:
    void reads_workbooks_data();
    void reads_workbooks();
    void old_formats_read_or_refuse_data();
    void old_formats_read_or_refuse();
    void refuses_broken_files_data();
    void refuses_broken_files();
};

void TestXls::reads_workbooks_data()
{
    QTest::addColumn<QString>("path");
    // Real workbooks against the reference reading, and generated ones (split shared
    // strings, code page 1256, every cell record kind, a shared-string table shorter than
    // it says) against the tables their script says they hold.
    add_files(u"corpus/xls"_s, {u"*.xls"_s});
    add_files(u"fixtures/xls"_s, {u"good-*.xls"_s, u"sst-*.xls"_s});
}

void TestXls::reads_workbooks()
{
    QFETCH(QString, path);
    const QFileInfo info(path);
    // The suffix is added to the full name: good-a.xls looks for good-a.xls.json beside it, then
    // in the corpus folder of expected tables.
    QString json = info.dir().filePath(info.fileName() + u".json"_s);
    if (!QFile::exists(json))
        json = DATA + u"/corpus/expected/xls/"_s + info.fileName() + u".json"_s;
    if (!QFile::exists(json))
        QSKIP("the file has no table to compare with");
    RawTable got;
    try {
        got = read_xls(path);
    } catch (const VelmoraError &e) {
        QFAIL(qPrintable(e.message()));
    }
    const QString diff = difference(got, expected_table(json));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestXls::old_formats_read_or_refuse_data()
{
    QTest::addColumn<QString>("path");
    add_files(u"corpus/old"_s, {u"*"_s});
}

// Two outcomes pass: a table equal to the expected one, or a VelmoraError with Arabic text,
// whatever its reason.
void TestXls::old_formats_read_or_refuse()
{
    QFETCH(QString, path);
    // Used only once read_xls has returned, so a file that is refused needs no expected table.
    const QString json =
        DATA + u"/corpus/expected/old/"_s + QFileInfo(path).fileName() + u".json"_s;
    try {
        const RawTable got = read_xls(path);
        const QString diff = difference(got, expected_table(json));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    } catch (const VelmoraError &e) {
        QVERIFY2(has_arabic_letter(e.message()), qPrintable(e.message()));
    }
}

void TestXls::refuses_broken_files_data()
{
    // Each file must be refused for its own fault: the message names it.
    QTest::addColumn<QString>("path");
    // Matched as a case-sensitive part of the message, so rewording a message in the reader means
    // changing the text here.
    QTest::addColumn<QString>("reason");
    const QString bad = DATA + u"/corpus/bad/"_s;
    const QString fixtures = DATA + u"/fixtures/xls/"_s;
    const QString password = u"كلمة مرور"_s;
    const QString not_compound = u"ليس ملفاً مركباً"_s;
    QTest::newRow("encrypted xlsx package") << bad + u"calamine-pass_protected.xlsx"_s << password;
    QTest::newRow("RC4-encrypted workbook")
        << bad + u"sheetjs-password_2002_128_strong.xls"_s << password;
    QTest::newRow("FILEPASS record") << fixtures + u"filepass.xls"_s << password;
    QTest::newRow("not a workbook") << bad + u"calamine-too_small.xls"_s << not_compound;
    QTest::newRow("text file") << fixtures + u"text.xls"_s << not_compound;
    QTest::newRow("empty file") << fixtures + u"empty.xls"_s << u"فارغ"_s;
    // This row and the next expect the same reason, whichever extension the package carries.
    QTest::newRow("xlsx renamed .xls") << fixtures + u"renamed-xlsx.xls"_s << u"xlsx"_s;
    QTest::newRow("xlsx read as .xls") << DATA + u"/corpus/xlsx/readxl-types.xlsx"_s << u"xlsx"_s;
    QTest::newRow("looping sector chain") << fixtures + u"loop-chain.xls"_s << u"سلسلة قطاعات"_s;
    // libgsf drops a directory entry longer than the file, so the stream is not found.
    QTest::newRow("stream longer than file") << fixtures + u"stream-size-lie.xls"_s << u"دفق"_s;
    QTest::newRow("no workbook stream") << fixtures + u"no-workbook-stream.xls"_s << u"دفق"_s;
    QTest::newRow("record too long") << fixtures + u"long-record.xls"_s << u"أطول"_s;
    QTest::newRow("truncated record") << fixtures + u"truncated.xls"_s << u"مقطوع"_s;
    // The text is read for what its records hold; the stream then ends inside a record.
    QTest::newRow("CONTINUE without end") << fixtures + u"endless-continue.xls"_s << u"مقطوع"_s;
    QTest::newRow("sheet offset beyond stream")
        << fixtures + u"sheet-offset.xls"_s << u"موضع ورقة العمل"_s;
}

void TestXls::refuses_broken_files()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    try {
        read_xls(path);
        // QFAIL does not raise a VelmoraError, so the handler below cannot take this failure for a
        // refusal.
        QFAIL("the file was read as a workbook");
    } catch (const VelmoraError &e) {
        QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
    }
}

// Runs the tests on a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestXls)
#include "test_xls.moc"
