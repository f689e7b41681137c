#pragma once

#include <QString>

// Renders the SVG resource at 16 to 256 pixels and writes a Windows .ico holding the seven PNG
// images, atomically, at targetPath.
bool writeFileTypeIcon(const QString& resourcePath, const QString& targetPath, QString* error = nullptr);
