// Pictures of the program for the README: the real main window over a throw-away store
// filled with a plausible pharmacy, drawn off screen.
//
//   screenshots [output folder]     (default docs/screenshots)

#include "core/store/storage.h"
#include "ui/dashboard.h"
#include "ui/drug_dialog.h"
#include "ui/import_dialog.h"
#include "ui/main_window.h"
#include "ui/toast.h"
#include "ui/translations.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFont>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct Stock
{
    const char16_t *name;
    qint64 qty;
    double cost;
    double price;
    int days; // expiry from today; NO_EXPIRY for none
    const char16_t *batch;
};

constexpr int NO_EXPIRY = 1 << 30;

// Some low (qty <= 10), some within 90 days, a few past their date, some without expiry.
const Stock STOCK[] = {
    {u"بنادول إكسترا 500 مجم", 240, 18.5, 25.0, 420, u"PX-2301"},
    {u"Augmentin 1g", 8, 92.0, 115.0, 310, u"AUG-7781"},
    {u"أموكسيسيلين 250 مجم", 64, 21.0, 28.0, 45, u"AMX-112"},
    {u"Panadol Cold & Flu", 3, 27.0, 35.0, 200, u"PCF-09"},
    {u"فيتامين د 50000 وحدة", 150, 40.0, 55.0, NO_EXPIRY, u"VD-5K"},
    {u"Brufen 400mg", 75, 16.25, 22.0, -12, u"BR-400"},
    {u"كونكور 5 مجم", 42, 48.0, 62.5, 75, u"CN-5-22"},
    {u"Nexium 40mg", 0, 130.0, 165.0, 500, u"NX-40"},
    {u"فولتارين جل", 33, 35.0, 47.0, 20, u"VG-301"},
    {u"Glucophage 850mg", 310, 14.0, 19.5, 640, u"GL-850"},
    {u"أوجمنتين شراب", 6, 55.0, 71.0, 8, u"AUG-S3"},
    {u"Zyrtec 10mg", 88, 24.0, 32.0, NO_EXPIRY, u"ZY-10"},
    {u"سيبروفلوكساسين 500", 27, 31.5, 42.0, -40, u"CP-500"},
    {u"Lipitor 20mg", 120, 96.0, 124.0, 365, u"LP-20"},
    {u"أوميبرازول 20 مجم", 9, 12.0, 17.0, 60, u"OM-20"},
    {u"Ventolin Inhaler", 18, 44.0, 58.0, 150, u"VT-INH"},
    {u"إنسولين لانتوس", 12, 310.0, 385.0, 35, u"LN-100"},
    {u"Aspirin 81mg", 500, 4.5, 7.0, 720, u"ASP-81"},
    {u"ديكلوفيناك أمبول", 2, 9.75, 14.0, -3, u"DC-AMP"},
    {u"Claritin 10mg", 54, 29.0, 38.0, 88, u"CL-10"},
    {u"ميتفورمين 500 مجم", 205, 8.0, 11.5, 410, u"MT-500"},
    {u"Flagyl 500mg", 39, 13.0, 18.0, 0, u"FG-500"},
    {u"كريم هيدروكورتيزون", 22, 19.0, 26.0, NO_EXPIRY, u"HC-1"},
    {u"Otrivin Nasal Spray", 5, 23.0, 31.0, 95, u"OT-NS"},
    {u"باراسيتامول شراب أطفال", 70, 11.0, 15.5, 52, u"PR-SY"},
    {u"Amlodipine 5mg", 140, 10.5, 14.0, 280, u"AML-5"},
    {u"فيتامين سي 1000", 95, 22.0, 30.0, NO_EXPIRY, u"VC-1000"},
    {u"Cataflam 50mg", 10, 26.0, 34.0, 130, u"CF-50"},
    {u"لوزارتان 50 مجم", 11, 33.0, 44.0, 91, u"LZ-50"},
    {u"Omega 3 Plus", 60, 85.0, 110.0, 540, u"OM3-P"},
    {u"محلول معالجة الجفاف", 130, 3.25, 5.0, 15, u"ORS-7"},
    {u"Plavix 75mg", 7, 175.0, 215.0, 400, u"PV-75"},
    {u"أزيثرومايسين 500", 36, 47.5, 63.0, -75, u"AZ-500"},
    {u"Betadine Solution", 48, 21.0, 28.5, 800, u"BT-SOL"},
    {u"شراب كحة للأطفال", 4, 17.0, 23.0, 70, u"CS-KD"},
    {u"Insulin Mixtard", 15, 145.0, 180.0, 28, u"MX-30"},
    {u"أتورفاستاتين 40", 66, 52.0, 68.0, 330, u"AT-40"},
    {u"Dolo-Neurobion", 1, 38.0, 49.0, 210, u"DN-01"},
    {u"قطرة عين مرطبة", 44, 26.5, 35.0, NO_EXPIRY, u"EY-TR"},
    {u"Xarelto 20mg", 19, 420.0, 495.0, 190, u"XR-20"},
};

