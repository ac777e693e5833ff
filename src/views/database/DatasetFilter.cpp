/*
 * Builds the predicate that decides which datasets are shown, either from explicit values or from
 * a project's stored settings. The second way only translates the stored numbers and blocks and
 * then calls the first, so both apply the same rules. The stored form can yield an empty function,
 * which callers must test for, since calling an empty std::function throws.
 */
#include "views/database/DatasetFilter.h"

#include "dataset/DataDescriptor.h"
#include "project/Project.h"
#include "views/database/DatasetLicenseFilterState.h"

#include <Quarvex/Core/Properties.h>

#include <QRegularExpression>

#include <cstdint>
#include <string>

namespace Quarvex {

DatasetFilterFunction filterFunctionFromParameters(bool acceptAnnotated, bool acceptNotAnnotated,
                                                   bool acceptWithComments,
                                                   bool acceptWithoutComments, const QString &text,
                                                   const TagFilterState::Predicate &tagPredicate,
                                                   const std::set<QString> &licenses)
{
    // Compiled once per filter change, not per record.
    QRegularExpression pattern(text, QRegularExpression::CaseInsensitiveOption);
    pattern.optimize();
    return [acceptAnnotated, acceptNotAnnotated, acceptWithComments, acceptWithoutComments, text,
            pattern, tagPredicate, licenses](const DataDescriptor *descriptor) {
        // Comes before all other checks, so searching for an exact identifier finds the dataset
        // even when the flags, tags or licences would hide it.
        if (descriptor->identifier() == text)
            return true;

        const bool annotated = descriptor->hasData() || descriptor->isConsideredAnnotated();
        // Only the flag for the record's own state matters: with acceptAnnotated false and
        // acceptNotAnnotated true, annotated records drop out and the others go on.
        if (annotated ? !acceptAnnotated : !acceptNotAnnotated)
            return false;

        const bool commented = !descriptor->comments().isEmpty();
        if (commented ? !acceptWithComments : !acceptWithoutComments)
            return false;

        if (tagPredicate && !tagPredicate(descriptor->tags().values()))
            return false;

        if (!licenses.empty() && licenses.count(descriptor->datasetLicenseId()) == 0)
            return false;

        if (pattern.pattern().isEmpty())
            return true;
        // A half-typed expression such as "(" is invalid and hides every record that did not pass
        // by its identifier.
        if (!pattern.isValid())
            return false;
        return pattern.match(descriptor->name()).hasMatch()
               || pattern.match(descriptor->comments()).hasMatch()
               || pattern.match(descriptor->originalDataPath()).hasMatch()
               || pattern.match(QString::fromStdString(descriptor->imageMetadata().patientName))
                      .hasMatch();
    };
}

DatasetFilterFunction filterFunctionFromProperties(const Project &project,
                                                   const Properties *properties)
{
    if (!properties)
        return {};
    std::string text;
    int32_t annotationFilter = 0;
    int32_t commentFilter = 0;
    if (!properties->param("textFilter", text)
        || !properties->param("annotationFilter", annotationFilter)
        || !properties->param("commentFilter", commentFilter))
        return {};

    const std::vector<TagType> &tagTypes = project.tagSystem().tagTypes();
    TagFilterState tags;
    tags.configure(properties->subProperties("tagFilter"));
    // The stored tag filter is checked against the project's current tags before a predicate is
    // built from it.
    if (!tags.isValid(tagTypes))
        return {};
    TagFilterState::Predicate tagPredicate = tags.matchFunction(tagTypes);
    if (!tagPredicate)
        return {};

    // The stored licence selection restricts the result exactly as it does on the page, so
    // that anything working from "the datasets visible in the database" sees the same set.
    DatasetLicenseFilterState licenses;
    licenses.configure(properties->subProperties("licenseFilter"));

    // Each number becomes two flags: 0 gives true and true, 1 gives true and false (only with), 2
    // gives false and true (only without).
    return filterFunctionFromParameters(
        annotationFilter != 2, annotationFilter != 1, commentFilter != 2, commentFilter != 1,
        QString::fromStdString(text), tagPredicate, licenses.selectedLicenses);
}

}  // namespace Quarvex
