/*
 * Checks the modal seam: answers queued with answerNextModal and answerNextMenu are used in order
 * by execModal and execMenu, so tests run without a person closing dialogs. An answer is a result
 * code, a driver function that acts on the shown dialog, or a menu entry's text.
 * pendingModalAnswers counts answers not yet used.
 */
#include "ui/modalseam.h"

#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

class ModalSeamTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test, so answers a failing test left queued do not reach the next one.
    void cleanup() { clearModalAnswers(); }

    void answersInOrderWithoutWaiting()
    {
        answerNextModal(QMessageBox::Yes);
        answerNextModal(QDialog::Accepted);
        QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("q"),
                        QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(execModal(box), int(QMessageBox::Yes));
        QDialog dialog;
        QCOMPARE(execModal(dialog), int(QDialog::Accepted));
        // Each exec used exactly one answer.
        QCOMPARE(pendingModalAnswers(), 0);
    }

    // A driver presses the dialog's own buttons, so their wiring is what decides the result.
    void driverPressesRealButtons()
    {
        QDialog dialog;
        auto* confirm = new QPushButton(QStringLiteral("Confirm"), &dialog);
        confirm->setObjectName(QStringLiteral("confirm"));
        connect(confirm, &QPushButton::clicked, &dialog, &QDialog::accept);
        bool sawShown = false;
        answerNextModal([&](QDialog& shown) {
            sawShown = shown.isVisible();
            QTest::mouseClick(shown.findChild<QPushButton*>(QStringLiteral("confirm")), Qt::LeftButton);
        });
        QCOMPARE(execModal(dialog), int(QDialog::Accepted));
        QVERIFY(sawShown);
        // Accepting through the button also hid the dialog.
        QVERIFY(!dialog.isVisible());
    }

    void driverLeavingDialogOpenRejects()
    {
        QDialog dialog;
        // A driver that presses nothing leaves execModal to reject the dialog and close it.
        answerNextModal([](QDialog&) {});
        QCOMPARE(execModal(dialog), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
    }

    // A disabled entry cannot be chosen, as with the mouse; choosing triggers the action.
    void menuChoosesEnabledActionByText()
    {
        QMenu menu;
        QAction* open = menu.addAction(QStringLiteral("Open"));
        QAction* remove = menu.addAction(QStringLiteral("Remove"));
        remove->setEnabled(false);
        int triggered = 0;
        connect(open, &QAction::triggered, this, [&] { ++triggered; });

        answerNextMenu(QStringLiteral("Open"));
        QCOMPARE(execMenu(menu, QPoint(10, 10)), open);
        QCOMPARE(triggered, 1);
        answerNextMenu(QStringLiteral("Remove"));
        // Remove is disabled, so nothing is chosen and triggered stays at 1.
        QCOMPARE(execMenu(menu, QPoint(10, 10)), nullptr);
        QVERIFY(!menu.isVisible());
        QCOMPARE(pendingModalAnswers(), 0);
    }
};

QTEST_MAIN(ModalSeamTest)
#include "tst_modalseam.moc"
