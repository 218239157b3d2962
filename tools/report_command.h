#pragma once

// `velmora-cli report`: one of the printed reports of the stored inventory, as a PDF file.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>

class QCoreApplication;
class Store;

inline constexpr QStringView REPORT_SYNOPSIS =
    u"report reorder|expiry|inventory --pdf FILE [--filter all|low|expiring|expired] "
    "[--search TEXT]";
inline constexpr QStringView REPORT_HELP =
    u"Write a report of the stored inventory as an A4 PDF file: reorder (quantity 10 or less, "
    "lowest first), expiry (expired or expiring within 90 days, soonest first, with the chart "
    "of the next 12 months) or inventory (the rows the inventory page shows for --filter and "
    "--search, in the store's order, under the dashboard's figures).";

// A fault in the command's arguments, worded for the usage message.
struct ReportUsageError
{
    QString message;
};

// Runs the command with the arguments after its name, over the store that `store` opens
// once the arguments are read. Throws ReportUsageError, or VelmoraError with the
// description printed for a failure (a store that cannot be read among them).
int run_report(const QStringList &args, const std::function<Store &()> &store);

// The companion's application object: for a report a QGuiApplication, on the offscreen
// platform unless one is chosen, so that it can lay out text without a display; otherwise
// a QCoreApplication.
std::unique_ptr<QCoreApplication> make_application(int &argc, char **argv);
