#pragma once

// The members a release description may hold, which of them are required and of what type. The
// whole description is checked against them before it is read, so a misspelt member is refused
// (naming it and where it stands, with the member it was likely meant to be) instead of being
// ignored.

#include <QJsonObject>
#include <QString>

bool checkDescriptionMembers(const QJsonObject& root, QString* error = nullptr);
