#include "core/store/storage.h"
#include "core/store/store.h"
#include "core/store/store_lock.h"
#include "ui/main_window.h"
#include "ui/plain_text.h"
#include "ui/single_instance.h"
#include "ui/translations.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The store this run works on; empty when even its folder cannot be made (the window
// then says why).
QString store_path()
{
    try {
        return db_path();
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Answered before the window system is reached, so that they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("velmora %s\n", VELMORA_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(
                "Usage: velmora [--version] [--help] [Qt options]\n"
                "Velmora keeps a pharmacy's drug stock in an Arabic window; the same store\n"
                "is open to the command line through velmora-cli.\n"
                "  --version, -v  print the version and exit\n"
                "  --help, -h     print this text and exit\n");
            return 0;
        }
    }

    QApplication app(argc, argv);
    // The name and the desktop entry tie the running window to velmora.desktop and its icon
    // (window class on X11, application id on Wayland).
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setDesktopFileName(QStringLiteral("velmora"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/velmora.svg")));
    QApplication::setLayoutDirection(Qt::RightToLeft);
    load_qt_translations(&app);
    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));

    // The store of this run, opened once from the environment and handed to the window;
    // without a folder for it, a store that says why at every save.
    std::unique_ptr<Store> store;
    QString unavailable;
    try {
        store = open_window_store();
    } catch (const std::exception &e) {
        unavailable = QString::fromUtf8(e.what());
    }

    // One writer per store: a second start hands over to the window already open.
    const QString path = store_path();
    std::unique_ptr<StoreLock> lock;
    std::unique_ptr<SingleInstance> instance;
    if (!path.isEmpty()) {
        lock = std::make_unique<StoreLock>(path, StoreLock::PROGRAM);
        if (lock->state() == StoreLock::State::HeldElsewhere) {
            const StoreLock::Holder holder = StoreLock::holder(path);
            if (holder.program != StoreLock::COMPANION && SingleInstance::ask_to_show(path))
                return 0;
            const QString text = SingleInstance::already_open_text(holder);
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
            plain_warning(nullptr, QStringLiteral("Velmora"), text);
            return 1;
        }
        instance = std::make_unique<SingleInstance>(path);
        if (lock->held()) {
            instance->listen(true);
            // Holding the lock, nobody else is writing them: temporary files of a run that
            // was interrupted.
            try {
                if (store)
                    store->remove_stale_files();
            } catch (const std::exception &) {
                // left for the next start
            }
        } else {
            // No lock (no lock file in a folder that cannot be written, a lock path that is
            // no regular file): the socket alone keeps to one window, and a socket left
            // behind is not taken for a running one. The user is told.
            if (SingleInstance::ask_to_show(path, 1000))
                return 0;
            instance->listen(false);
            const QString text =
                QStringLiteral(
                    "لا يمكن قفل ملف البيانات، فقد يكتب فيه برنامج آخر في الوقت نفسه: ") +
                lock->reason();
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
            plain_warning(nullptr, QStringLiteral("Velmora"), text);
        }
    }

    MainWindow window(store.get(), unavailable);
    if (instance)
        QObject::connect(instance.get(), &SingleInstance::show_requested, &window,
                         [&window] { SingleInstance::bring_to_front(&window); });
    window.show();
    return app.exec();
}
