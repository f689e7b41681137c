/*
 * Runs the registry layer's case table and a document-type round trip through the registry calls
 * in HKEY_CURRENT_USER. For each table case the test base key is deleted, the seeds are written,
 * one operation is applied, and its status and then the probes are compared; the first mismatch
 * becomes the failure detail. The document-type part writes six values per type, reads them back,
 * and checks that unregistering removes only what still belongs to the type. Every result is read
 * back through the same layer, so the native emulation and the Windows implementation are held to
 * the same outcomes.
 */
#include "tests/windows/registrycases.h"

#include "tests/windows/layercheck.h"

namespace {

// Keeps printable ASCII and turns every other character into '?', so failure text stays one byte
// per character; "ü" prints as "?".
std::string narrow(const std::wstring& text)
{
    std::string result;
    for (const wchar_t c : text)
        result += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return result;
}

std::wstring under(const std::wstring& path)
{
    // An empty path names the base key itself; "A\\B" becomes the base, a backslash, then "A\\B".
    return path.empty() ? kRegistryCaseBase : kRegistryCaseBase + L'\\' + path;
}

// The value's text, or nothing when it cannot be read; *status gets the read's status.
std::optional<std::wstring> read(const std::wstring& key, const std::wstring& name,
                                 RegistryStatus* status = nullptr)
{
    std::wstring text;
    const RegistryStatus result = registry::openAndQueryString(RegistryHive::CurrentUser, key, name, &text);
    if (status)
        *status = result;
    // A missing value and any other failure both give nullopt, so only *status tells them apart.
    if (result != kRegistrySuccess)
        return std::nullopt;
    return text;
}

// An empty text when every probe matches, else what the first mismatch was.
std::string probeMismatch(const RegistryProbe& probe, const std::wstring& key)
{
    RegistryStatus status = kRegistrySuccess;
    const std::optional<std::wstring> text = read(key, probe.name, &status);
    // A probe with text expects success and one without expects FileNotFound, so a value that
    // fails to read for another reason does not pass as missing.
    const RegistryStatus expected = probe.text ? kRegistrySuccess : kRegistryFileNotFound;
    // Comparing the optionals also demands equal text on success and no text on failure.
    if (status != expected || text != probe.text)
        return "reading " + narrow(key) + " [" + narrow(probe.name) + "] gave status " +
               std::to_string(status) + " and \"" + narrow(text.value_or(L"")) + "\", expected status " +
               std::to_string(expected) + " and \"" + narrow(probe.text.value_or(L"")) + "\"";
    return {};
}

std::string runCase(const RegistryCase& testCase)
{
    const RegistryHive hive = RegistryHive::CurrentUser;
    // Seeds are written in order, so a later seed replaces an earlier one; the "rewrite replaces"
    // case depends on "a" overwriting "A".
    for (const RegistrySeed& seed : testCase.seeds) {
        const RegistryStatus written =
            registry::createKeyAndSetString(hive, under(seed.key), seed.name, seed.text);
        // The first seed that fails ends the case before the operation runs, so no status is
        // compared against a half-built setup.
        if (written != kRegistrySuccess)
            return "seeding " + narrow(seed.key) + " failed with " + std::to_string(written);
    }

    const std::wstring path = under(testCase.key);
    RegistryStatus status = kRegistrySuccess;
    switch (testCase.operation) {
    case RegistryOperation::Query:
        // Query reads the first listed name, or the default value when none is listed; only its
        // status counts here, the text is left to the probes.
        read(path, testCase.names.empty() ? std::wstring() : testCase.names.front(), &status);
        break;
    case RegistryOperation::DeleteValues:
        status = registry::deleteValues(hive, path, testCase.names);
        break;
    case RegistryOperation::DeleteKey:
        status = registry::deleteKey(hive, path);
        break;
    case RegistryOperation::DeleteTree:
        status = registry::deleteTree(hive, path);
        break;
    }
    if (status != testCase.status)
        return "status " + std::to_string(status) + ", expected " + std::to_string(testCase.status);

    for (const RegistryProbe& probe : testCase.probes) {
        // Probe keys are relative to the base here, unlike in expectValues.
        if (std::string mismatch = probeMismatch(probe, under(probe.key)); !mismatch.empty())
            return mismatch;
    }
    return {};
}

// One document type of the suite, with the keys and values a per-user installation writes.
struct DocumentType
{
    std::wstring extension;
    std::wstring progId;
    std::wstring description;
    std::wstring mimeType;
    std::wstring iconFileName;
};

// The table is built once on first use; later cases pick types by position (front, 1, 2, back), so
// reordering it changes which case tests which type.
const std::vector<DocumentType>& documentTypes()
{
    static const std::vector<DocumentType> types{
        {L".ovmt", L"OrvaneMotion.TitleGraphic", L"Orvane Motion Title or Graphic",
         L"application/vnd.brisqa.orvane-motion.title+json", L"orvane-motion-title-graphics.ico"},
        {L".ovmp", L"OrvaneMotion.PackedTitleGraphic", L"Packed Orvane Motion Title or Graphic",
         L"application/vnd.brisqa.orvane-motion.title-package", L"orvane-motion-title-graphics.ico"},
        {L".ovmproj", L"OrvaneMotion.Project", L"Orvane Motion Project",
         L"application/vnd.brisqa.orvane-motion.project+json", L"orvane-motion-project.ico"},
        {L".ove", L"OrvaneEncoder.Queue", L"Orvane Encoder Queue",
         L"application/vnd.brisqa.orvane-encoder.queue+json", L"orvane-encoder-queue.ico"},
    };
    return types;
}

// The trailing backslash lets callers append an extension or id directly.
const std::wstring kClasses = L"Software\\Classes\\";

std::wstring mimeKey(const DocumentType& type)
{
    return kClasses + L"MIME\\Database\\Content Type\\" + type.mimeType;
}

// The six values of one type: key, value name, text.
std::vector<RegistryProbe> documentTypeValues(const DocumentType& type, const std::wstring& installDirectory)
{
    const std::wstring executable = installDirectory + L"\\Orvane Motion.exe";
    const std::wstring icon = installDirectory + L"\\.orvane-file-icons\\" + type.iconFileName;
    // Icon and command texts quote the path, so a directory with spaces stays one argument; the
    // icon is followed by ",0" and the command passes the document as "%1".
    return {
        {kClasses + type.extension, L"", type.progId},
        {kClasses + type.extension, L"Content Type", type.mimeType},
        {kClasses + type.progId, L"", type.description},
        {kClasses + type.progId + L"\\DefaultIcon", L"", L"\"" + icon + L"\",0"},
        {kClasses + type.progId + L"\\shell\\open\\command", L"", L"\"" + executable + L"\" \"%1\""},
        {mimeKey(type), L"Extension", type.extension},
    };
}

std::string registerDocumentType(const DocumentType& type, const std::wstring& installDirectory)
{
    for (const RegistryProbe& value : documentTypeValues(type, installDirectory)) {
        // Defaults to SetValue, so a failure the call does not attribute to key creation is
        // reported as at the value.
        RegistryWriteStep step = RegistryWriteStep::SetValue;
        const RegistryStatus status = registry::createKeyAndSetString(RegistryHive::CurrentUser, value.key,
                                                                      value.name, *value.text, &step);
        // Stops at the first failed write; the remaining values of the type are not written.
        if (status != kRegistrySuccess)
            return "writing " + narrow(value.key) + " failed with " + std::to_string(status) +
                   (step == RegistryWriteStep::CreateKey ? " at key creation" : " at the value");
    }
    return {};
}

// Removes only what still belongs to the type, the way uninstalling does.
void unregisterDocumentType(const DocumentType& type)
{
    const RegistryHive hive = RegistryHive::CurrentUser;
    const std::wstring extensionKey = kClasses + type.extension;
    // The extension key is touched only while its default value still names this type's id;
    // otherwise both its values and the key stay as they are.
    if (read(extensionKey, L"") == type.progId) {
        registry::deleteValues(hive, extensionKey, {L"", L"Content Type"});
        // deleteKey refuses a key that has subkeys, so an extension key holding another program's
        // subkeys keeps existing with just these two values gone.
        registry::deleteKey(hive, extensionKey);
    }
    // The MIME key goes only while its Extension still names this type; the id key below goes in
    // every case, and none of these statuses is checked.
    if (read(mimeKey(type), L"Extension") == type.extension)
        registry::deleteTree(hive, mimeKey(type));
    registry::deleteTree(hive, kClasses + type.progId);
}

std::string expectValues(const std::vector<RegistryProbe>& probes)
{
    for (const RegistryProbe& probe : probes) {
        if (std::string mismatch = probeMismatch(probe, probe.key); !mismatch.empty())
            return mismatch;
    }
    return {};
}

std::string expectKeyGone(const std::wstring& key)
{
    // Deleting a key that is gone reports it missing; one that is still there (even empty) is
    // deleted here, which would hide the fault from the next case, so report that too.
    const RegistryStatus status = registry::deleteTree(RegistryHive::CurrentUser, key);
    // Only FileNotFound counts as gone; success means the key existed and was just deleted, and
    // any other status is a failure too.
    if (status != kRegistryFileNotFound)
        return narrow(key) + " is still there (deleting it gave " + std::to_string(status) + ")";
    return {};
}

// Deletes every key any type may own, ignoring statuses, so the cases start and end with none of
// them present.
void removeDocumentTypeKeys()
{
    for (const DocumentType& type : documentTypes()) {
        registry::deleteTree(RegistryHive::CurrentUser, kClasses + type.extension);
        registry::deleteTree(RegistryHive::CurrentUser, kClasses + type.progId);
        registry::deleteTree(RegistryHive::CurrentUser, mimeKey(type));
    }
}

void runDocumentTypeCases(LayerCheck& log)
{
    const std::wstring first = L"C:\\Users\\u\\AppData\\Local\\Orvane Suite\\Orvane Motion";
    // An apostrophe, a dollar sign and backticks in this path must reach the quoted icon and
    // command texts unchanged.
    const std::wstring second = L"D:\\It's $here\\`Orvane Motion`";
    removeDocumentTypeKeys();

    for (const DocumentType& type : documentTypes()) {
        std::string failure = registerDocumentType(type, first);
        // Values are read back only after every write succeeded, so the detail names the first
        // problem.
        if (failure.empty())
            failure = expectValues(documentTypeValues(type, first));
        log.check(failure.empty(), "register " + narrow(type.extension) + " writes its six values", failure);
    }

    // Repairing in another directory rewrites the values in place.
    const DocumentType& encoderQueue = documentTypes().back();
    // The same keys are written again, now pointing at the second directory.
    std::string failure = registerDocumentType(encoderQueue, second);
    if (failure.empty())
        failure = expectValues(documentTypeValues(encoderQueue, second));
    log.check(failure.empty(), "registering again replaces the values", failure);

    // Another program has since taken the extension over: its key stays, the rest goes.
    const DocumentType& title = documentTypes().front();
    // Only the default value is replaced; the Content Type written at registration stays, so both
    // values are expected unchanged after unregistering.
    registry::createKeyAndSetString(RegistryHive::CurrentUser, kClasses + title.extension, L"",
                                    L"Other.Program");
    unregisterDocumentType(title);
    failure = expectValues({{kClasses + title.extension, L"", L"Other.Program"},
                            {kClasses + title.extension, L"Content Type", title.mimeType}});
    if (failure.empty())
        failure = expectKeyGone(kClasses + title.progId);
    if (failure.empty())
        failure = expectKeyGone(mimeKey(title));
    log.check(failure.empty(), "unregister leaves an extension taken over by another program", failure);

    // A subkey written by another program keeps the extension key, without the suite's values.
    const DocumentType& packed = documentTypes().at(1);
    const std::wstring foreign = kClasses + packed.extension + L"\\OpenWithProgids";
    // A subkey with an empty value makes the extension key non-empty, so deleteKey must refuse it.
    registry::createKeyAndSetString(RegistryHive::CurrentUser, foreign, L"Other.Program", L"");
    unregisterDocumentType(packed);
    // The suite's two values must be gone while the foreign subkey and its value remain.
    failure = expectValues({{kClasses + packed.extension, L"", std::nullopt},
                            {kClasses + packed.extension, L"Content Type", std::nullopt},
                            {foreign, L"Other.Program", L""}});
    if (failure.empty())
        failure = expectKeyGone(kClasses + packed.progId);
    log.check(failure.empty(), "unregister keeps an extension key that has other subkeys", failure);

    // The remaining two types still own their extensions, including the one re-registered at the
    // second directory, so all three of their keys must go.
    for (const DocumentType& type : {documentTypes().at(2), documentTypes().at(3)}) {
        unregisterDocumentType(type);
        failure = expectKeyGone(kClasses + type.extension);
        if (failure.empty())
            failure = expectKeyGone(kClasses + type.progId);
        if (failure.empty())
            failure = expectKeyGone(mimeKey(type));
        log.check(failure.empty(), "unregister " + narrow(type.extension) + " removes all its keys", failure);
    }
    // Removes the extension keys the two foreign-owner cases left behind.
    removeDocumentTypeKeys();
}

} // namespace

void runRegistryCases(LayerCheck& log)
{
    log.setGroup("registry");
    for (const RegistryCase& testCase : registryCases()) {
        // Deleting before each case rather than after gives every case an empty base even when the
        // previous one stopped early.
        registry::deleteTree(RegistryHive::CurrentUser, kRegistryCaseBase);
        const std::string failure = runCase(testCase);
        log.check(failure.empty(), testCase.name, failure);
    }
    // Removes whatever the last case left under the base.
    registry::deleteTree(RegistryHive::CurrentUser, kRegistryCaseBase);

    log.setGroup("document types");
    runDocumentTypeCases(log);
}
