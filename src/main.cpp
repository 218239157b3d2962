#include "ui/main_window.h"
#include "ui/translations.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

#include <cstdio>
#include <cstring>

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

    MainWindow window;
    window.show();
    return app.exec();
}
