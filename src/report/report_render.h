#pragma once

#include "core/base/progress.h"
#include "core/stock/report_data.h"

#include <QPageLayout>
#include <QString>

class QPagedPaintDevice;

// Lays a report out on the device's pages, right to left: the title and the time it was
// made on every page, the figures (and the expiry chart) on the first, the table with its
// headings repeated on every page, "صفحة 1 من 3" at the foot. With `color` the flagged
// cells are red or orange as in the inventory table; without, a text mark follows them
// ("!!" for red, "!" for orange) and a line of the first page explains the marks. The
// device's page layout is used as it is. Returns the number of pages. Throws VelmoraError
// when the device cannot be painted on. The progress is told as the rows are measured and
// before each page; when it says to stop, Cancelled is thrown between two pages. With
// `first_pages` only that many pages are painted (their feet count all of them).
int render_report(const Report &report, QPagedPaintDevice &device, bool color,
                  const Progress &progress = {}, int first_pages = 0);

// The page layout of every report: A4 portrait with margins of 14 mm.
QPageLayout report_page_layout();

// Writes the report as a PDF file (A4, in colour, text as text, fonts embedded) through a
// temporary file renamed over `path`. Throws VelmoraError; Cancelled when the progress says
// to stop, and then no file is left and an existing one is as it was.
void write_report_pdf(const Report &report, const QString &path, const Progress &progress = {});

// The path with ".pdf" appended when its file name does not end so (in any case).
QString with_pdf_suffix(const QString &path);
