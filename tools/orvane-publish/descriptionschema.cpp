/*
 * Checks a parsed release description against fixed tables of allowed members before anything
 * reads it. checkObject applies one table to one object, and checkDescriptionMembers walks the top
 * level, then each product and its changelog, then the installer. Every check stops at the first
 * failure and leaves one sentence in *error naming the member and where it stands. An unknown name
 * is compared with its table by edit distance to suggest the member likely meant.
 */
#include "tools/orvane-publish/descriptionschema.h"

#include "tools/orvane-publish/failure.h"

#include <QJsonArray>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// The JSON shapes the tables tell apart; a list kind accepts an empty array, and WholeNumber is a
// number without a fraction.
enum class Kind
{
    Text,
    WholeNumber,
    Object,
    TextList,
    ObjectList,
};

// One allowed member: its name as written in the JSON, the kind its value must have, and whether
// leaving it out is refused.
struct Member
{
    const char* name;
    Kind kind;
    bool required;
};

constexpr Member kRootMembers[] = {
    {"suiteVersion", Kind::Text, true},  {"channel", Kind::Text, true},
    {"validityDays", Kind::WholeNumber, true}, {"products", Kind::ObjectList, true},
    {"publishedAt", Kind::Text, false},  {"baseUrl", Kind::Text, false},
    {"updateHost", Kind::Text, false},   {"platformFolder", Kind::Text, false},
    {"signingKey", Kind::Text, false},
    {"exclude", Kind::TextList, false},  {"installer", Kind::Object, false},
};

constexpr Member kProductMembers[] = {
    {"id", Kind::Text, true},           {"name", Kind::Text, true},
    {"version", Kind::Text, true},      {"installFolder", Kind::Text, true},
    {"executable", Kind::Text, true},   {"folder", Kind::Text, true},
    {"tagline", Kind::Text, false},     {"description", Kind::Text, false},
    {"accent", Kind::Text, false},      {"glyph", Kind::Text, false},
    {"icon", Kind::Text, false},        {"kind", Kind::Text, false},
    {"packageRoot", Kind::Text, false}, {"archiveLimit", Kind::WholeNumber, false},
    {"changelog", Kind::Object, false},
};

// "version", when given, must be the product's: the catalog's changelog always describes it.
constexpr Member kChangelogMembers[] = {
    {"entries", Kind::TextList, true},
    {"fromVersion", Kind::Text, false},
    {"version", Kind::Text, false},
};

// Checked only when the top level holds "installer"; all three members are then required.
constexpr Member kInstallerMembers[] = {
    {"version", Kind::Text, true},
    {"setup", Kind::Text, true},
    {"application", Kind::Text, true},
};

QString kindText(Kind kind)
{
    switch (kind) {
    case Kind::Text:
        return u"text"_s;
    case Kind::WholeNumber:
        return u"a whole number"_s;
    case Kind::Object:
        return u"an object"_s;
    case Kind::TextList:
        return u"a list of texts"_s;
    case Kind::ObjectList:
        return u"a list of objects"_s;
    }
    return {};
}

// JSON numbers arrive as doubles: 30 and 30.0 pass, while 30.5 fails, and so does any value whose
// magnitude is above the largest int, such as 3e9.
bool isWholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::floor(number) == number && std::abs(number) <= double(std::numeric_limits<int>::max());
}

bool hasKind(const QJsonValue& value, Kind kind)
{
    // toArray of a non-array is an empty array, which all_of would accept, so isArray is what
    // refuses it.
    const auto allOf = [&](QJsonValue::Type type) {
        const QJsonArray array = value.toArray();
        return value.isArray() &&
               std::all_of(array.begin(), array.end(), [&](const QJsonValue& item) { return item.type() == type; });
    };
    switch (kind) {
    case Kind::Text:
        return value.isString();
    case Kind::WholeNumber:
        return isWholeNumber(value);
    case Kind::Object:
        return value.isObject();
    case Kind::TextList:
        return allOf(QJsonValue::String);
    case Kind::ObjectList:
        return allOf(QJsonValue::Object);
    }
    return false;
}

