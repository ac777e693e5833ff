#pragma once

// The renderers an annotation page adds to its views, found among what the views draw.
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/GlView.h>

#include <stdexcept>
#include <string>
#include <typeinfo>

namespace Quarvex::Testing {

/// The one renderer of type T that the page's views draw (every view draws the same ones);
/// throws when the first view draws none or several.
template <typename T> T &pageRenderer(const AnnotationView &page)
{
    T *found = nullptr;
    for (GlObject *object : page.display().view(0)->glView().objects()) {
        if (auto *renderer = dynamic_cast<T *>(object)) {
            if (found)
                throw std::logic_error(std::string("the views draw several ") + typeid(T).name());
            found = renderer;
        }
    }
    if (!found)
        throw std::logic_error(std::string("the views draw no ") + typeid(T).name());
    return *found;
}

}  // namespace Quarvex::Testing
