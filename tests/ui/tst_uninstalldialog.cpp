/*
 * Checks the uninstall confirmation dialog. Its title and window title must carry the product name
 * unchanged as plain text, in a frameless window 500 pixels wide. Each of its two buttons and the
 * Enter and Escape keys must give the expected dialog result.
 */
#include "dialogpress.h"
#include "ui/modalseam.h"
#include "ui/uninstalldialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Only the name varies between cases; the id is fixed.
Product productNamed(const QString& name)
{
    Product product;
    product.id = u"encoder"_s;
    product.name = name;
    return product;
}

} // namespace

class UninstallDialogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        QCOMPARE(pendingModalAnswers(), 0);
        clearModalAnswers();
    }

    void namesTheProductVerbatim_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << u"Orvane Encoder"_s;
        // Surrounding spaces, tags and an ampersand must come through unchanged, neither trimmed
        // nor rendered.
        QTest::newRow("spaces and markup") << u"  Orvane <b>Motion</b> & \"Co\"  "_s;
    }

    void namesTheProductVerbatim()
    {
        QFETCH(QString, name);
        UninstallDialog dialog(productNamed(name));
        QCOMPARE(dialog.objectName(), u"uninstallDialog"_s);
        QCOMPARE(dialog.windowTitle(), u"Uninstall "_s + name);
        auto* title = dialog.findChild<QLabel*>(u"dialogTitle"_s);
        QVERIFY(title);
        QCOMPARE(title->text(), u"Uninstall "_s + name + u'?');
        QCOMPARE(title->textFormat(), Qt::PlainText);
        QVERIFY(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(dialog.width(), 500);
    }

    void answers_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<int>("result");
        QTest::newRow("uninstall") << u"dialogDanger"_s << int(QDialog::Accepted);
        QTest::newRow("cancel") << u"dialogCancel"_s << int(QDialog::Rejected);
        QTest::newRow("enter") << u"Enter"_s << int(QDialog::Accepted);
        QTest::newRow("escape") << u"Escape"_s << int(QDialog::Rejected);
    }

    // Keys go to whatever has focus when the dialog opens, as they would for a person.
    void answers()
    {
        QFETCH(QString, press);
        QFETCH(int, result);
        UninstallDialog dialog(productNamed(u"Orvane Encoder"_s));
        // Queued before execModal so that it acts once the dialog is shown. Cleanup fails the case
        // if it is left unused.
        answerNextModal([&](QDialog& shown) { pressInDialog(shown, press); });
        QCOMPARE(execModal(dialog), result);
    }
};

QTEST_MAIN(UninstallDialogTest)
#include "tst_uninstalldialog.moc"
