#pragma once

#include "catalog/manifest.h"

#include <QCoreApplication>
#include <QDialog>

// A themed confirmation: eyebrow, heading, message, and two buttons, the one that keeps things as
// they are and the one that goes ahead. Accepted means "go ahead".
class ConfirmationDialog : public QDialog
{
public:
    struct Texts
    {
        QString objectName;
        QString windowTitle;
        QString eyebrow;
        QString title;
        QString message;
        QString keepText;
        QString proceedText;
    };

    // `focusOnProceed` opens the dialog with focus (and Enter) on the button that goes ahead,
    // otherwise on the one that keeps.
    ConfirmationDialog(const Texts& texts, bool focusOnProceed, QWidget* parent = nullptr);
    ~ConfirmationDialog() override;
};

// The themed confirmation before a product is removed. Accepted means "uninstall"; anything else
// keeps the product. The dialog opens with focus on "Uninstall", so Enter confirms and Escape or
// "Cancel" keep.
class UninstallDialog : public ConfirmationDialog
{
    Q_DECLARE_TR_FUNCTIONS(UninstallDialog)

public:
    explicit UninstallDialog(const Product& product, QWidget* parent = nullptr);
    ~UninstallDialog() override;
};

// The question when the window is closed while a job runs. Accepted means "cancel the job and
// close"; the dialog opens with focus on keeping the job, so Enter and Escape keep it.
class CancelInstallationDialog : public ConfirmationDialog
{
    Q_DECLARE_TR_FUNCTIONS(CancelInstallationDialog)

public:
    explicit CancelInstallationDialog(QWidget* parent = nullptr);
    ~CancelInstallationDialog() override;
};
