/*
 * Turns the datasets of a project into title and value rows for a table. projectSummary chooses
 * between a single section and a total and filtered pair; a section counts datasets and images,
 * then passes several metadata statistics through one minimum, median and maximum routine. Titles
 * hold a %1 that takes the section's suffix.
 */
#include "export/ProjectSummary.h"

#include "dataset/DataDescriptor.h"
#include "project/Project.h"

#include <QCoreApplication>

#include <algorithm>
#include <functional>

namespace Quarvex::Export {

namespace {

// Free functions have no QObject::tr, so the translation context is given by hand.
QString tr(const char *text)
{
    return QCoreApplication::translate("ProjectSummary", text);
}

// Six significant digits without trailing zeros: 0.5 gives "0.5" and 0.123456789 gives "0.123457".
QString number(double value)
{
    return QString::number(value, 'g', 6);
}

/// A statistic over datasets: its ordering key and how one dataset is shown.
struct Statistic
{
    const char *title;
    // Serves only to rank datasets; what is shown comes from `text`, so datasets with equal keys
    // may still read differently.
    std::function<double(const ImageMetadata &)> key;
    std::function<QString(const ImageMetadata &)> text;
};

void addStatistic(std::vector<SummaryRow> &rows, const Statistic &statistic,
                  const std::vector<const DataDescriptor *> &datasets, const QString &suffix)
{
    // On an empty range min_element returns the end iterator, which must not be dereferenced.
    if (datasets.empty())
        return;
    const auto key = [&](const DataDescriptor *d) { return statistic.key(d->imageMetadata()); };
    const auto less
        = [&](const DataDescriptor *a, const DataDescriptor *b) { return key(a) < key(b); };
    // Both return the first of equal keys.
    const DataDescriptor *minimum = *std::min_element(datasets.begin(), datasets.end(), less);
    const DataDescriptor *maximum = *std::max_element(datasets.begin(), datasets.end(), less);
    std::vector<const DataDescriptor *> ordered = datasets;
    // For an even count this is the upper middle: of four datasets the third smallest is taken.
    // The median is thus always the value of a real dataset, not an average of two.
    const auto middle = ordered.begin() + std::ptrdiff_t(ordered.size() / 2);
    // Reorders the copy just far enough to put the right element at `middle`; the caller's list
    // keeps its order.
    std::nth_element(ordered.begin(), middle, ordered.end(), less);
    rows.push_back({tr(statistic.title).arg(suffix),
                    tr("Minimum: ") + statistic.text(minimum->imageMetadata())});
    rows.push_back({QString(), tr("Median: ") + statistic.text((*middle)->imageMetadata())});
    rows.push_back({QString(), tr("Maximum: ") + statistic.text(maximum->imageMetadata())});
}

// Elements of List are used only through -> and *, so smart pointers and raw pointers both work.
template <class List>
void addSection(std::vector<SummaryRow> &rows, const Project &project, const List &datasets,
                const QString &suffix)
{
    int64_t images = 0;
    int annotated = 0;
    std::vector<const DataDescriptor *> withSpacing;
    withSpacing.reserve(datasets.size());
    for (const auto &dataset : datasets) {
        const ImageMetadata &meta = dataset->imageMetadata();
        images += meta.images;
        annotated += dataset->hasData() ? 1 : 0;
        // Datasets without a spacing are counted above but stay out of the statistics.
        if (!meta.spacing.isZero(0.0))
            withSpacing.push_back(&*dataset);
    }
    rows.push_back({tr("Number of Datasets %1").arg(suffix), QString::number(datasets.size())});
    rows.push_back({tr("Number of Images %1").arg(suffix), QString::number(int32_t(images))});
    const auto &type = project.settings().projectType;
    if (type.testFlag(ProjectType::PixelwiseSegmentation)
        || type.testFlag(ProjectType::GeometricAnnotations))
        rows.push_back(
            {tr("Number of Annotated Datasets %1").arg(suffix), QString::number(annotated)});

    // Ranked by area: 512 x 256 (131072) comes before 400 x 400 (160000).
    static const Statistic inPlaneSize{
        "In-Plane Size %1",
        [](const ImageMetadata &m) { return double(int32_t(m.width * m.height)); },
        [](const ImageMetadata &m) {
            return QString::number(m.width) + QStringLiteral(" x ") + QString::number(m.height);
        }};
    // Ranked by the sum of both spacings: 0.5 x 0.7 counts as 1.2 and comes before 1 x 1.
    static const Statistic inPlaneSpacing{
        "In-Plane Spacing %1", [](const ImageMetadata &m) { return m.spacing.x() + m.spacing.y(); },
        [](const ImageMetadata &m) {
            return number(m.spacing.x()) + QStringLiteral(" x ") + number(m.spacing.y())
                   + QStringLiteral(" mm");
        }};
    static const Statistic slices{"Out-of-Plane Size %1",
                                  [](const ImageMetadata &m) { return double(m.slices); },
                                  [](const ImageMetadata &m) { return QString::number(m.slices); }};
    static const Statistic sliceSpacing{
        "Out-of-Plane Spacing %1", [](const ImageMetadata &m) { return m.spacing.z(); },
        [](const ImageMetadata &m) { return number(m.spacing.z()) + QStringLiteral(" mm"); }};
    addStatistic(rows, inPlaneSize, withSpacing, suffix);
    addStatistic(rows, inPlaneSpacing, withSpacing, suffix);
    if (project.allowsData3D()) {
        addStatistic(rows, slices, withSpacing, suffix);
        addStatistic(rows, sliceSpacing, withSpacing, suffix);
    }
}

}  // namespace

std::vector<SummaryRow> projectSummary(const Project &project,
                                       const std::vector<DataDescriptor *> &filtered)
{
    std::vector<SummaryRow> rows;
    const auto &all = project.descriptors();
    // Only the counts are compared. With the empty suffix a title keeps the blank that stood
    // before %1.
    if (filtered.size() == all.size()) {
        addSection(rows, project, all, QString());
    } else {
        addSection(rows, project, all, tr("(Total)"));
        addSection(rows, project, filtered, tr("(Filtered)"));
    }
    return rows;
}

}  // namespace Quarvex::Export
