#pragma once

#include "catalog/manifest.h"

#include <QCoreApplication>
#include <QDialog>

// The themed confirmation before a product is removed. Accepted means "uninstall"; anything else
// keeps the product. The dialog opens with focus on "Uninstall", so Enter confirms and Escape or
// "Cancel" keep.
class UninstallDialog : public QDialog
{
    Q_DECLARE_TR_FUNCTIONS(UninstallDialog)

public:
    explicit UninstallDialog(const Product& product, QWidget* parent = nullptr);
    ~UninstallDialog() override;
};
