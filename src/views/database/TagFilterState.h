#pragma once

#include "dataset/TagType.h"
#include "dataset/TagValue.h"

#include <Quarvex/Core/Configurable.h>

#include <QString>

#include <functional>
#include <set>
#include <vector>

namespace Quarvex {

/// A filter over the tag values of datasets: one filter string per tag of the project (by
/// position), combined with match-all or match-any and optionally inverted. The strings are the
/// persisted form too: for a bool tag "0" (set) or "1" (not set); for an enum tag the accepted
/// choice indices joined by "|"; for a float tag a comparison such as "x >= 10", ">= 10" or
/// "1 < x <= 5". The empty string means no filter for that tag. A plain value.
class TagFilterState : public Configurable
{
public:
    enum BoolFilter {
        With = 0,
        Without = 1,
        Any = 2,
    };
    using Predicate = std::function<bool(const std::vector<TagValue> &)>;

    TagFilterState() = default;
    TagFilterState(const TagFilterState &) = default;
    TagFilterState &operator=(const TagFilterState &) = default;
    ~TagFilterState() override;

    /// One empty string per tag; the two flags stay.
    void setEmptyFilters(const std::vector<TagType> &tagTypes);
    /// Each setter first extends the list with empty strings up to the position.
    void setBoolFilter(unsigned long index, BoolFilter filter);
    void setEnumFilter(unsigned long index, const std::set<unsigned long> &indices);
    /// The choice indices an enum filter accepts (a part that is no number reads as 0); empty
    /// past the list.
    std::set<unsigned long> enumFilter(unsigned long index) const;
    /// The text is stored unchecked.
    void setFloatFilter(unsigned long index, const QString &text);
    void setMatchAll() { mustMatchAll = true; }
    void setMatchAny() { mustMatchAll = false; }
    void setInvert(bool value) { invert = value; }

    bool hasFilter() const;
    /// One string per tag, bool strings "", "0" or "1", enum indices within the tag's choices.
    bool isValid(const std::vector<TagType> &tagTypes) const;
    /// Predicate over one dataset's values in tag order. Accepts everything when no filter is
    /// set or the state is not valid for the tags. Holds copies: later changes of this state do
    /// not reach it.
    Predicate matchFunction(const std::vector<TagType> &tagTypes) const;

    bool operator==(const TagFilterState &other) const;
    bool operator!=(const TagFilterState &other) const { return !(*this == other); }

    /// Resets to the defaults, then reads "0", "1", ... up to the first missing index and the
    /// flags "mustMatchAll" and "invert" where present; null changes nothing.
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

    bool mustMatchAll = true;
    bool invert = false;
    std::vector<QString> filters;
};

/// The float-filter grammar, for editors that want to tell a complete expression from a partial
/// one: true when the text is a comparison the filter understands.
bool isTagFloatExpression(const QString &text);

}  // namespace Quarvex
