#pragma once

class QIcon;
class QString;

// Organization, domain, application name and version; read by the settings store and the user agent.
void applyApplicationIdentity();

// The suite logo rendered at 256 pixels; transparent when the artwork is missing.
QIcon makeWindowIcon();

// Registers the embedded font faces and returns the family the whole UI uses.
QString loadApplicationFonts();

// Where Qt would run its GLib event dispatcher on threads other than the main one, use its own one
// instead: GLib wakes a thread once per posted event, which makes the network thread's hand-over
// of every received piece several times dearer. Call before the application object and any
// thread exist. The main thread keeps the dispatcher the platform chose.
void usePlainEventDispatcherOnThreads();

// Lets each thread's heap keep freed memory for reuse instead of handing it back to the system at
// once: a download passes every received piece between two threads in a fresh buffer, and with
// the default every piece costs new zeroed pages. Call before any thread exists.
void retainFreedHeapMemory();

// Builds the application, parses the command line and runs exactly one mode; returns the exit code.
int runInstaller(int argc, char** argv);
