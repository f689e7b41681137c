/*
 * Turns an SVG resource into a Windows .ico file. Each listed size is rendered to a transparent,
 * centred square image and encoded as PNG in memory. The little-endian header and directory are
 * then built with offsets that point at the PNG streams appended after them. The file is written
 * through QSaveFile, and nothing reaches the target unless every image encodes.
 */
#include "winshell/fileicon.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QtEndian>
#include <array>

using namespace Qt::Literals::StringLiterals;

namespace {

// The order here is both the directory order and the order of the image data.
constexpr std::array<int, 7> kIconSizes = {16, 24, 32, 48, 64, 128, 256};
constexpr int kHeaderSize = 6;
// With seven sizes, the first image starts at 6 + 16 × 7 = 118 bytes.
constexpr int kDirectoryEntrySize = 16;

// ICO fields are little-endian whatever the host byte order.
void appendUint16(QByteArray& bytes, quint16 value)
{
    char buffer[2];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, sizeof buffer);
}

void appendUint32(QByteArray& bytes, quint32 value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, sizeof buffer);
}

QImage renderIcon(QSvgRenderer& renderer, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 100×50 drawing at size 32 fits to 32×16 and is drawn 8 pixels down, leaving transparent
    // bands above and below.
    const QSizeF fitted = QSizeF(renderer.defaultSize()).scaled(size, size, Qt::KeepAspectRatio);
    renderer.render(&painter, QRectF((size - fitted.width()) / 2, (size - fitted.height()) / 2,
                                     fitted.width(), fitted.height()));
    painter.end();
    return image;
}

} // namespace

bool writeFileTypeIcon(const QString& resourcePath, const QString& targetPath, QString* error)
{
    // Read first so that a missing resource fails quietly instead of through the renderer's log.
    QFile resource(resourcePath);
    QSvgRenderer renderer;
    // A resource that opens but parses as no valid SVG fails the same way as a missing one.
    if (!resource.open(QIODevice::ReadOnly) || !renderer.load(resource.readAll()) || !renderer.isValid()) {
        if (error)
            *error = u"The embedded file icon is invalid: %1"_s.arg(resourcePath);
        return false;
    }

    // Every image is encoded before anything is written, so an encoding failure leaves the target
    // untouched.
    QList<QByteArray> images;
    for (const int size : kIconSizes) {
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !renderIcon(renderer, size).save(&buffer, "PNG")) {
            if (error)
                *error = u"Could not encode the Windows file icon."_s;
            return false;
        }
        images.append(png);
    }

    // ICONDIR, one ICONDIRENTRY per image, then the PNG streams in the same order.
    QByteArray ico;
    // Reserved zero, type 1 for an icon, then the image count.
    appendUint16(ico, 0);
    appendUint16(ico, 1);
    appendUint16(ico, static_cast<quint16>(kIconSizes.size()));
    quint32 offset = kHeaderSize + kDirectoryEntrySize * static_cast<quint32>(kIconSizes.size());
    for (std::size_t i = 0; i < kIconSizes.size(); ++i) {
        // Width and height are one byte each, so 256 is stored as 0.
        const char dimension = static_cast<char>(kIconSizes[i] >= 256 ? 0 : kIconSizes[i]);
        const auto dataSize = static_cast<quint32>(images.at(static_cast<qsizetype>(i)).size());
        ico.append(dimension);
        ico.append(dimension);
        // Palette count and reserved byte, both zero for 32-bit images.
        ico.append('\0');
        ico.append('\0');
        // One colour plane at 32 bits per pixel.
        appendUint16(ico, 1);
        appendUint16(ico, 32);
        appendUint32(ico, dataSize);
        appendUint32(ico, offset);
        // Each entry points past all earlier images, so the order must match the data loop below.
        offset += dataSize;
    }
    for (const QByteArray& png : images)
        ico.append(png);

    // QSaveFile commits the whole file or leaves the old one, so a failed write never leaves a
    // half-written icon in place.
    QSaveFile file(targetPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size() || !file.commit()) {
        if (error)
            *error = u"Could not install the file icon: %1"_s.arg(targetPath);
        return false;
    }
    return true;
}
