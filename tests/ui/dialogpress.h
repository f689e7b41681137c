#pragma once

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>

// Answers a shown dialog as a person would: "Enter" and "Escape" go to whatever has the focus once
// the dialog is active, any other text names the push button to click.
inline void pressInDialog(QDialog& dialog, const QString& press)
{
    QTRY_VERIFY(dialog.isActiveWindow());
    if (press == QLatin1String("Enter"))
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    else if (press == QLatin1String("Escape"))
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    else
        QTest::mouseClick(dialog.findChild<QPushButton*>(press), Qt::LeftButton);
}
