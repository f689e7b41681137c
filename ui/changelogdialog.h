#pragma once

#include "catalog/manifest.h"

#include <QCoreApplication>
#include <QDialog>

// The release notes of a product's pending update. The caller runs it modally; its result does
// not matter.
class ChangelogDialog : public QDialog
{
    Q_DECLARE_TR_FUNCTIONS(ChangelogDialog)

public:
    // installedVersion stands on the left of the range when the changelog names no fromVersion.
    ChangelogDialog(const Product& product, const QString& installedVersion, QWidget* parent = nullptr);
    // For a changelog that names its fromVersion.
    explicit ChangelogDialog(const Product& product, QWidget* parent = nullptr);
};

// "from  →  to": the changelog's fromVersion, else the installed version, to the changelog's
// version, else the product's.
QString changelogRangeText(const Product& product, const QString& installedVersion);

// The entries as an HTML list; every entry is escaped, so catalog text never becomes markup.
QString changelogHtml(const QStringList& entries);
