#include "core/stock/reapply.h"

#include "core/text/text.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The position of the row a change found: the row of the same identity, as long as it
// still holds what the change found there; a row no store had taken yet (id 0) is one of
// those the pending changes added, found by its content, preferring the position it had.
// Taken rows are passed over. -1 when there is none.
qsizetype find_row(const DrugTable &table, const DrugRecord &record, std::size_t was,
                   const std::vector<bool> &taken)
{
    const auto fits = [&](std::size_t i) {
        return !taken[i] && table[i].id == record.id && table[i] == record;
    };
    if (was < table.size() && fits(was))
        return qsizetype(was);
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (fits(i))
            return qsizetype(i);
    }
    return -1;
}

void append(DrugTable &table, const DrugTable &records, Change &applied)
{
    applied.rows.clear();
    for (const DrugRecord &r : records) {
        applied.rows.push_back(table.size());
        table.push_back(r);
    }
}

} // namespace

Reapplied reapply(DrugTable fresh, const std::vector<Change> &pending)
{
    Reapplied result;
    for (const Change &change : pending) {
        Change applied = change;
        switch (change.kind) {
        case Change::Kind::Add:
        case Change::Kind::Append:
            append(fresh, change.records, applied);
            break;
        case Change::Kind::Replace:
            applied.previous = fresh;
            fresh = change.records;
            break;
        case Change::Kind::Update: {
            if (change.rows.empty() || change.previous.empty() || change.records.empty())
                continue;
            const std::vector<bool> taken(fresh.size(), false);
            const qsizetype at = find_row(fresh, change.previous[0], change.rows[0], taken);
            if (at < 0) {
                result.missed << u"لم يُطبّق تعديل «%1»: تغيّر هذا الدواء أو حُذف في ملف البيانات"_s
                                     .arg(isolated(change.previous[0].name));
                continue;
            }
            applied.rows = {std::size_t(at)};
            fresh[std::size_t(at)] = change.records[0];
            fresh[std::size_t(at)].id = change.previous[0].id;
            break;
        }
        case Change::Kind::Remove: {
            std::vector<bool> taken(fresh.size(), false);
            std::vector<std::size_t> rows;
            DrugTable previous;
            for (std::size_t k = 0; k < change.previous.size(); ++k) {
                const std::size_t was = k < change.rows.size() ? change.rows[k] : fresh.size();
                const qsizetype at = find_row(fresh, change.previous[k], was, taken);
                if (at < 0) {
                    // Already gone: nothing is lost, but the user asked for it.
                    result.missed << u"«%1» لم يعد في ملف البيانات، فلم يُحذف"_s.arg(
                        isolated(change.previous[k].name));
                    continue;
                }
                taken[std::size_t(at)] = true;
                rows.push_back(std::size_t(at));
            }
            std::sort(rows.begin(), rows.end());
            for (std::size_t at : rows)
                previous.push_back(fresh[at]);
            for (auto it = rows.rbegin(); it != rows.rend(); ++it)
                fresh.erase(fresh.begin() + qsizetype(*it));
            if (rows.empty())
                continue;
            applied.rows = std::move(rows);
            applied.previous = std::move(previous);
            break;
        }
        }
        result.changes.push_back(std::move(applied));
    }
    result.table = std::move(fresh);
    return result;
}
