/*
 * Interprets DICOM header values as plain strings, without needing DCMTK. The exception is the
 * header test, which asks the backend and answers false when that cannot be loaded. Dates are
 * accepted only if they exist in the calendar, and person names are rearranged for display.
 */
#include "DicomBackend.h"

#include <Quarvex/Dicom/DicomUtils.h>

#include <algorithm>
#include <cctype>

namespace Quarvex::Dicom::Utils {

namespace {

bool allDigits(const std::string &text, size_t from, size_t count)
{
    for (size_t i = from; i < from + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// The month must already be 1 to 12, since it indexes the table; parseDICOMDate() tests it earlier
// in the same condition. 2000 counts as a leap year, 1900 does not.
int daysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

bool hasDicomHeader(const std::string &path)
{
    const auto backend = Backend::api();
    return backend && (*backend)->hasDicomHeader(path);
}

std::optional<Date> parseDICOMDate(const std::string &text)
{
    Date date;
    if (text.size() == 8 && allDigits(text, 0, 8)) {
        date = {std::stoi(text.substr(0, 4)), std::stoi(text.substr(4, 2)),
                std::stoi(text.substr(6, 2))};
    } else if (text.size() == 10 && text[4] == '.' && text[7] == '.' && allDigits(text, 0, 4)
               && allDigits(text, 5, 2) && allDigits(text, 8, 2)) {
        date = {std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                std::stoi(text.substr(8, 2))};
    } else {
        return std::nullopt;
    }
    if (date.month < 1 || date.month > 12 || date.day < 1
        || date.day > daysInMonth(date.year, date.month))
        return std::nullopt;
    return date;
}

// Keeps the text before the first '=' and splits it at '^'. The first component becomes the family
// name and the non-empty others follow in stored order: "A^B^^C" gives "A, B C", and "^B" gives
// just "B".
std::string displayPersonName(const std::string &name)
{
    const std::string alphabetic = name.substr(0, name.find('='));
    std::string family, rest;
    std::size_t begin = 0;
    for (int component = 0; begin <= alphabetic.size(); ++component) {
        const std::size_t end = std::min(alphabetic.find('^', begin), alphabetic.size());
        std::string part = alphabetic.substr(begin, end - begin);
        part.erase(0, part.find_first_not_of(' '));
        part.erase(part.find_last_not_of(' ') + 1);
        if (component == 0)
            family = part;
        else if (!part.empty())
            rest += (rest.empty() ? "" : " ") + part;
        begin = end + 1;
    }
    if (family.empty())
        return rest;
    return rest.empty() ? family : family + ", " + rest;
}

}  // namespace Quarvex::Dicom::Utils
