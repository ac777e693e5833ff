#pragma once

#include "views/database/TagFilterState.h"

#include <QString>

#include <functional>
#include <set>

namespace Quarvex {

class DataDescriptor;
class Project;
class Properties;

/// Which datasets the database page shows: a predicate over one record, as the project's sort
/// filter takes it.
using DatasetFilterFunction = std::function<bool(const DataDescriptor *)>;

/// The page's predicate. A record whose identifier equals `text` always passes; otherwise it
/// must pass, in this order, the annotation flags (annotated: label data, or marked annotated),
/// the comment flags, the tag predicate, the licence set (empty: every licence; "" stands for
/// no licence) and the text, a case-insensitive regular expression searched in the name, the
/// comments, the original data path and the patient name. An invalid expression lets nothing
/// through the text step. The predicate holds copies of its inputs.
DatasetFilterFunction filterFunctionFromParameters(bool acceptAnnotated, bool acceptNotAnnotated,
                                                   bool acceptWithComments,
                                                   bool acceptWithoutComments, const QString &text,
                                                   const TagFilterState::Predicate &tagPredicate,
                                                   const std::set<QString> &licenses);

/// The predicate that the database page's stored settings describe, rebuilt without the page:
/// "textFilter", "annotationFilter" (0 all, 1 with, 2 without), "commentFilter" (likewise),
/// the "tagFilter" block and the "licenseFilter" block. An empty function when the block is
/// null, a filter key is missing or the stored tag filter does not fit the project's tags.
/// Never throws.
DatasetFilterFunction filterFunctionFromProperties(const Project &project,
                                                   const Properties *properties);

}  // namespace Quarvex
