#pragma once

class QString;
class QWidget;

// Offers the installer release `version` in the themed update dialog, run modally through
// execModal. True only when the user chose "Download and update"; Escape, the close button and
// "Later" decline.
bool showInstallerUpdateDialog(QWidget* parent, const QString& version);
