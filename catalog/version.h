#pragma once

#include <QString>
#include <QVersionNumber>

QVersionNumber parseVersionNumber(const QString& text);

bool isNewerVersion(const QString& candidate, const QString& current);
