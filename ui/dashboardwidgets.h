#pragma once

// Builders shared by the window and its cards: named widgets whose object names are the selectors
// of the window's style sheet.

#include <QLabel>
#include <QString>
#include <QStringList>

class QDialog;
class QPushButton;
class QScreen;
class QWidget;

// A one-line label that never asks for more width than it gets: a text longer than its room ends in
// "…", and the whole text stays its text, tool tip and accessible name.
class ElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    // The widest the label asks to be, however long its text; 0 (the default) asks for the whole
    // text. A label beside fixed controls keeps them where they are.
    void setWidthLimit(int pixels);

private:
    int widthLimit = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Every label shows plain text: catalog fields and error messages from the network must never be
// read as markup.
template <typename Label = QLabel>
Label* makeLabel(const QString& text, const QString& objectName, QWidget* parent = nullptr)
{
    auto* label = new Label(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setObjectName(objectName);
    return label;
}

// A push button taking focus by keyboard only, run by Enter as by Space.
QPushButton* makeButton(const QString& text, const QString& objectName, QWidget* parent = nullptr);

// A button whose text is or begins with a symbol, so it names and describes itself for assistive
// technology.
QPushButton* makeSymbolButton(const QString& symbol, const QString& objectName, const QString& name,
                              const QString& description, QWidget* parent);

// The room a screen leaves for windows; invalid on the offscreen platform, whose screen is a
// placeholder for headless pictures and bounds nothing.
QRect screenRoom(const QScreen* screen);

// Sizes a dialog about to open to what its wrapped texts need at its width (a window does not ask
// its layout for that by itself), bounded by the room of its parent's screen, and places it
// centred on its parent inside that room.
void fitDialogToScreen(QDialog& dialog);

// "●  Installed" reads as "Installed" to assistive technology.
QString withoutLeadingSymbol(const QString& text);

// Sentences joined for a screen reader: "Installing…" and "Failed." take no second full stop.
QString joinedSentences(const QStringList& parts);
