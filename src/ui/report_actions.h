#pragma once

#include "core/stock/report_data.h"

#include <QObject>
#include <QString>

class InventoryPage;
class QPushButton;

// The inventory page's print button and its menu: the reorder list, the expiry list and
// the inventory as the page shows it, on paper (through the print preview) or as a PDF
// file. Reports are made at the moment they are asked for, from the model's table.
class ReportActions : public QObject
{
    Q_OBJECT

public:
    explicit ReportActions(InventoryPage *page);

    QPushButton *button() const { return m_button; }

    // The report as it would be printed now; the inventory report lists the page's rows
    // in the order its view shows them.
    Report report(ReportKind kind) const;

    // Opens the print preview, from which the print dialog prints. Its first pages show at
    // once; the others are painted next under a progress dialog (LongWork), whose cancel
    // leaves the preview with the pages painted so far. Printing is under one too; cancelled,
    // the print job is abandoned.
    void print(ReportKind kind);
    // Asks for a PDF file (".pdf" added when missing) and writes the report to it.
    void save_pdf(ReportKind kind);
    // Writes the report to the path under a progress dialog and tells how it went; cancelled,
    // no file is written and an existing one stays as it was.
    void write_pdf(ReportKind kind, const QString &path);

signals:
    void notify(const QString &text, const QString &kind);

private:
    std::vector<std::size_t> _shown_rows() const;

    InventoryPage *m_page;
    QPushButton *m_button;
};
