/*
 * Checks the changelog dialog and its two helpers: changelogHtml turns entries into an escaped
 * HTML list, changelogRangeText builds the version range line, and the dialog shows both with
 * catalog texts kept plain. Modal runs go through the modal seam, where answerNextModal queues a
 * callback that execModal runs on the shown dialog. cleanup then requires that every queued answer
 * was used before it clears the queue.
 */
#include "ui/changelogdialog.h"
#include "ui/modalseam.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

using namespace Qt::Literals::StringLiterals;

class ChangelogDialogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // An answer left in the queue means a dialog the test expected never opened; counting
        // before clearing makes the failure belong to the test that queued it.
        QCOMPARE(pendingModalAnswers(), 0);
        clearModalAnswers();
    }

    void html_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("html");
        // No entries still yield an empty list element, not an empty string.
        QTest::newRow("none") << QStringList() << u"<ul></ul>"_s;
        QTest::newRow("plain, in order")
            << QStringList{u"Faster"_s, u"Smaller"_s} << u"<ul><li>Faster</li><li>Smaller</li></ul>"_s;
        // The angle brackets, the ampersand and the double quote are all escaped, so an entry
        // cannot add markup to the list.
        QTest::newRow("markup") << QStringList{u"<b>Bold</b> & \"quoted\""_s}
                                << u"<ul><li>&lt;b&gt;Bold&lt;/b&gt; &amp; &quot;quoted&quot;</li></ul>"_s;
    }

    void html()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, html);
        QCOMPARE(changelogHtml(entries), html);
    }

    void range_data()
    {
        QTest::addColumn<QString>("fromVersion");
        QTest::addColumn<QString>("toVersion");
        QTest::addColumn<QString>("range");
        // The separator is two spaces, an arrow and two spaces; an empty fromVersion falls back to
        // the installed text passed in, and an empty changelog version falls back to
        // product.version, 2.0 here.
        QTest::newRow("both named") << u"1.1"_s << u"1.3"_s << u"1.1  →  1.3"_s;
        QTest::newRow("from the installed version") << QString() << u"1.3"_s << u"1.0 (local)  →  1.3"_s;
        QTest::newRow("to the catalog version") << u"1.1"_s << QString() << u"1.1  →  2.0"_s;
    }

    void range()
    {
        QFETCH(QString, fromVersion);
        QFETCH(QString, toVersion);
        QFETCH(QString, range);
        Product product;
        product.version = u"2.0"_s;
        product.changelog.fromVersion = fromVersion;
        product.changelog.version = toVersion;
        QCOMPARE(changelogRangeText(product, u"1.0 (local)"_s), range);
    }

    // Catalog texts reach the user as text: the entry's tags are visible, not applied.
    void showsCatalogTextsAsText()
    {
        Product product;
        product.name = u"Orvane <i>Encoder</i>"_s;
        product.version = u"2.0"_s;
        product.changelog.entries = {u"<b>Bold</b> claim"_s};
        ChangelogDialog dialog(product, u"1.0"_s);
        QCOMPARE(dialog.objectName(), u"changelogDialog"_s);
        QCOMPARE(dialog.windowTitle(), u"Orvane <i>Encoder</i> Changelog"_s);
        auto* title = dialog.findChild<QLabel*>(u"dialogTitle"_s);
        QCOMPARE(title->text(), u"Orvane <i>Encoder</i> — Changelog"_s);
        // PlainText format is what keeps the name's tags visible in the title label.
        QCOMPARE(title->textFormat(), Qt::PlainText);
        QCOMPARE(dialog.findChild<QLabel*>(u"changelogRange"_s)->text(), u"1.0  →  2.0"_s);
        QCOMPARE(dialog.findChild<QTextBrowser*>(u"changelogBody"_s)->toPlainText().trimmed(),
                 u"<b>Bold</b> claim"_s);

        // The callback runs while the dialog is shown modally; clicking its primary button must
        // end it as Accepted.
        answerNextModal([](QDialog& shown) {
            QTest::mouseClick(shown.findChild<QPushButton*>(u"dialogPrimary"_s), Qt::LeftButton);
        });
        QCOMPARE(execModal(dialog), int(QDialog::Accepted));
    }

    void escapeCloses()
    {
        Product product;
        product.changelog.entries = {u"Faster."_s};
        ChangelogDialog dialog(product, u"1.0"_s);
        bool closed = false;
        answerNextModal([&closed](QDialog& shown) {
            QTest::keyClick(&shown, Qt::Key_Escape);
            // Visibility is read inside the callback right after the key press, so it proves
            // Escape itself hid the dialog before execModal returned.
            closed = !shown.isVisible();
        });
        QCOMPARE(execModal(dialog), int(QDialog::Rejected));
        QVERIFY(closed);
    }
};

QTEST_MAIN(ChangelogDialogTest)
#include "tst_changelogdialog.moc"