DrugTable pharmacy()
{
    DrugTable table;
    const QDate day = QDate::currentDate();
    for (const Stock &s : STOCK) {
        DrugRecord r;
        r.name = QString::fromUtf16(s.name);
        r.qty = s.qty;
        r.cost = s.cost;
        r.price = s.price;
        if (s.days != NO_EXPIRY)
            r.expiry = make_timestamp(day.addDays(s.days));
        r.batch = QString::fromUtf16(s.batch);
        table.push_back(r);
    }
    return table;
}

// Lets the event loop run: timers, animations and repaints.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits until done() holds, at most two seconds; false when it never does.
bool wait_until(const std::function<bool()> &done)
{
    for (int waited = 0; waited < 2000; waited += 20) {
        if (done())
            return true;
        wait(20);
    }
    return done();
}

bool write(QWidget *widget, const QDir &folder, const QString &name)
{
    QApplication::processEvents();
    const QString path = folder.filePath(name + u".png"_s);
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The store lives in a folder of its own from the very start, so that nothing ever
    // reads or writes the user's real inventory.
    QTemporaryDir store;
    if (!store.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    qputenv("APPDATA", QFile::encodeName(store.path()));

    QApplication app(argc, argv);
    QApplication::setLayoutDirection(Qt::RightToLeft);
    load_qt_translations(&app);
    QApplication::setFont(QFont(u"Segoe UI"_s, 10));

    const QStringList args = QApplication::arguments();
    const QString out = args.size() > 1 ? args.at(1) : u"docs/screenshots"_s;
    QDir folder(out);
    if (!folder.mkpath(u"."_s)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out));
        return 1;
    }

    std::unique_ptr<Store> shown;
    try {
        shown = open_store();
        shown->save(pharmacy());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cannot fill the store: %s\n", e.what());
        return 1;
    }

    MainWindow window(shown.get());
    window.show();
    wait(300);
    // The pictures show the window at its designed size, whatever screen draws them (the
    // window itself shrinks to fit a smaller one).
    window.resize(1200, 760);
    wait(100);
    bool ok = true;

    // A page is shown as the user shows it, by its sidebar button, so that the picture has
    // that button checked.
    const QList<QPushButton *> buttons = window.findChildren<QPushButton *>();
    auto page = [&](int index) {
        const QString text = index == 0 ? u"  لوحة التحكم"_s : u"  المخزون"_s;
        for (QPushButton *button : buttons) {
            if (button->text() == text && button->isCheckable() && !button->isChecked())
                button->click();
        }
        ok &= wait_until([&] { return !window.last_animation(); });
        wait(50);
    };

    for (const QString &mode : {u"light"_s, u"dark"_s}) {
        if (window.mode() != mode)
            window.toggle_theme();
        page(0);
        ok &= write(&window, folder, u"dashboard-"_s + mode);
        page(1);
        ok &= write(&window, folder, u"inventory-"_s + mode);
        // An edited drug whose stored quantity the box cannot show, and one without expiry.
        DrugRecord odd = pharmacy().at(1);
        odd.qty = -7;
        odd.expiry.reset();
        DrugDialog dialog(&window, odd);
        dialog.show();
        wait(100);
        ok &= write(&dialog, folder, u"drug-dialog-"_s + mode);
    }
    window.toggle_theme();
    page(0);
    {
        // A supplier's list as a text table, with the faults the preview counts.
        QTemporaryDir files;
        const QString list = files.filePath(u"supplier.csv"_s);
        QFile csv(list);
        csv.open(QIODevice::WriteOnly);
        csv.write(u"اسم الصنف,الرصيد,سعر الشراء,سعر البيع,تاريخ الصلاحية,Batch No,ملاحظات\n"
                  "بنادول 500 مجم,١٢٠,٢٫٥,3.75,31/05/2027,PN-221,\n"
                  "أموكسيل 250,\"1,200\",4,6.5,2026-11-30,AM-17,\n"
                  ",5,1,2,,,\n"
                  "فيتامين سي,كثير,3,9,بدون,VC-3,يصل الأسبوع القادم\n"
                  "زنك,40,1.25,2,15/02/2027,ZN-1,\n"_s.toUtf8());
        csv.close();
        ImportDialog dialog(read_source(list), &window);
        dialog.show();
        wait(100);
        ok &= write(&dialog, folder, u"import-dialog"_s);
    }

    const struct
    {
        QString kind;
        QString text;
    } toasts[] = {{u"success"_s, u"تمت إضافة الدواء"_s},
                  {u"error"_s, u"فشل التصدير: تعذّر فتح الملف للكتابة"_s},
                  {u"info"_s, u"اختر دواءً أولاً"_s}};
    page(1);
    for (const auto &t : toasts) {
        window.toast()->show_message(t.text, t.kind);
        // The fade in lasts 250 ms; the banner starts to fade out 3200 ms after it came.
        ok &= wait_until([&] {
            const QPropertyAnimation *fade = window.toast()->animation();
            return fade && fade->state() == QAbstractAnimation::Stopped;
        });
        wait(50);
        ok &= write(&window, folder, u"toast-"_s + t.kind);
    }
    return ok ? 0 : 1;
}
