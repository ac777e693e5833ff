#pragma once

#include <Quarvex/Core/Signal.h>

#include <QListWidget>

#include <functional>
#include <memory>

namespace Quarvex {

class DataDescriptor;
class DefaultGalleryPainter;
class ProjectSortFilter;
class ThumbnailLoader;
namespace UI {
class SettingBinding;
}

/// The one-row strip of the project's sorted and filtered datasets under the annotation views.
/// Each tile is drawn by the gallery painter of the database page: the dataset's thumbnail with
/// its label-map thumbnail over it, one row of tag chips without text, the status badges, and
/// the name in the hover box. The loaded dataset's tile is selected (none when the filter hides it
/// or nothing is loaded); choosing another tile opens that dataset. GUI thread only.
class DatasetStrip : public QListWidget, public SignalReceiver
{
    Q_OBJECT
public:
    /// Opens a dataset the user chose.
    using Opener = std::function<void(DataDescriptor &)>;

    DatasetStrip(ProjectSortFilter &sortFilter, Opener opener, QWidget *parent = nullptr);
    ~DatasetStrip() override;

    /// Tile edge in pixels.
    static constexpr int kTileSize = 120;

    /// Replaces how a chosen dataset is opened (the host application opens datasets its way).
    void setOpener(Opener opener) { m_opener = std::move(opener); }
    /// Where the tiles take their thumbnails from (not owned, it must outlive the strip or the
    /// next call; null: tiles show names only), in place of the strip's own loader.
    void setThumbnailLoader(ThumbnailLoader *loader);
    ThumbnailLoader *thumbnailLoader() const { return m_thumbnails; }
    /// Thumbnails from a loader of the strip's own until another is shared.
    void useOwnThumbnailLoader();
    /// Repaints the tiles of the dataset whose thumbnail arrived.
    void thumbnailLoaded(const QString &path, const QString &id);
    /// Repaints the tile of the dataset with that identifier (its record changed).
    void repaintTile(const QString &id);
    /// The dataset of a tile.
    DataDescriptor *descriptorAt(int row) const;
    /// Rebuilds the tiles from the sort filter's list and selects the loaded dataset's tile.
    void refresh();
    /// Moves to the previous or next tile and opens its dataset; nothing at either end.
    void step(bool backwards);
    /// The dataset of the selected tile, or null.
    DataDescriptor *selectedDescriptor() const;
    /// Draws one tile into `rect`.
    void paintTile(QPainter &painter, const DataDescriptor &descriptor, const QRect &rect,
                   bool selected, bool hovered);

protected:
    /// The hover box goes with the mouse.
    void leaveEvent(QEvent *event) override;

Q_SIGNALS:
    /// The user chose the tile of the loaded dataset again (nothing is opened).
    void loadedTileChosen();

private:
    /// Selects the tile of `current`, or none.
    void selectCurrent(DataDescriptor *current);
    /// The user picked `chosen` (or cleared the selection).
    void choose(DataDescriptor *chosen);

    ProjectSortFilter &m_sortFilter;
    Opener m_opener;
    UI::SettingBinding *m_binding = nullptr;  ///< the selected tile and the loaded dataset
    std::unique_ptr<ThumbnailLoader> m_ownThumbnails;
    ThumbnailLoader *m_thumbnails = nullptr;
    QMetaObject::Connection m_thumbnailConnection;
    std::unique_ptr<DefaultGalleryPainter> m_painter;  ///< set while there is a loader
};

}  // namespace Quarvex
