/*
 * Widget tests for the brand artwork and the about dialog. The helpers draw a widget or an SVG
 * into transparent ARGB images at a chosen device pixel ratio and compare them channel by channel.
 * This checks the brand mark and product glyph against their vector sources, and the monogram
 * fallback against an expected gradient. The about dialog is driven through the modal seam: an
 * answer is queued before runAboutDialog, receives the shown dialog, acts on it and records
 * whether it stayed open. cleanup checks that every queued answer was used, then clears the queue.
 */
#include "ui/aboutdialog.h"
#include "ui/brandwidgets.h"
#include "ui/modalseam.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

const auto kLogo = u":/orvane/icons/orvane-suite.svg"_s;

QImage renderWidget(QWidget& widget, qreal devicePixelRatio = 1)
{
    // The image is sized in device pixels and tagged with the ratio, so the widget paints in
    // logical coordinates at that resolution. For example, 34 by 34 at ratio 2 gives 68 by 68.
    QImage image(widget.size() * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    // Unpainted areas keep alpha zero, which the transparency checks rely on.
    image.fill(Qt::transparent);
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

QImage renderSvg(const QString& path, QSize imageSize, const QRect& target)
{
    QImage image(imageSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer renderer(path);
    // The SVG is drawn straight into target, given in device pixels, with no ratio applied.
    renderer.render(&painter, target);
    return image;
}

// The largest difference of any channel between two images of one size.
int largestDifference(const QImage& a, const QImage& b)
{
    // Walks only a's size, so b must be at least as large. The result lies from 0 to 255.
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

bool closeTo(QColor actual, QColor expected, int tolerance)
{
    // Also requires full opacity, so a transparent pixel never counts as close.
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance && actual.alpha() == 255;
}

SuiteAboutGraphic* aboutGraphicOf(QDialog& dialog)
{
    // Returns the first descendant of that type, or nullptr when there is none.
    for (QWidget* child : dialog.findChildren<QWidget*>()) {
        if (auto* graphic = dynamic_cast<SuiteAboutGraphic*>(child))
            return graphic;
    }
    return nullptr;
}

// The ways aboutDialogCloses acts on the about graphic.
enum class Gesture
{
    LeftClickInside,
    RightClickInside,
    LeftReleaseOutside,
    Escape
};

} // namespace

class BrandWidgetsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // Every answer a test queued must have been taken by a shown dialog.
        QCOMPARE(pendingModalAnswers(), 0);
        clearModalAnswers();
    }

    void paintsAtDeviceResolution_data()
    {
        QTest::addColumn<bool>("glyph");
        QTest::newRow("brand mark") << false;
        QTest::newRow("product glyph") << true;
    }

    // At a device pixel ratio of 2 the artwork is drawn from its vectors at twice the widget's
    // size (68 device pixels for the 34-pixel brand mark), not a picture of its size scaled up.
    void paintsAtDeviceResolution()
    {
        QFETCH(bool, glyph);
        const auto icon = u":/orvane/icons/orvane-encoder.svg"_s;
        std::unique_ptr<QWidget> widget;
        if (glyph) {
            widget = std::make_unique<ProductGlyph>(icon, u"EN"_s, QColor(0x74, 0x57, 0xff));
        } else {
            widget = std::make_unique<BrandMark>();
            // The brand mark gets a fixed 34-pixel size here.
            widget->setFixedSize(34, 34);
        }
        const QSize device = widget->size() * 2;
        const QImage sharp = renderWidget(*widget, 2);
        QCOMPARE(sharp.size(), device);
        const QImage vectors =
            glyph ? renderSvg(icon, device, {8, 8, 128, 128}) : renderSvg(kLogo, device, {0, 0, 68, 68});
        // A per-channel tolerance of 8 allows for antialiasing differences.
        QVERIFY(largestDifference(sharp, vectors) <= 8);
        // An upscaled ratio-1 rendering must differ by more than 64 somewhere, which shows the
        // sharp image is not just a scaled copy.
        QVERIFY(largestDifference(sharp, renderWidget(*widget, 1).scaled(device)) > 64);
    }

    void productGlyphRendersItsIcon()
    {
        const auto icon = u":/orvane/icons/orvane-encoder.svg"_s;
        ProductGlyph glyph(icon, u"EN"_s, QColor(0x74, 0x57, 0xff));
        // The glyph has a fixed size of 72 by 72 and draws its icon in a 64-pixel square inset by
        // 4.
        QCOMPARE(glyph.size(), QSize(72, 72));
        QVERIFY(largestDifference(renderWidget(glyph), renderSvg(icon, {72, 72}, {4, 4, 64, 64})) <= 8);
    }

    void monogramTileWithoutIcon_data()
    {
        QTest::addColumn<QString>("iconPath");
        QTest::addColumn<QString>("glyph");
        QTest::addColumn<QColor>("accent");
        // A missing file, a file that is not SVG and an empty path each fall back to the monogram
        // tile.
        QTest::newRow("missing file, default accent")
            << u"/nonexistent/icon.svg"_s << u"EN"_s << QColor(0x74, 0x57, 0xff);
        QTest::newRow("not an svg, teal")
            << u":/orvane/manifest.json"_s << u"OB"_s << QColor(0x14, 0xc9, 0xb3);
        QTest::newRow("no path, no glyph") << QString() << QString() << QColor(0xff, 0x41, 0x6c);
    }

    // The tile runs along its diagonal from the accent made lighter to the accent made darker; the
    // glyph text is white in the middle and absent when empty.
    void monogramTileWithoutIcon()
    {
        QFETCH(QString, iconPath);
        QFETCH(QString, glyph);
        QFETCH(QColor, accent);
        ProductGlyph widget(iconPath, glyph, accent);
        const QImage image = renderWidget(widget);

        const QColor light = accent.lighter(125);
        const QColor dark = accent.darker(115);
        for (const QPoint point : {QPoint(12, 12), QPoint(60, 12), QPoint(12, 60), QPoint(60, 60)}) {
            // Position along the diagonal of the 64-pixel tile at pixel centres, measured from its
            // corner at 4,4. For example, 12,12 gives 17/128, about 0.13, and 60,60 gives 113/128,
            // about 0.88.
            const qreal t = (point.x() + 0.5 - 4 + point.y() + 0.5 - 4) / 128;
            // Interpolates each channel linearly between the light and dark accents.
            const QColor expected = QColor::fromRgbF(light.redF() + t * (dark.redF() - light.redF()),
                                                     light.greenF() + t * (dark.greenF() - light.greenF()),
                                                     light.blueF() + t * (dark.blueF() - light.blueF()));
            QVERIFY2(closeTo(image.pixelColor(point), expected, 3),
                     qPrintable(u"at %1,%2"_s.arg(point.x()).arg(point.y())));
        }
        // Both points lie outside the tile's 4-to-68 span, so they must stay fully transparent.
        QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
        QCOMPARE(image.pixelColor(70, 36).alpha(), 0);

        bool whiteInMiddle = false;
        // Looks for any pixel within 40 of white in the central 40 by 24 area.
        for (int y = 24; y < 48; ++y) {
            for (int x = 16; x < 56; ++x)
                whiteInMiddle = whiteInMiddle || closeTo(image.pixelColor(x, y), Qt::white, 40);
        }
        QCOMPARE(whiteInMiddle, !glyph.isEmpty());
    }

    void aboutTexts_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("shown");
        // The version is shown upper-cased.
        QTest::newRow("release") << u"2026 - v0.8.18-alpha"_s << u"2026 - V0.8.18-ALPHA"_s;
        QTest::newRow("plain") << u"1.0.0"_s << u"1.0.0"_s;
    }

    void aboutTexts()
    {
        QFETCH(QString, version);
        QFETCH(QString, shown);
        QCoreApplication::setApplicationVersion(version);
        QCOMPARE(aboutVersionText(), shown);
        const QString notice = aboutCopyrightText();
        // The notice must be 36 characters long and entirely in upper case.
        QCOMPARE(notice.size(), 36);
        QVERIFY(notice.startsWith(u"© 2026 "_s));
        QCOMPARE(notice, notice.toUpper());
    }

    void aboutDialogCloses_data()
    {
        QTest::addColumn<Gesture>("gesture");
        QTest::addColumn<bool>("closes");
        QTest::newRow("left click") << Gesture::LeftClickInside << true;
        QTest::newRow("right click") << Gesture::RightClickInside << false;
        // A press inside followed by a release outside must not close the dialog.
        QTest::newRow("left release outside") << Gesture::LeftReleaseOutside << false;
        QTest::newRow("escape") << Gesture::Escape << true;
    }

    void aboutDialogCloses()
    {
        QFETCH(Gesture, gesture);
        QFETCH(bool, closes);
        bool stayedOpen = false;
        answerNextModal([&](QDialog& dialog) {
            QCOMPARE(dialog.windowTitle(), u"About Orvane Suite"_s);
            // The dialog is a fixed-size frameless translucent window, and the graphic covers all
            // of it.
            QCOMPARE(dialog.size(), QSize(760, 292));
            QVERIFY(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
            QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
            SuiteAboutGraphic* graphic = aboutGraphicOf(dialog);
            QVERIFY(graphic);
            QCOMPARE(graphic->geometry(), QRect(0, 0, 760, 292));
            QCOMPARE(graphic->cursor().shape(), Qt::PointingHandCursor);
            const QPoint inside(300, 150);
            switch (gesture) {
            case Gesture::LeftClickInside:
                QTest::mouseClick(graphic, Qt::LeftButton, {}, inside);
                break;
            case Gesture::RightClickInside:
                QTest::mouseClick(graphic, Qt::RightButton, {}, inside);
                break;
            case Gesture::LeftReleaseOutside:
                QTest::mousePress(graphic, Qt::LeftButton, {}, inside);
                QTest::mouseRelease(graphic, Qt::LeftButton, {}, QPoint(300, 400));
                break;
            case Gesture::Escape:
                QTest::keyClick(&dialog, Qt::Key_Escape);
                break;
            }
            // Visibility is read right after the gesture, so a closing gesture must hide the
            // dialog at once to count.
            stayedOpen = dialog.isVisible();
        });
        // Runs with no parent; the queued answer above handles the dialog.
        runAboutDialog(nullptr);
        QCOMPARE(stayedOpen, !closes);
    }
};

QTEST_MAIN(BrandWidgetsTest)
#include "tst_brandwidgets.moc"
