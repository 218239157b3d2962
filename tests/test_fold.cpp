/*
 * Pins down the search keys that fold() makes from Arabic and other text, and checks that
 * FoldIndex finds rows by them. Qt Test feeds the rows of a _data method one at a time to the
 * method of the same name, so a new case needs just a new row. In the index tests assign() takes
 * the whole table, set_row() replaces one row, and find() fills one flag per row for a needle that
 * is already folded.
 */
#include "core/stock/drug.h"
#include "core/text/fold.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestFold : public QObject
{
    Q_OBJECT

private slots:
    void folds_data();
    void folds();
    void finds_data();
    void finds();
    void edited_rows();
};

namespace {

DrugRecord drug(const QString &name, const QString &batch = {})
{
    DrugRecord r;
    r.name = name;
    r.batch = batch;
    return r;
}

} // namespace

void TestFold::folds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");

    QTest::newRow("ascii lower-cased") << u"Panadol EXTRA 500"_s << u"panadol extra 500"_s;
    QTest::newRow("alef with hamza above") << u"أموكسيسيلين"_s << u"اموكسيسيلين"_s;
    QTest::newRow("alef with hamza below") << u"إنسولين"_s << u"انسولين"_s;
    QTest::newRow("alef with madda") << u"آمن"_s << u"امن"_s;
    QTest::newRow("alef wasla") << u"ٱلدواء"_s << u"الدواء"_s;
    // Alef followed by the combining hamza U+0654 is the same text as the single letter with hamza
    // above, so both spellings must end as bare alef.
    QTest::newRow("hamza as a combining mark") << u"ا\u0654موكس"_s << u"اموكس"_s;
    QTest::newRow("teh marbuta at a word's end") << u"صيدلية الشفاء"_s << u"صيدليه الشفاء"_s;
    QTest::newRow("teh marbuta at the text's end") << u"حبة"_s << u"حبه"_s;
    QTest::newRow("teh marbuta before a letter stays") << u"ةب"_s << u"ةب"_s;
    // The diacritic after the teh marbuta must not count as a following letter, or the word would
    // keep its ending and no longer share a key with the plain حبة.
    QTest::newRow("teh marbuta before a diacritic at the end") << u"حبةٌ"_s << u"حبه"_s;
    QTest::newRow("alef maqsura") << u"مستشفى"_s << u"مستشفي"_s;
    QTest::newRow("tashkeel") << u"دَوَاءٌ مُسَكِّنٌ"_s << u"دواء مسكن"_s;
    QTest::newRow("dagger alef") << u"هٰذا"_s << u"هذا"_s;
    QTest::newRow("tatweel") << u"بـــنادول"_s << u"بنادول"_s;
    QTest::newRow("Arabic-Indic digits") << u"٨١٥"_s << u"815"_s;
    QTest::newRow("Eastern Arabic-Indic digits") << u"۸۱۵ ۴۵۶"_s << u"815 456"_s;
    // Greek has two small sigmas. Both must give σ, even at a word's end, so that capital and
    // small spellings share a key.
    QTest::newRow("final sigma") << u"ΣΊΣΥΦΟΣ"_s << u"σίσυφοσ"_s;
    QTest::newRow("final sigma in lower case") << u"σίσυφος"_s << u"σίσυφοσ"_s;
    // One character becomes two here, so a key can be longer than its text.
    QTest::newRow("sharp s") << u"Straße"_s << u"strasse"_s;
    QTest::newRow("capital sharp s") << u"STRAẞE"_s << u"strasse"_s;
    QTest::newRow("Latin ligature") << u"ﬁlm"_s << u"film"_s;
    QTest::newRow("lam-alef ligature") << u"ﻻ"_s << u"لا"_s;
    QTest::newRow("lam-alef with hamza ligature") << u"ﻷ"_s << u"لا"_s;
    QTest::newRow("presentation forms") << u"ﺑﻨﺎﺩﻭﻝ"_s << u"بنادول"_s;
    QTest::newRow("full-width Latin") << u"ＰＡＮ"_s << u"pan"_s;
    QTest::newRow("decomposed accent composes") << u"Cafe\u0301"_s << u"café"_s;
    QTest::newRow("accents stay") << u"Café"_s << u"café"_s;
    QTest::newRow("controls dropped") << u"a\u0001b\u0085c"_s << u"abc"_s;
    QTest::newRow("direction marks dropped") << u"\u200Fدواء\u061C"_s << u"دواء"_s;
    QTest::newRow("overrides, embeddings and isolates dropped")
        << u"\u202ELODANAP\u202C \u202Ax\u202By\u202Dz \u2066a\u2067b\u2068c\u2069"_s
        << u"lodanap xyz abc"_s;
    QTest::newRow("Cyrillic") << u"АСПИРИН"_s << u"аспирин"_s;
    QTest::newRow("hamza on waw and yeh stay") << u"مؤقت بيئة"_s << u"مؤقت بيئه"_s;
    QTest::newRow("runs of spaces to one") << u"فيتامين  سي   500"_s << u"فيتامين سي 500"_s;
    QTest::newRow("spaces of other widths to one") << u"a\u00A0 \u2003b"_s << u"a b"_s;
    // Dropping the tab must not leave its two neighbours as a double space.
    QTest::newRow("a control between spaces") << u"a \t b"_s << u"a b"_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestFold::folds()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    QCOMPARE(fold(text), key);
    // A key is its own fold, so a folded needle folds no further.
    QCOMPARE(fold(key), key);
}

