#pragma once

class QImage;
class QString;
class QWidget;

// Renders the widget as it is on screen (at its device pixel ratio, transparent where it is
// translucent) into a PNG file, creating the missing folders of the path. False when the file
// cannot be written.
bool saveWidgetScreenshot(QWidget& widget, const QString& path);

// Saves a picture already rendered the same way.
bool saveScreenshot(const QImage& image, const QString& path);
