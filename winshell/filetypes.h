#pragma once

// The suite's document types and their registration with the Windows shell, under
// "Software\Classes" of the hive that matches the install location.

#include "catalog/manifest.h"
#include "platform/registry.h"

#include <QList>
#include <QString>

struct FileTypeAssociation
{
    QString extension;
    QString progId;
    QString description;
    QString mimeType;
    QString iconResource;
    QString iconFileName;
};

// The document types of a product id, in registration order; none for other ids.
QList<FileTypeAssociation> fileTypesForProduct(const QString& productId);

// Writes the icons into the install directory's ".orvane-file-icons" folder and registers every
// type, for the machine when the install directory lies in Program Files, else for the user.
// Stops at the first failure; what was written before stays.
bool registerFileTypes(const Product& product, const QString& installDirectory, QString* error = nullptr);

// Removes the product's registrations from the hive its install directory maps to, leaving
// whatever another program has taken over. Reports nothing.
void unregisterFileTypes(const Product& product, const QString& installDirectory);

bool registerFileType(RegistryHive hive, const FileTypeAssociation& type, const QString& executablePath,
                      const QString& iconPath, QString* error = nullptr);
void unregisterFileType(RegistryHive hive, const FileTypeAssociation& type);

// An empty value name addresses the key's default value.
bool setRegistryString(RegistryHive hive, const QString& keyPath, const QString& valueName,
                       const QString& text, QString* error = nullptr);
// The text of a string value; empty when the key or value is missing or not a string.
QString readRegistryString(RegistryHive hive, const QString& keyPath, const QString& valueName);
