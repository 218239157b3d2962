/*
 * Turns a spreadsheet into a drug table in three steps: read_raw loads the cells, guess_mapping
 * proposes a source column for each key from the headings, and apply_mapping copies the chosen
 * columns under the keys' own names and normalizes them. SYNONYMS, KEYS and ColumnMapping share
 * one index order, so they must change together.
 */
#include "core/excel_io.h"

#include "core/sheet_reader.h"

using namespace Qt::StringLiterals;

// Lower-case already, so that matching only lower-cases the heading.
const std::array<std::vector<QStringView>, 6> SYNONYMS = {{
    {u"اسم الدواء", u"اسم الصنف", u"الدواء", u"الصنف", u"name", u"drug", u"item", u"product",
     u"medicine"},
    {u"الكمية", u"كمية", u"الرصيد", u"المخزون", u"qty", u"quantity", u"stock"},
    {u"سعر التكلفة", u"التكلفة", u"تكلفة", u"سعر الشراء", u"شراء", u"cost", u"purchase"},
    {u"سعر البيع", u"البيع", u"سعر الجمهور", u"الجمهور", u"price", u"sell", u"retail"},
    {u"تاريخ الانتهاء", u"الانتهاء", u"الصلاحية", u"صلاحية", u"expiry", u"expire", u"exp"},
    {u"رقم التشغيلة", u"التشغيلة", u"تشغيلة", u"باتش", u"batch", u"lot"},
}};

RawTable read_raw(const QString &path)
{
    // The suffix runs from the last full stop of the last component; a name without one
    // has none.
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The comparison includes the full stop and ignores case; a name with any other suffix, or
    // none, goes to read_xls.
    if (dot >= 0 && name.mid(dot).toLower() == u".xlsx")
        return read_xlsx(path);
    return read_xls(path);
}

ColumnMapping guess_mapping(const std::vector<Cell> &columns)
{
    std::vector<QString> headers;
    headers.reserve(columns.size());
    for (const Cell &column : columns)
        headers.push_back(lowered(trimmed(cell_text(column))));

    ColumnMapping mapping{};
    std::vector<bool> taken(columns.size(), false);
    // Earlier keys choose first, and the leftmost free heading containing any of the key's words
    // wins. With "Item price", "Name", key 0 takes column 0 through "item", leaving key 3
    // unmapped.
    for (std::size_t key = 0; key < KEYS.size(); ++key) {
        for (std::size_t c = 0; c < headers.size() && !mapping[key]; ++c) {
            if (taken[c])
                continue;
            for (QStringView word : SYNONYMS[key]) {
                if (headers[c].contains(word)) {
                    mapping[key] = int(c);
                    taken[c] = true;
                    break;
                }
            }
        }
    }
    return mapping;
}

DrugTable apply_mapping(const RawTable &raw, const ColumnMapping &mapping)
{
    const int width = int(raw.columns.size());
    RawTable picked;
    std::vector<int> sources;
    for (std::size_t key = 0; key < KEYS.size(); ++key) {
        if (!mapping[key])
            continue;
        const int column = *mapping[key];
        if (column < 0 || column >= width)
            throw VelmoraError(u"العمود رقم %1 غير موجود في الملف."_s.arg(column + 1));
        // normalize finds columns by exact key text. An unmapped key gets no column and reads as
        // missing; without names, every row is dropped.
        picked.columns.emplace_back(KEYS[key].toString());
        sources.push_back(column);
    }
    picked.rows.reserve(raw.rows.size());
    for (const std::vector<Cell> &row : raw.rows) {
        std::vector<Cell> cells;
        cells.reserve(sources.size());
        // Short rows are padded with missing cells, keeping each row as wide as picked.columns.
        for (int column : sources)
            cells.push_back(column < int(row.size()) ? row[column] : Cell{});
        picked.rows.push_back(std::move(cells));
    }
    return normalize(picked);
}