// Edits (insert, delete, replace) from one name to the other, ignoring letter case.
qsizetype editDistance(const QString& a, const QString& b)
{
    const QString left = a.toLower();
    const QString right = b.toLower();
    // One row of the edit table: row[j] is the distance from the first i letters of left to the
    // first j of right, starting with j insertions when i is 0.
    std::vector<qsizetype> row(std::size_t(right.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = qsizetype(j);
    for (qsizetype i = 1; i <= left.size(); ++i) {
        // diagonal carries the previous row's value at j - 1, the cost for both prefixes one
        // letter shorter, and is handed on before row[j] is overwritten.
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= right.size(); ++j) {
            const qsizetype above = row[std::size_t(j)];
            row[std::size_t(j)] = std::min({above + 1, row[std::size_t(j - 1)] + 1,
                                            diagonal + (left.at(i - 1) == right.at(j - 1) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

// The known member an unknown one was likely meant to be: at most two edits away, or half its
// length for longer names ("entry" for "entries").
QString closestMember(const QString& name, std::span<const Member> members)
{
    QString best;
    // The limit is one above the allowed distance, since only a smaller distance is taken. For
    // "entry" (5 letters) it is max(2, 3) + 1 = 4, so "entries", three edits away, qualifies; for
    // a two-letter name it is 3. On a tie the member listed first wins; an empty result means no
    // suggestion.
    qsizetype bestDistance = std::max<qsizetype>(2, (name.size() + 1) / 2) + 1;
    for (const Member& member : members) {
        const qsizetype distance = editDistance(name, QString::fromLatin1(member.name));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = QString::fromLatin1(member.name);
        }
    }
    return best;
}

QString quotedList(const QStringList& names)
{
    QStringList quoted;
    for (const QString& name : names)
        quoted.append(u'"' + name + u'"');
    // No names give an empty text and one gives it quoted alone; three come out as the first two
    // joined by a comma, then "and" before the last.
    if (quoted.size() < 2)
        return quoted.join(QString());
    const QString last = quoted.takeLast();
    return quoted.join(u", "_s) + u" and "_s + last;
}

// Three passes in a fixed order: unknown members before missing ones, and both before a value of
// the wrong kind, so a misspelt required member is reported as unknown, with its suggestion,
// rather than as missing.
bool checkObject(const QJsonObject& object, std::span<const Member> members, const QString& where,
                 QString* error)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto known = std::find_if(members.begin(), members.end(), [&](const Member& member) {
            return it.key() == QLatin1StringView(member.name);
        });
        if (known == members.end()) {
            const QString close = closestMember(it.key(), members);
            return fail(error, u"The release description has an unknown member \"%1\" %2%3"_s.arg(
                                   it.key(), where,
                                   close.isEmpty() ? u"."_s : u"; did you mean \"%1\"?"_s.arg(close)));
        }
    }
    // Every missing required member is named in one message, while the other passes stop at the
    // first member at fault.
    QStringList missing;
    for (const Member& member : members) {
        if (member.required && !object.contains(QLatin1StringView(member.name)))
            missing.append(QString::fromLatin1(member.name));
    }
    if (!missing.isEmpty())
        return fail(error, u"The release description lacks %1 %2."_s.arg(quotedList(missing), where));
    for (const Member& member : members) {
        const QJsonValue value = object.value(QLatin1StringView(member.name));
        // Absent members read as undefined and are skipped, so an optional member is checked only
        // when given.
        if (!value.isUndefined() && !hasKind(value, member.kind))
            return fail(error, u"The release description's \"%1\" %2 must be %3."_s.arg(
                                   QString::fromLatin1(member.name), where, kindText(member.kind)));
    }
    return true;
}

} // namespace

bool checkDescriptionMembers(const QJsonObject& root, QString* error)
{
    if (!checkObject(root, kRootMembers, u"at the top level"_s, error))
        return false;
    // The top-level pass has made sure "products" is a list of objects, so every entry converts to
    // a real object here.
    const QJsonArray products = root.value(u"products"_s).toArray();
    for (qsizetype index = 0; index < products.size(); ++index) {
        const QJsonObject product = products.at(index).toObject();
        const QJsonValue id = product.value(u"id"_s);
        // Entries are named by index and, when the id is text, by id too, as in products[1] ("a");
        // a non-text id is then refused by the product's own pass under the bare index.
        const QString entry = id.isString() ? u"products[%1] (\"%2\")"_s.arg(index).arg(id.toString())
                                            : u"products[%1]"_s.arg(index);
        if (!checkObject(product, kProductMembers, u"in "_s + entry, error))
            return false;
        if (product.contains(u"changelog"_s) &&
            !checkObject(product.value(u"changelog"_s).toObject(), kChangelogMembers,
                         u"in the changelog of "_s + entry, error))
            return false;
        // With no changelog, toObject gives an empty object and the version reads as undefined, so
        // no comparison is made. Both values are texts by now, and QJsonValue compares type and
        // content.
        const QJsonValue changelogVersion = product.value(u"changelog"_s).toObject().value(u"version"_s);
        if (!changelogVersion.isUndefined() && changelogVersion != product.value(u"version"_s))
            return fail(error, u"The release description's changelog of %1 is for the version \"%2\", not the "
                               u"product's \"%3\"."_s.arg(entry, changelogVersion.toString(),
                                                          product.value(u"version"_s).toString()));
    }
    if (root.contains(u"installer"_s))
        return checkObject(root.value(u"installer"_s).toObject(), kInstallerMembers, u"in installer"_s, error);
    return true;
}
