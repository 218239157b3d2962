#pragma once

// The progress dialog of long work, answered as a user answers it.

#include "ui/long_work.h"

#include <QDir>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>

// Presses «إلغاء» of the progress dialog `modal` with the mouse; `pressed` tells whether the
// dialog took it as cancelled. Fails the test when `modal` is not that dialog.
inline void press_cancel(QWidget *modal, bool &pressed)
{
    QCOMPARE(modal->objectName(), QStringLiteral("longWork"));
    auto *dialog = qobject_cast<QProgressDialog *>(modal);
    QVERIFY(dialog);
    QCOMPARE(dialog->layoutDirection(), Qt::RightToLeft);
    auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("longWorkCancel"));
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QStringLiteral("إلغاء"));
    QVERIFY(!dialog->wasCanceled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    pressed = dialog->wasCanceled();
}

// The names of the files in `folder`, hidden ones too: a cancelled write leaves no
// temporary file.
inline QStringList files_in(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

// Long work shows its progress dialog at once while this lives, however short the work.
class ProgressAtOnce
{
public:
    ProgressAtOnce() { LongWork::show_after_ms = 0; }
    ~ProgressAtOnce() { LongWork::show_after_ms = m_kept; }
    ProgressAtOnce(const ProgressAtOnce &) = delete;
    ProgressAtOnce &operator=(const ProgressAtOnce &) = delete;

private:
    int m_kept = LongWork::show_after_ms;
};
