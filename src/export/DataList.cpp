/*
 * Builds the tab-separated list of exported items in memory, then hands the whole text to an
 * atomic write, whose failure is the one error reported. The header and the rows share the cell
 * helper but test their optional columns separately, so a new column has to be added to both at
 * the same position.
 */
#include "export/DataList.h"

#include "dataset/TagType.h"
#include "io/AtomicWrite.h"

#include <QByteArray>

#include <fmt/format.h>

namespace Quarvex::Export {

namespace {

// Cleans its own copy, so the caller's text keeps its line breaks; the closing tab follows the
// last cell of a line too.
void cell(std::string &line, std::string text)
{
    for (char &c : text) {
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    }
    line += text;
    line += '\t';
}

void cell(std::string &line, const QString &text)
{
    cell(line, text.toStdString());
}

}  // namespace

std::string tagValueText(const TagType &type, TagValue value)
{
    switch (type.kind) {
    case TagType::Bool:
        return value.asBool() ? "true" : "false";
    case TagType::Enum: {
        // An index beyond the type's choices gives an empty text instead of an out-of-range read.
        const uint64_t index = value.asEnum();
        return index < type.enumValues.size() ? type.enumValues[index].name.toStdString()
                                              : std::string();
    }
    case TagType::Float:
        return fmt::format("{:f}", value.asFloat());
    }
    return {};
}

std::string dataListText(const std::vector<DataListElement> &rows, const DataListColumns &columns)
{
    std::string text;
    if (rows.empty())
        return text;
    std::string header;
    cell(header, std::string("#dataPath"));
    // The first row decides for the header while each row tests its own path, so the columns line
    // up when all rows have a label path or none has.
    if (!rows.front().labelPath.isEmpty())
        cell(header, std::string("labelPath"));
    cell(header, std::string("identifier"));
    cell(header, std::string("originalDataPath"));
    for (const TagType &tag : columns.tagTypes)
        cell(header, tag.name);
    if (columns.hasLicenses)
        cell(header, std::string("license"));
    if (columns.frameNumber)
        cell(header, std::string("frameNumber"));
    text += header + '\n';
    for (const DataListElement &row : rows) {
        std::string line;
        cell(line, row.dataPath);
        if (!row.labelPath.isEmpty())
            cell(line, row.labelPath);
        cell(line, row.identifier);
        cell(line, row.originalDataPath);
        // A row with too few values is padded with empty cells, which keeps the licence and frame
        // number under their headers.
        for (size_t i = 0; i < columns.tagTypes.size(); ++i)
            cell(line, i < row.tagValues.size() ? row.tagValues[i] : std::string());
        if (columns.hasLicenses)
            cell(line, row.license);
        if (columns.frameNumber)
            cell(line, std::to_string(row.frameNumber));
        text += line + '\n';
    }
    return text;
}

Utils::Expected<void, Error> writeDataList(const std::vector<DataListElement> &rows,
                                           const DataListColumns &columns, const QString &path)
{
    const std::string text = dataListText(rows, columns);
    if (!IO::atomicWrite(path, QByteArray::fromStdString(text)))
        return makeError(Error::Code::Io, fmt::format("Could not write {}", path.toStdString()));
    return {};
}

}  // namespace Quarvex::Export
