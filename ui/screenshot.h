#pragma once

class QImage;
class QString;
class QWidget;

// Why a picture cannot be written to the path, as one sentence; empty when nothing known before
// writing stands in the way. A folder, a path ending in a separator, and a path below a file or
// below a folder this process may not write are refused.
QString screenshotPathProblem(const QString& path);

// Renders the widget as it is on screen (at its device pixel ratio, transparent where it is
// translucent) into a PNG file, creating the missing folders of the path. False, with the reason,
// when the file cannot be written; the folders made for it are removed again.
bool saveWidgetScreenshot(QWidget& widget, const QString& path, QString* error = nullptr);

// Saves a picture already rendered the same way.
bool saveScreenshot(const QImage& image, const QString& path, QString* error = nullptr);
