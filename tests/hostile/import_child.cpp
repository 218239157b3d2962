// Imports one file through the real main window and reports what the user would see.
//
//   import_child APPDATA FILE [accept]
//
// Prints, one per line, tab-separated:
//   toast   <the toast's text>             (empty when no toast was shown)
//   dialog  <number of columns offered>    (only when the mapping dialog opened; it is
//                                           cancelled at once, or with "accept" its guess
//                                           is taken as it is, the rows added to the stock)
//   model   unchanged|changed
//   ms      <milliseconds spent in the import command, on the wall clock>
//   cpu     <milliseconds of processor time the import command took, all threads>
// Exits 0 when it got that far; a crash or a sanitizer report ends it otherwise.

#include "ui/import_dialog.h"
#include "ui/main_window.h"
#include "ui/table_model.h"
#include "ui/toast.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

#include "../support/cpu_time.h"
#include "../support/store_window.h"

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    if (argc != 3 && !(argc == 4 && qstrcmp(argv[3], "accept") == 0)) {
        std::fprintf(stderr, "usage: import_child APPDATA FILE [accept]\n");
        return 2;
    }
    const bool accept = argc == 4;
    qputenv("APPDATA", argv[1]);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setLayoutDirection(Qt::RightToLeft);
    const QString path = QFile::decodeName(argv[2]);

    StoreWindow window;
    window.show();
    const DrugTable before = window.model()->df();

    // The mapping dialog is modal: it runs its own event loop, in which this timer finds
    // it and cancels it.
    int offered = -1;
    QTimer cancel;
    cancel.setInterval(5);
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        if (auto *dialog = window.findChild<ImportDialog *>(); dialog && dialog->isVisible()) {
            offered = dialog->field_combo(0)->count() - 1; // less the ignore item
            if (!accept) {
                dialog->reject();
                return;
            }
            dialog->set_append(true);
            if (auto *ok = dialog->findChild<QPushButton *>(u"primary"_s))
                ok->click();
            else
                dialog->reject();
        }
    });
    cancel.start();

    QElapsedTimer clock;
    clock.start();
    const qint64 cpu_before = cpu_ms();
    window.import_file(path);
    const qint64 cpu = cpu_ms() - cpu_before;
    const qint64 ms = clock.elapsed();
    cancel.stop();

    QByteArray toast = window.toast()->text_label()->text().toUtf8();
    std::printf("toast\t%s\n", toast.replace('\n', ' ').constData());
    if (offered >= 0)
        std::printf("dialog\t%d\n", offered);
    std::printf("model\t%s\n", window.model()->df() == before ? "unchanged" : "changed");
    std::printf("ms\t%lld\n", static_cast<long long>(ms));
    std::printf("cpu\t%lld\n", static_cast<long long>(cpu));
    std::fflush(stdout);
    return 0;
}
