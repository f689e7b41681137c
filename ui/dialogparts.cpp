#include "ui/dialogparts.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

QLabel* addNamedLabel(QBoxLayout* layout, const QString& text, const QString& objectName)
{
    auto* label = new QLabel(text);
    // Dialog texts carry catalog fields and chosen folders: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(objectName);
    layout->addWidget(label);
    return label;
}

QPushButton* addNamedButton(QBoxLayout* layout, const QString& text, const QString& objectName)
{
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    layout->addWidget(button);
    return button;
}
