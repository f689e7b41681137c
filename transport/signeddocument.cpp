#include "transport/signeddocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <vector>

namespace {

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A member name as the reader decodes it, so "a" and "\u0061" are one name.
QString memberName(QByteArrayView quoted)
{
    if (!quoted.contains('\\'))
        return QString::fromUtf8(quoted.sliced(1, quoted.size() - 2));
    const QByteArray array = "[" + quoted.toByteArray() + "]";
    return QJsonDocument::fromJson(array).array().at(0).toString();
}

} // namespace

std::optional<QString> duplicateJsonMember(const QByteArray& json)
{
    // The document is known to be well-formed, so a string followed by ":" inside an object is a
    // member name and every other string is a value.
    struct Level
    {
        bool object = false;
        QSet<QString> names;
    };
    std::vector<Level> levels;
    const qsizetype size = json.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = json.at(i);
        if (c == '{' || c == '[') {
            levels.push_back({c == '{', {}});
        } else if (c == '}' || c == ']') {
            if (!levels.empty())
                levels.pop_back();
        } else if (c == '"') {
            const qsizetype start = i;
            for (++i; i < size && json.at(i) != '"'; ++i) {
                if (json.at(i) == '\\')
                    ++i;
            }
            qsizetype next = i + 1;
            while (next < size && isJsonSpace(json.at(next)))
                ++next;
            if (next >= size || json.at(next) != ':' || levels.empty() || !levels.back().object)
                continue;
            const QString name = memberName(QByteArrayView(json).sliced(start, i + 1 - start));
            if (levels.back().names.contains(name))
                return name;
            levels.back().names.insert(name);
        }
    }
    return std::nullopt;
}

QDateTime zonedDateTime(const QString& text)
{
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    return parsed.timeSpec() == Qt::LocalTime ? QDateTime() : parsed;
}
