#include "ui/main_window.h"
#include "ui/translations.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

int main(int argc, char *argv[])
{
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
