#pragma once

// What the main window shows, read from its controls as the user sees them: the page in front,
// the gallery's tiles, and a tile clicked as the user picks it.
#include "app/ui/MainView.h"
#include "dataset/DataDescriptor.h"
#include "support/Controls.h"
#include "views/database/ui/DatabaseView.h"

#include <QStackedWidget>
#include <QTest>

#include <functional>
#include <vector>

namespace Quarvex::Testing {

/// The page in front (MainView::Page), as the page stack shows it.
inline int shownPage(const MainView &view)
{
    return control<QStackedWidget>(view, QStringLiteral("FrameStack"))->currentIndex();
}

/// The datasets the gallery of the database page shows, section by section in display order,
/// whether their tiles are laid out yet or not.
inline std::vector<DataDescriptor *> shownDatasets(const MainView &view)
{
    std::vector<DataDescriptor *> shown;
    std::function<void(const GalleryGrouping::Node &)> walk
        = [&](const GalleryGrouping::Node &node) {
              for (const auto &child : node.children) {
                  if (const auto *leaf
                      = dynamic_cast<const GalleryGrouping::Leaf<DataDescriptor> *>(child.get()))
                      shown.insert(shown.end(), leaf->elements.begin(), leaf->elements.end());
                  else if (const auto *inner
                           = dynamic_cast<const GalleryGrouping::Node *>(child.get()))
                      walk(*inner);
              }
          };
    walk(control<DatabaseView::Gallery>(view, QStringLiteral("Gallery"))->root());
    return shown;
}

/// Clicks the gallery tile of `record`, as the user picks it: it becomes the selection. False
/// when no tile shows it.
inline bool clickTile(const MainView &view, const DataDescriptor &record)
{
    for (auto *section :
         control<DatabaseView::Gallery>(view, QStringLiteral("Gallery"))->galleries()) {
        const auto &elements = section->elements();
        for (std::size_t row = 0; row < elements.size(); ++row) {
            if (elements[row] != &record)
                continue;
            const QRect tile = section->visualRect(section->model()->index(int(row), 0));
            QTest::mouseClick(section->viewport(), Qt::LeftButton, Qt::NoModifier, tile.center());
            return true;
        }
    }
    return false;
}

}  // namespace Quarvex::Testing
