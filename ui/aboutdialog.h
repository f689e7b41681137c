#pragma once

class QWidget;

// The About dialog: the suite artwork alone, frameless, closed by a left click on it or Escape.
// Runs modally through execModal.
void runAboutDialog(QWidget* parent);
