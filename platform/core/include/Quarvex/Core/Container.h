#pragma once

#include <algorithm>
#include <functional>
#include <iterator>

namespace Quarvex::Container {

/// Iterator to the first element whose `member` (data member or getter, reached through
/// pointers and smart pointers too) equals `value`, or the end of the range.
template <typename Range, typename Member, typename Value>
auto findIfMember(Range &&range, Member member, const Value &value)
{
    using std::begin;
    using std::end;
    return std::find_if(begin(range), end(range),
                        [&](const auto &element) { return std::invoke(member, element) == value; });
}

}  // namespace Quarvex::Container
