/*
 * Paints the suite's branded widgets: BrandMark draws the logo SVG over its whole rectangle,
 * ProductGlyph draws a product icon or, when that SVG cannot be loaded, a gradient monogram tile,
 * and SuiteAboutGraphic paints the About panel at fixed coordinates and closes its window on a
 * left click released inside it. SVGs go through loadSvg into a fresh QSvgRenderer on every paint,
 * and text goes through applicationFont and drawText, starting from the application font.
 */
#include "ui/brandwidgets.h"

#include <QApplication>
#include <QFile>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSvgRenderer>
#include <QXmlStreamReader>

using namespace Qt::Literals::StringLiterals;

namespace {

const auto kSuiteLogo = u":/orvane/icons/orvane-suite.svg"_s;

// The artwork's palette.
const QColor kMonogramText = Qt::white;
// Alpha 38 of 255 gives a faint white edge around the monogram tile.
const QColor kMonogramOutline(255, 255, 255, 38);
const QColor kAboutPanelCentre(0x30, 0x27, 0x5d);
const QColor kAboutPanelMiddle(0x1d, 0x19, 0x32);
const QColor kAboutPanelEdge(0x08, 0x07, 0x0b);
const QColor kAboutSuiteName(0xf4, 0xf3, 0xf8);
const QColor kAboutSuiteWord(0x77, 0x57, 0xff);
// The version and notice lines reuse the suite-name colour at alpha 220 and 150, so the notice is
// the dimmest text.
const QColor kAboutVersion(244, 243, 248, 220);
const QColor kAboutNotice(244, 243, 248, 150);

// A file that cannot be opened leaves the renderer invalid quietly: a missing icon is an expected
// state, not something to log on every paint.
bool loadSvg(QSvgRenderer& renderer, const QString& path)
{
    QFile file(path);
    // An empty path returns before opening, so a product without an icon falls through to the
    // monogram.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader reader(&file);
    // Success depends on the parse, so a file that opens but is not valid SVG also counts as
    // missing.
    return renderer.load(&reader);
}

void renderSvg(QPainter& painter, const QString& path, const QRectF& target)
{
    QSvgRenderer renderer;
    if (loadSvg(renderer, path))
        renderer.render(&painter, target);
}

QFont applicationFont(int pointSize, QFont::Weight weight, qreal letterSpacingPercent)
{
    // Only size, weight and spacing change; the family follows the application font. A spacing of
    // 118 percent widens each glyph advance by 18 percent.
    QFont font = QApplication::font();
    font.setPointSize(pointSize);
    font.setWeight(weight);
    font.setLetterSpacing(QFont::PercentageSpacing, letterSpacingPercent);
    return font;
}

void drawText(QPainter& painter, const QFont& font, const QColor& colour, QPointF baseline,
              const QString& text)
{
    painter.setFont(font);
    painter.setPen(colour);
    // The point is the text's baseline, not its top-left corner, so the positions in paintEvent
    // are baseline heights.
    painter.drawText(baseline, text);
}

} // namespace

QString aboutVersionText()
{
    // Upper case to match the other lines of the artwork.
    return QCoreApplication::applicationVersion().toUpper();
}

QString aboutCopyrightText()
{
    return QCoreApplication::translate("SuiteAboutGraphic", "© 2026 ORVANE MOTION · CREATE FREELY");
}

BrandMark::BrandMark(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QCoreApplication::translate("BrandMark", "Orvane Suite"));
}

void BrandMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    renderSvg(painter, kSuiteLogo, QRectF(rect()));
}

ProductGlyph::ProductGlyph(const QString& iconPath, const QString& glyphText, const QColor& accent,
                           QWidget* parent)
    : QWidget(parent), iconPath(iconPath), glyphText(glyphText), accent(accent)
{
    // 72 × 72 leaves a 4-pixel margin around the 64 × 64 badge drawn in paintEvent.
    setFixedSize(72, 72);
}

void ProductGlyph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF badge(4, 4, 64, 64);
    QSvgRenderer renderer;
    // A loaded icon replaces the tile and monogram entirely.
    if (loadSvg(renderer, iconPath)) {
        renderer.render(&painter, badge);
        return;
    }

    QLinearGradient fill(badge.topLeft(), badge.bottomRight());
    // Lighter at the top-left, darker at the bottom-right, both derived from the product's accent.
    fill.setColorAt(0, accent.lighter(125));
    fill.setColorAt(1, accent.darker(115));
    painter.setBrush(fill);
    painter.setPen(QPen(kMonogramOutline, 1));
    painter.drawRoundedRect(badge, 17, 17, Qt::AbsoluteSize);

    // The monogram font is a fixed family and size rather than the application font.
    QFont font(u"Segoe UI"_s, 17);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(kMonogramText);
    // Centred in the whole widget rather than the badge; both have their centre at 36, 36, so the
    // text sits in the middle of the tile.
    painter.drawText(rect(), Qt::AlignCenter, glyphText);
}

SuiteAboutGraphic::SuiteAboutGraphic(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QCoreApplication::translate("SuiteAboutGraphic", "About Orvane Suite"));
    setAccessibleDescription(QCoreApplication::translate("SuiteAboutGraphic", "Orvane Suite %1. %2")
                                 .arg(QCoreApplication::applicationVersion(), aboutCopyrightText()));
}

void SuiteAboutGraphic::mouseReleaseEvent(QMouseEvent* event)
{
    // The release must fall inside the artwork, so a press dragged off it before release does not
    // close the window.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // Closes the top-level window that holds the artwork, such as the About dialog.
        window()->close();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SuiteAboutGraphic::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // With radius 760 the edge colour is never fully reached: the farthest corner, 760, 292, is
    // about 552 pixels from the centre, 0.73 of the radius.
    QRadialGradient panel(QPointF(250, 82), 760);
    panel.setColorAt(0, kAboutPanelCentre);
    panel.setColorAt(0.46, kAboutPanelMiddle);
    panel.setColorAt(1, kAboutPanelEdge);
    painter.setPen(Qt::NoPen);
    painter.setBrush(panel);
    // The 30-pixel rounded corners leave transparent pixels, which a translucent window shows
    // through.
    painter.drawRoundedRect(QRectF(rect()), 30, 30, Qt::AbsoluteSize);

    renderSvg(painter, kSuiteLogo, QRectF(70, 74, 144, 144));

    // ORVANE and SUITE share this font and differ only in colour.
    const QFont title = applicationFont(31, QFont::DemiBold, 118);
    // Baselines at 119, 169, 215 and 246 stack four lines in a column starting at x 255, right of
    // the logo, which ends at x 214.
    drawText(painter, title, kAboutSuiteName, QPointF(255, 119),
             QCoreApplication::translate("SuiteAboutGraphic", "ORVANE"));
    drawText(painter, title, kAboutSuiteWord, QPointF(255, 169),
             QCoreApplication::translate("SuiteAboutGraphic", "SUITE"));
    drawText(painter, applicationFont(15, QFont::Medium, 112), kAboutVersion, QPointF(255, 215),
             aboutVersionText());
    drawText(painter, applicationFont(8, QFont::Medium, 108), kAboutNotice, QPointF(255, 246),
             aboutCopyrightText());
}
