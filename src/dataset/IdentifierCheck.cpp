/*
 * Tests whether a text can serve as one path component, with a throwing variant built on the same
 * test; "a..b" passes, since ".." is refused only as the whole text.
 */
#include "dataset/IdentifierCheck.h"

#include <stdexcept>

namespace Quarvex::Utils {

bool isSafeIdentifier(const QString &identifier)
{
    if (identifier == QLatin1String(".") || identifier == QLatin1String(".."))
        return false;
    for (const QChar c : identifier) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0)
            return false;
    }
    return true;
}

void requireSafeIdentifier(const QString &identifier)
{
    if (!isSafeIdentifier(identifier))
        throw std::runtime_error("Invalid identifier");
}

}  // namespace Quarvex::Utils
