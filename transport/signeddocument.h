#pragma once

// Rules for reading the documents the update host signs (catalogs, block maps, key statements):
// one signed text must mean the same to every reader on every machine.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

// The first member name that appears twice in one object of a well-formed JSON document (the JSON
// reader would silently keep the last value), or no value when every name is unique.
std::optional<QString> duplicateJsonMember(const QByteArray& json);

// An ISO 8601 date-time that names its zone ("Z" or an offset); invalid without one, which would
// otherwise be read in the local time of whichever machine reads it.
QDateTime zonedDateTime(const QString& text);
