/*
 * Drives the installer update dialog through the modal seam. Each test queues one answer with
 * answerNextModal; the answer receives the dialog once showInstallerUpdateDialog opens it and
 * presses its buttons or keys, and the call's boolean reports whether the user chose to update.
 * cleanup checks that every queued answer was used, then clears the queue, so a leftover answer
 * cannot reach the next test.
 */
#include "dialogpress.h"
#include "ui/installerupdatedialog.h"
#include "ui/modalseam.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

class InstallerUpdateDialogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        QCOMPARE(pendingModalAnswers(), 0);
        clearModalAnswers();
    }

    void answers_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("accepted");
        // Only the download button and Enter accept; Later, the close button and Escape all
        // reject.
        QTest::newRow("download and update") << u"updateInstall"_s << true;
        QTest::newRow("later") << u"updateLater"_s << false;
        QTest::newRow("close button") << u"updateClose"_s << false;
        QTest::newRow("enter") << u"Enter"_s << true;
        QTest::newRow("escape") << u"Escape"_s << false;
    }

    // Each way out of the dialog, taken through its real buttons and keys.
    void answers()
    {
        QFETCH(QString, press);
        QFETCH(bool, accepted);
        answerNextModal([&](QDialog& dialog) { pressInDialog(dialog, press); });
        QCOMPARE(showInstallerUpdateDialog(nullptr, u"2026 - v0.9.0"_s), accepted);
    }

    // The catalog's version text is shown unchanged, markup included.
    void showsVersionAsWritten()
    {
        answerNextModal([](QDialog& dialog) {
            QCOMPARE(dialog.objectName(), u"updateDialog"_s);
            QCOMPARE(dialog.size(), QSize(570, 310));
            QVERIFY(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
            auto* version = dialog.findChild<QLabel*>(u"updateVersion"_s);
            QVERIFY(version);
            // The label adds its "VERSION  " prefix, and the markup stays literal text because the
            // format is plain.
            QCOMPARE(version->text(), u"VERSION  <b>1.0</b> beta "_s);
            QCOMPARE(version->textFormat(), Qt::PlainText);
            QVERIFY(!dialog.findChild<QPushButton*>(u"updateClose"_s)->accessibleName().isEmpty());
        });
        QVERIFY(!showInstallerUpdateDialog(nullptr, u"<b>1.0</b> beta "_s));
    }
};

QTEST_MAIN(InstallerUpdateDialogTest)
#include "tst_installerupdatedialog.moc"
