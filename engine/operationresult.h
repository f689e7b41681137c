#pragma once

#include <QString>

// The outcome of one install or uninstall job; the engine turns it into one finished signal.
struct OperationResult
{
    bool success = false;
    QString message;

    static OperationResult failure(const QString& text) { return {false, text}; }
    static OperationResult done(const QString& text) { return {true, text}; }
};
