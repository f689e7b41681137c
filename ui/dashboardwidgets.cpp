#include "ui/dashboardwidgets.h"

#include "ui/dashboardrules.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const
{
    const QSize whole = QLabel::sizeHint();
    return widthLimit > 0 ? QSize(std::min(whole.width(), widthLimit), whole.height()) : whole;
}

void ElidedLabel::setWidthLimit(int pixels)
{
    widthLimit = pixels;
    updateGeometry();
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect room = contentsRect();
    // One line: a message with line breaks reads on as one.
    const QString line = text().simplified();
    painter.drawText(room, int(alignment()), fontMetrics().elidedText(line, Qt::ElideRight, room.width()));
}

QRect screenRoom(const QScreen* screen)
{
    if (!screen || QGuiApplication::platformName() == "offscreen"_L1)
        return {};
    return screen->availableGeometry();
}

void fitDialogToScreen(QDialog& dialog)
{
    dialog.ensurePolished();
    // A dialog given its size keeps it; the others take their layout's.
    if (!dialog.testAttribute(Qt::WA_Resized))
        dialog.adjustSize();
    QSize wanted = dialog.size();
    if (QLayout* layout = dialog.layout(); layout && layout->hasHeightForWidth())
        wanted.setHeight(std::max(wanted.height(), layout->totalHeightForWidth(wanted.width())));
    QWidget* parent = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
    const QRect room = screenRoom(parent ? parent->screen() : dialog.screen());
    const QRect geometry = fittedDialogGeometry(wanted, parent ? parent->frameGeometry() : QRect(), room);
    // Narrower than its fixed width where the screen is: its texts wrap further.
    if (dialog.minimumWidth() > geometry.width())
        dialog.setMinimumWidth(geometry.width());
    if (dialog.minimumHeight() > geometry.height())
        dialog.setMinimumHeight(geometry.height());
    if (room.isValid())
        dialog.setMaximumSize(dialog.maximumSize().boundedTo(room.size()));
    dialog.setGeometry(geometry);
}

QPushButton* makeButton(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    // Enter runs the focused button as Space does; outside dialogs Qt leaves this off.
    button->setAutoDefault(true);
    // Focus comes by keyboard only. A clicked button that took focus would hand it on when a job
    // disables it, and the page would scroll after the focus along the cards.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

QPushButton* makeSymbolButton(const QString& symbol, const QString& objectName, const QString& name,
                              const QString& description, QWidget* parent)
{
    QPushButton* button = makeButton(symbol, objectName, parent);
    button->setAccessibleName(name);
    button->setAccessibleDescription(description);
    return button;
}

QString withoutLeadingSymbol(const QString& text)
{
    qsizetype start = 0;
    while (start < text.size() && !text.at(start).isLetterOrNumber())
        ++start;
    return text.mid(start);
}

QString joinedSentences(const QStringList& parts)
{
    QString joined;
    for (const QString& part : parts) {
        const QString sentence = part.trimmed();
        if (sentence.isEmpty())
            continue;
        if (!joined.isEmpty())
            joined += u' ';
        joined += sentence;
        if (!sentence.endsWith(u'.') && !sentence.endsWith(u'…') && !sentence.endsWith(u'?'))
            joined += u'.';
    }
    return joined;
}
