#include "ui/screenshot.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QWidget>

bool saveWidgetScreenshot(QWidget& widget, const QString& path)
{
    const QFileInfo file(path);
    if (!QDir().mkpath(file.absolutePath()))
        return false;
    return widget.grab().toImage().save(file.absoluteFilePath(), "PNG");
}
