#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// The suite's painted artwork. Each paint renders its SVG straight into the widget's painter, so
// the vectors are drawn at the screen's device pixel ratio; nothing is cached.

// The suite logo; the creator fixes its size (34 × 34 in the title bar and the update dialog).
class BrandMark : public QWidget
{
public:
    explicit BrandMark(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A product's 72 × 72 badge: its SVG icon, or a monogram tile in its accent colour when the icon
// cannot be rendered.
class ProductGlyph : public QWidget
{
public:
    ProductGlyph(const QString& iconPath, const QString& glyphText, const QColor& accent,
                 QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QString iconPath;
    const QString glyphText;
    const QColor accent;
};

// The About artwork, 760 × 292: logo, suite name, version and copyright line. A left click on it
// closes its window.
class SuiteAboutGraphic : public QWidget
{
public:
    explicit SuiteAboutGraphic(QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// The version line of the About artwork: the application version in upper case.
QString aboutVersionText();
// The maker's notice under it: one upper-case line of 36 characters.
QString aboutCopyrightText();
