#pragma once

class QIcon;
class QString;

// Organization, domain, application name and version; read by the settings store and the user agent.
void applyApplicationIdentity();

// The suite logo rendered at 256 pixels; transparent when the artwork is missing.
QIcon makeWindowIcon();

// Registers the embedded font faces and returns the family the whole UI uses.
QString loadApplicationFonts();

// Builds the application, parses the command line and runs exactly one mode; returns the exit code.
int runInstaller(int argc, char** argv);
