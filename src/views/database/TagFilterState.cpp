/*
 * Turns one filter string per tag into a single predicate over a dataset's tag values. The setters
 * write the strings by tag position, isValid() compares them with the project's tag types, and
 * matchFunction() parses them once into one small predicate per tag and joins these by match-all
 * or match-any, with the inversion last. The same strings go to and from properties under their
 * position as the name, so the position is the link between filters, tag types and values.
 */
#include "views/database/TagFilterState.h"

#include <Quarvex/Core/Properties.h>

#include <QRegularExpression>
#include <QStringList>

#include <optional>
#include <string>

namespace Quarvex {

namespace {

const QString BOOL_WITH = QStringLiteral("0");
const QString BOOL_WITHOUT = QStringLiteral("1");
const QString BOOL_ANY;

// "x OP n", "OP n" or "a OP x OP b". Groups: 1 single comparison, 2 its operator, 3 its number;
// 4 range, 5 first number, 6 first operator, 7 second operator, 8 second number.
const QRegularExpression &compRegex()
{
    static const QString num = QStringLiteral(R"((-?\d+(?:\.\d+)?))");
    static const QString comp = QStringLiteral("(<=|<|=|==|!=|>|>=)");
    // The operator list names "=" before "==" and ">" before ">=". This still matches, because the
    // number must follow: for ">= 10" the try with ">" fails at "=", and the regex goes back to
    // ">=".
    static const QRegularExpression regex(
        QStringLiteral("^ *(?:((?:x *)?%2 *%1)|(%1 *%2 *x *%2 *%1)) *$").arg(num, comp));
    return regex;
}

QString enumIndicesToStr(const std::set<unsigned long> &indices)
{
    QStringList parts;
    for (unsigned long index : indices)
        parts << QString::number(index);
    return parts.join(QLatin1Char('|'));
}

std::set<unsigned long> strToEnumIndices(const QString &text)
{
    std::set<unsigned long> indices;
    // Empty parts are skipped, so an empty filter string gives an empty set and not the set {0}.
    for (const QString &part : text.split(QLatin1Char('|'), Qt::SkipEmptyParts))
        indices.insert(part.toULong());  // not a number: 0
    return indices;
}

using FloatPredicate = std::function<bool(float)>;

std::optional<float> toFloat(const QString &text)
{
    bool ok = false;
    float value = text.toFloat(&ok);
    return ok ? std::optional<float>(value) : std::nullopt;
}

// The predicate of a float filter, or an empty function when the text is no usable comparison.
FloatPredicate funcFromFilter(const QString &text)
{
    QRegularExpressionMatch match = compRegex().match(text);
    if (!match.hasMatch())
        return {};
    // Group 1 is filled only by the single form, "x >= 10" or ">= 10"; when it is empty, the text
    // matched as a range and groups 5 to 8 hold its pieces.
    if (!match.captured(1).isEmpty()) {
        std::optional<float> n = toFloat(match.captured(3));
        if (!n)
            return {};
        const float v = *n;
        const QString op = match.captured(2);
        if (op == QLatin1String("<="))
            return [v](float x) { return x <= v; };
        if (op == QLatin1String("<"))
            return [v](float x) { return x < v; };
        if (op == QLatin1String("==") || op == QLatin1String("="))
            return [v](float x) { return x == v; };
        if (op == QLatin1String("!="))
            return [v](float x) { return x != v; };
        if (op == QLatin1String(">"))
            return [v](float x) { return x > v; };
        // The regex lets no other operator through, so what is left here is ">=".
        return [v](float x) { return x >= v; };
    }
    std::optional<float> first = toFloat(match.captured(5));
    std::optional<float> second = toFloat(match.captured(8));
    if (!first || !second)
        return {};
    const float a = *first;
    const float b = *second;
    const QString op1 = match.captured(6);
    const QString op2 = match.captured(7);
    auto isOrder = [](const QString &op) {
        return op == QLatin1String("<") || op == QLatin1String("<=") || op == QLatin1String(">")
               || op == QLatin1String(">=");
    };
    // The regex also accepts ranges such as "1 = x < 5" or "1 < x > 5". Both operators must be
    // order comparisons that point the same way, else the text gives no predicate.
    if (!isOrder(op1) || !isOrder(op2) || op1.at(0) != op2.at(0))
        return {};
    // One character means strict. "1 < x <= 5" gives a = 1, strict, and b = 5, not strict: 1 is
    // refused, 5 is accepted.
    const bool firstStrict = op1.size() == 1;
    const bool secondStrict = op2.size() == 1;
    if (op1.at(0) == QLatin1Char('<'))
        return [a, b, firstStrict, secondStrict](float x) {
            return (firstStrict ? a < x : a <= x) && (secondStrict ? x < b : x <= b);
        };
    // Falling ranges read the same way from high to low: "5 >= x > 1" accepts 5 and refuses 1.
    return [a, b, firstStrict, secondStrict](float x) {
        return (firstStrict ? a > x : a >= x) && (secondStrict ? x > b : x >= b);
    };
}

// Plain ASCII digits only: no sign, no spaces.
bool isDecimal(const QString &text)
{
    // Eighteen digits always fit into 64 bits, so the toULongLong() in isValid() cannot overflow
    // after this check.
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

using ValuePredicate = std::function<bool(TagValue)>;

void extendTo(std::vector<QString> &filters, unsigned long index)
{
    // Grows the list, never shrinks it; the new places hold empty strings, which filter nothing.
    if (index >= filters.size())
        filters.resize(index + 1);
}

}  // namespace

bool isTagFloatExpression(const QString &text)
{
    return compRegex().match(text).hasMatch();
}

TagFilterState::~TagFilterState() = default;

void TagFilterState::setEmptyFilters(const std::vector<TagType> &tagTypes)
{
    filters.assign(tagTypes.size(), QString());
}

void TagFilterState::setBoolFilter(unsigned long index, BoolFilter filter)
{
    extendTo(filters, index);
    switch (filter) {
    case With:
        filters[index] = BOOL_WITH;
        break;
    case Without:
        filters[index] = BOOL_WITHOUT;
        break;
    case Any:
        filters[index] = BOOL_ANY;
        break;
    }
}

void TagFilterState::setEnumFilter(unsigned long index, const std::set<unsigned long> &indices)
{
    extendTo(filters, index);
    // An empty set becomes the empty string and so removes the filter for this tag; {0, 2} becomes
    // "0|2".
    filters[index] = enumIndicesToStr(indices);
}

std::set<unsigned long> TagFilterState::enumFilter(unsigned long index) const
{
    if (index >= filters.size())
        return {};
    return strToEnumIndices(filters[index]);
}

void TagFilterState::setFloatFilter(unsigned long index, const QString &text)
{
    extendTo(filters, index);
    filters[index] = text;
}

bool TagFilterState::hasFilter() const
{
    for (const QString &filter : filters)
        if (!filter.isEmpty())
            return true;
    return false;
}

bool TagFilterState::isValid(const std::vector<TagType> &tagTypes) const
{
    // Strings belong to tags by position alone, so a list of another length cannot be assigned to
    // the tags.
    if (filters.size() != tagTypes.size())
        return false;
    for (size_t i = 0; i < tagTypes.size(); ++i) {
        const QString &filter = filters[i];
        const TagType &type = tagTypes[i];
        if (type.kind == TagType::Bool) {
            if (filter != BOOL_ANY && filter != BOOL_WITH && filter != BOOL_WITHOUT)
                return false;
        } else if (type.kind == TagType::Enum) {
            for (const QString &part : filter.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
                // An enum tag with three choices accepts "0|2"; "3" is past its last index and
                // "+1" is not plain digits.
                if (!isDecimal(part) || part.toULongLong() >= type.enumValues.size())
                    return false;
            }
        }
    }
    return true;
}

TagFilterState::Predicate TagFilterState::matchFunction(const std::vector<TagType> &tagTypes) const
{
    // The validity check also guards the loop below, which reads filters[i] for every tag type.
    if (!hasFilter() || !isValid(tagTypes))
        return [](const std::vector<TagValue> &) { return true; };

    std::vector<ValuePredicate> perTag;
    perTag.reserve(tagTypes.size());
    for (size_t i = 0; i < tagTypes.size(); ++i) {
        const QString &filter = filters[i];
        ValuePredicate predicate;
        if (!filter.isEmpty()) {
            switch (tagTypes[i].kind) {
            case TagType::Bool: {
                const bool wanted = filter == BOOL_WITH;
                predicate = [wanted](TagValue v) { return v.asBool() == wanted; };
                break;
            }
            case TagType::Enum: {
                std::set<unsigned long> accepted = strToEnumIndices(filter);
                predicate = [accepted](TagValue v) { return accepted.count(v.asEnum()) > 0; };
                break;
            }
            case TagType::Float:
                // A text that is no usable comparison leaves the predicate empty, and the tag then
                // takes no part in the decision.
                if (FloatPredicate compare = funcFromFilter(filter))
                    predicate = [compare](TagValue v) { return compare(v.asFloat()); };
                break;
            }
        }
        // Pushed even when empty, so that perTag[i] stays beside values[i].
        perTag.push_back(std::move(predicate));
    }

    const bool all = mustMatchAll;
    const bool negate = invert;
    return [perTag = std::move(perTag), all, negate](const std::vector<TagValue> &values) {
        bool result;
        // A dataset whose number of values differs from the number of tags counts as no match,
        // which keeps values[i] within range.
        if (values.size() != perTag.size()) {
            result = false;
        } else if (all) {
            result = true;
            for (size_t i = 0; i < perTag.size() && result; ++i)
                if (perTag[i] && !perTag[i](values[i]))
                    result = false;
        } else {
            result = false;
            for (size_t i = 0; i < perTag.size() && !result; ++i)
                if (perTag[i] && perTag[i](values[i]))
                    result = true;
        }
        // Differs from the plain result only under inversion: true with negate gives false, false
        // with negate gives true.
        return result != negate;
    };
}

bool TagFilterState::operator==(const TagFilterState &other) const
{
    return mustMatchAll == other.mustMatchAll && invert == other.invert && filters == other.filters;
}

void TagFilterState::configure(const Properties *properties)
{
    if (!properties)
        return;
    mustMatchAll = true;
    invert = false;
    filters.clear();
    for (size_t i = 0;; ++i) {
        std::string text;
        if (!properties->param(std::to_string(i), text))
            break;
        filters.push_back(QString::fromStdString(text));
    }
    properties->param("mustMatchAll", mustMatchAll);
    properties->param("invert", invert);
}

void TagFilterState::configuration(Properties *properties) const
{
    if (!properties)
        return;
    // Empty strings are written too: configure() stops at the first missing index, so a gap would
    // cut off the filters behind it.
    for (size_t i = 0; i < filters.size(); ++i)
        properties->setParam(std::to_string(i), filters[i].toStdString());
    properties->setParam("mustMatchAll", mustMatchAll);
    properties->setParam("invert", invert);
}

}  // namespace Quarvex
