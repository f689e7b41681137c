/*
 * Declares the installer's command-line options, registers them with one parser and answers
 * queries about what was given. The constructor gives each option its names, help text and, where
 * it takes one, a value name, then adds help, version and every option to the parser. The parser
 * is read only after process() or parse() has run. isSet() and value() take the public option
 * members, and parentPid() turns the parent-pid text into a number.
 */
#include "app/commandline.h"

using namespace Qt::Literals::StringLiterals;

// An option built with a third argument takes a value, shown under that name in --help; the others
// are bare flags. The manifest option answers to both -m and --manifest.
CommandLine::CommandLine()
    : manifest({u"m"_s, u"manifest"_s}, u"Use a local path or HTTPS update manifest."_s, u"source"_s),
      screenshot(u"screenshot"_s, u"Render the main window to a PNG and exit."_s, u"path"_s),
      screenshotUninstallDialog(u"screenshot-uninstall-dialog"_s,
                                u"Render the themed uninstall dialog to a PNG and exit."_s, u"path"_s),
      validateManifest(u"validate-manifest"_s, u"Validate the bundled manifest and exit."_s),
      verifyPackages(u"verify-packages"_s, u"Verify every local package against the manifest and exit."_s),
      installProduct(u"install-product"_s, u"Install one product without opening the dashboard."_s, u"id"_s),
      target(u"target"_s, u"Explicit target for --install-product."_s, u"path"_s),
      applySelfUpdate(u"apply-self-update"_s, u"Apply a verified installer self-update."_s),
      source(u"source"_s, u"Self-update source executable."_s, u"path"_s),
      targetInstaller(u"target-installer"_s, u"Self-update target executable."_s, u"path"_s),
      expectedSha256(u"expected-sha256"_s, u"Expected self-update SHA-256."_s, u"sha256"_s),
      parentPidOption(u"parent-pid"_s, u"Parent installer process id."_s, u"pid"_s),
      selfUpdateComplete(u"self-update-complete"_s, u"Indicate a completed self-update."_s),
      verifyFeed(u"verify-feed"_s, u"Verify a detached signed update feed and exit."_s, u"manifest"_s),
      packageSha256(u"package-sha256"_s, u"Expected package SHA-256 for --install-product."_s, u"sha256"_s),
      packageSize(u"package-size"_s, u"Expected package size in bytes for --install-product."_s, u"bytes"_s),
      reportReason(u"report-reason"_s, u"Leave the reason of a failed install for the dashboard."_s)
{
    // Hidden as the internal option it is. Taken from a copy: the options are declared const.
    QCommandLineOption hidden = reportReason;
    // The parser finds options by name, so isSet(reportReason) still matches this flagged copy.
    hidden.setFlags(QCommandLineOption::HiddenFromHelp);
    m_parser.setApplicationDescription(u"Orvane Suite Installer, Downloader and Updater"_s);
    m_parser.addHelpOption();
    m_parser.addVersionOption();
    // --help lists the options in this order; the hidden copy of reportReason is added after the
    // loop.
    for (const QCommandLineOption* option :
         {&manifest, &screenshot, &screenshotUninstallDialog, &validateManifest, &verifyPackages,
          &installProduct, &target, &applySelfUpdate, &source, &targetInstaller, &expectedSha256,
          &parentPidOption, &selfUpdateComplete, &verifyFeed, &packageSha256, &packageSize}) {
        m_parser.addOption(*option);
    }
    m_parser.addOption(hidden);
}

void CommandLine::process(const QCoreApplication& application)
{
    m_parser.process(application);
}

unsigned CommandLine::parentPid() const
{
    bool ok = false;
    // Only a plain base-10 number converts: "4242" gives 4242, while "", "-1" or "12a" set ok to
    // false.
    const unsigned pid = value(parentPidOption).toUInt(&ok, 10);
    // 0 therefore means both "not given" and "not a number".
    return ok ? pid : 0;
}
