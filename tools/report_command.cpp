/*
 * Carries out the report command in a fixed order: the arguments are read and checked, then the
 * target path, and only then is the store opened, loaded and drawn into the PDF. Faults in the
 * arguments leave as ReportUsageError, later failures as VelmoraError under one common prefix. The
 * drawing relies on the application object that make_application builds beforehand.
 */
#include "report_command.h"

#include "core/base/clock.h"
#include "core/stock/report_data.h"
#include "core/store/storage.h"
#include "core/store/store.h"
#include "report/report_render.h"

#include <QDateTime>
#include <QDir>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>

#include "cli_output.h"

using namespace Qt::StringLiterals;

namespace {

// The value of "--name VALUE" or "--name=VALUE" when args[at] is that option; `at` moves
// past what it took.
std::optional<QString> _option(const QStringList &args, qsizetype &at, QStringView name)
{
    const QString &arg = args[at];
    // The size test guards the index. "--pdf=a.pdf" gives "a.pdf", "--pdf=" gives an empty value,
    // and "--pdfx" is not this option.
    if (arg.startsWith(name) && arg.size() > name.size() && arg[name.size()] == u'=')
        return arg.mid(name.size() + 1);
    if (arg != name)
        return std::nullopt;
    // An option after it is the value missing, never a file or a text named like an option
    // (such a value is given as --name=VALUE).
    if (at + 1 >= args.size() || args[at + 1].startsWith(u"--"_s))
        throw ReportUsageError{u"%1 needs a value"_s.arg(name)};
    // Leaves `at` on the value, and the caller's loop then steps past it.
    return args[++at];
}

} // namespace

int run_report(const QStringList &args, const std::function<Store &()> &store)
{
    std::optional<ReportKind> kind;
    QString pdf;
    // Optional, so that an option given with its default value still counts as given: "expiry
    // --filter all" is refused.
    std::optional<StockFilter> filter;
    std::optional<QString> search;
    for (qsizetype at = 0; at < args.size(); ++at) {
        if (const auto value = _option(args, at, u"--pdf")) {
            pdf = *value;
        } else if (const auto value = _option(args, at, u"--filter")) {
            filter = filter_from_key(*value);
            if (!filter)
                throw ReportUsageError{u"unknown filter '%1'"_s.arg(*value)};
        } else if (const auto value = _option(args, at, u"--search")) {
            search = *value;
        } else if (!kind && !args[at].startsWith(u"--"_s)) {
            kind = report_from_key(args[at]);
            if (!kind)
                throw ReportUsageError{u"unknown report '%1'"_s.arg(args[at])};
        } else {
            throw ReportUsageError{u"unexpected argument '%1'"_s.arg(args[at])};
        }
    }
    if (!kind)
        throw ReportUsageError{u"the report is missing (reorder, expiry or inventory)"_s};
    // An empty value, as from "--pdf=", is reported as missing too.
    if (pdf.isEmpty())
        throw ReportUsageError{u"--pdf FILE is missing"_s};
    if ((filter || search) && *kind != ReportKind::Inventory)
        throw ReportUsageError{u"--filter and --search belong to the inventory report"_s};
    // Never where the export may not write: over the store, its safety copies or beside them.
    if (const QString refusal = target_refusal(pdf); !refusal.isEmpty())
        throw VelmoraError(u"فشل إنشاء التقرير: "_s + refusal);

    // Opening the store happens inside the try, so its failure gets the same prefix as one in
    // loading or drawing.
    try {
        const DrugTable table = load_readable(store()).table;
        // Taken once, so the row filter and the report agree on the day even if midnight passes
        // between them.
        const QDate day = today();
        const std::vector<std::size_t> rows =
            *kind == ReportKind::Inventory ? shown_rows(table, filter.value_or(StockFilter::All),
                                                        search.value_or(QString()), day)
                                           : std::vector<std::size_t>();
        write_report_pdf(make_report(*kind, table, rows, day, now()), pdf);
    } catch (const std::exception &e) {
        throw VelmoraError(u"فشل إنشاء التقرير: "_s + QString::fromUtf8(e.what()));
    }
    print(stdout, u"تم حفظ التقرير في "_s + QDir::toNativeSeparators(pdf));
    return 0;
}

std::unique_ptr<QCoreApplication> make_application(int &argc, char **argv)
{
    // Reads argv directly because no application object exists yet; the platform variable must be
    // set before QGuiApplication is constructed. Qt keeps the reference to argc, so argc and argv
    // must outlive the returned object.
    if (argc > 1 && std::strcmp(argv[1], "report") == 0) {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::make_unique<QGuiApplication>(argc, argv);
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}