void TestFold::finds_data()
{
    QTest::addColumn<QString>("needle");
    QTest::addColumn<QList<int>>("rows");

    // The numbers are rows of the table built in finds(): 0 and 1 have an Arabic name and a batch,
    // 2 has no batch, 3 is the Latin one.
    QTest::newRow("bare alef finds hamza forms") << u"اموكس"_s << QList<int>{0};
    QTest::newRow("hamza below") << u"انسولين"_s << QList<int>{1};
    // The needle folds to 815, which is the whole batch of row 1 and the tail of LOT-815 in row 3.
    QTest::newRow("digits of the batch") << u"٨١٥"_s << QList<int>{1, 3};
    QTest::newRow("heh finds teh marbuta") << u"شراب الكحه"_s << QList<int>{2};
    QTest::newRow("teh marbuta finds itself") << u"شراب الكحة"_s << QList<int>{2};
    QTest::newRow("case of Latin") << u"PANADOL"_s << QList<int>{3};
    QTest::newRow("one character") << u"ن"_s << QList<int>{0, 1};
    QTest::newRow("within the batch only") << u"lot-"_s << QList<int>{3};
    QTest::newRow("never across name and batch") << u"olot"_s << QList<int>{};
    QTest::newRow("longer than every key") << u"اموكسيسيلين اموكسيسيلين"_s << QList<int>{};
    QTest::newRow("two spaces find one") << u"شراب  الكحة"_s << QList<int>{2};
    QTest::newRow("empty needle finds all") << QString() << QList<int>{0, 1, 2, 3};
}

void TestFold::finds()
{
    QFETCH(QString, needle);
    QFETCH(QList<int>, rows);

    FoldIndex index;
    index.assign(DrugTable{drug(u"أموكسيسيلين"_s, u"A-1"_s), drug(u"إنسولين"_s, u"815"_s),
                           drug(u"شراب   الكحة"_s), drug(u"Panadol"_s, u"LOT-815"_s)});
    std::vector<unsigned char> hits;
    index.find(fold(needle), hits);
    // One flag per row is expected, even when nothing matches.
    QCOMPARE(hits.size(), std::size_t(4));
    QList<int> found;
    for (std::size_t row = 0; row < hits.size(); ++row) {
        if (hits[row])
            found.append(int(row));
    }
    QCOMPARE(found, rows);
    for (std::size_t row = 0; row < hits.size(); ++row)
        QCOMPARE(index.contains(row, fold(needle)), bool(hits[row]));
}

// Edited rows are found by their new texts only, the old ones left in the buffer belong to no
// row, and enough edits pack the buffer without losing a row: after every edit the index
// answers as folding every row again would.
void TestFold::edited_rows()
{
    DrugTable table;
    for (int i = 0; i < 12; ++i)
        table.push_back(drug(u"دواء %1"_s.arg(i), u"B%1"_s.arg(i % 4)));
    FoldIndex index;
    index.assign(table);
    // These go to find() as they stand, so they must be written in folded form, such as b2 for
    // batch B2.
    const QStringList needles = {u"دواء 1"_s, u"b2"_s, u"دواء"_s, u"جديد"_s, u"3"_s, u"ء 1"_s};
    // All twelve rows are edited, and rows 0, 3, 7 and 11 more than once, so that a text which was
    // itself an edit is replaced too.
    const int edits[] = {3, 0, 11, 3, 7, 7, 1, 10, 5, 3, 0, 2, 9, 4, 6, 8, 11, 3};
    int n = 0;
    for (int row : edits) {
        ++n;
        // The table changes first, since both set_row() and the expected flags are taken from it.
        // Row 3 ends as name 18 with batch B3, as 18 % 5 is 3.
        table[std::size_t(row)] = drug(u"جديد %1"_s.arg(n), u"B%1"_s.arg(n % 5));
        index.set_row(std::size_t(row), table[std::size_t(row)]);
        for (const QString &needle : needles) {
            std::vector<unsigned char> hits, expected;
            // Name and batch are searched apart, so a match may not span the two.
            for (const DrugRecord &r : table)
                expected.push_back(fold(r.name).contains(needle) || fold(r.batch).contains(needle));
            index.find(needle, hits);
            QCOMPARE(hits, expected);
        }
    }

    QCOMPARE(index.size(), table.size());
    QCOMPARE(index.name_key(1), fold(table[1].name));
    QCOMPARE(index.batch_key(2), fold(table[2].batch));
}

QTEST_GUILESS_MAIN(TestFold)
#include "test_fold.moc"
