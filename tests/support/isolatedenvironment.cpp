/*
 * Builds a copy of the system environment in which each variable that names a per-user, temporary,
 * state, registry or program folder points to its own subfolder of a given root, creating every
 * folder first. makeIsolatedEnvironment fills a QProcessEnvironment for a child process.
 * isolateThisProcess applies the same values to the current process with qputenv, so programs it
 * starts later inherit them.
 */
#include "tests/support/isolatedenvironment.h"

#include <QDir>
#include <QFile>
#include <utility>

using namespace Qt::Literals::StringLiterals;

bool makeIsolatedEnvironment(const QString& root, QProcessEnvironment* environment)
{
    const QDir base(root);
    *environment = QProcessEnvironment::systemEnvironment();
    const std::pair<QString, QString> redirected[] = {
        {u"XDG_RUNTIME_DIR"_s, u"env/runtime"_s},
        {u"TMPDIR"_s, u"env/tmp"_s},
        {u"HOME"_s, u"env/home"_s},
        {u"XDG_DATA_HOME"_s, u"env/data"_s},
        {u"XDG_CONFIG_HOME"_s, u"env/config"_s},
        {u"XDG_CACHE_HOME"_s, u"env/cache"_s},
        {u"XDG_STATE_HOME"_s, u"env/state"_s},
        {u"ORVANE_REGISTRY_DIR"_s, u"env/registry"_s},
        {u"ORVANE_REGISTRY_MACHINE_DIR"_s, u"env/registry-machine"_s},
        {u"LOCALAPPDATA"_s, u"env/LocalAppData"_s},
        {u"ProgramData"_s, u"env/ProgramData"_s},
        {u"ProgramFiles"_s, u"env/Program Files"_s},
    };
    for (const auto& [name, relative] : redirected) {
        // mkpath creates missing parents and also succeeds when the folder already exists, so a
        // root can be reused. A failure returns at once and leaves `environment` only partly
        // redirected.
        if (!base.mkpath(relative))
            return false;
        environment->insert(name, base.filePath(relative));
    }
    // Only ProgramFiles is redirected, so the two alternate program-folder variables are dropped
    // rather than left pointing at the real machine.
    environment->remove(u"ProgramW6432"_s);
    environment->remove(u"ProgramFiles(x86)"_s);
    // The runtime folder is made owner-only (read, write, enter), the private mode Qt expects of
    // XDG_RUNTIME_DIR. The result of that call is the function's result.
    return QFile::setPermissions(base.filePath(u"env/runtime"_s),
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool isolateThisProcess(const QString& root)
{
    QProcessEnvironment environment;
    if (!makeIsolatedEnvironment(root, &environment))
        return false;
    // Every key is written, including the system variables copied unchanged, which keep their
    // current values.
    for (const QString& name : environment.keys())
        qputenv(name.toLocal8Bit().constData(), environment.value(name).toLocal8Bit());
    // Removing the two variables from the QProcessEnvironment does not touch this process, so they
    // are unset here as well.
    qunsetenv("ProgramW6432");
    qunsetenv("ProgramFiles(x86)");
    return true;
}
