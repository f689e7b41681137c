#include "ui/screenshot.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QWidget>

bool saveWidgetScreenshot(QWidget& widget, const QString& path)
{
    return saveScreenshot(widget.grab().toImage(), path);
}

bool saveScreenshot(const QImage& image, const QString& path)
{
    const QFileInfo file(path);
    if (!QDir().mkpath(file.absolutePath()))
        return false;
    return image.save(file.absoluteFilePath(), "PNG");
}
