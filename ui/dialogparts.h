#pragma once

// Small builders for the dashboard's dialogs: each adds one named widget, whose object name is the
// selector the dialog's style sheet addresses. Labels show plain text.

class QBoxLayout;
class QLabel;
class QPushButton;
class QString;

QLabel* addNamedLabel(QBoxLayout* layout, const QString& text, const QString& objectName);
QPushButton* addNamedButton(QBoxLayout* layout, const QString& text, const QString& objectName);
