/*
 * Loads an image and, when the project is pixelwise, a label map and an optional further one,
 * using paths held as parameters. configure() fills the members, compute() loads into the owned
 * image sets and reports through the status, and takeOutput() moves the results to the caller. The
 * image comes first because the label maps are made to fit it.
 */
#include "plugin/LoadLabelsAlgorithm.h"

#include "io/ImageLoading.h"

#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

namespace Quarvex {

namespace {

// Path parameters carry the hint of a path field.
void setPathParam(Properties &p, const std::string &key, const std::string &value)
{
    p.setParam(key, value);
    p.setParamAttribute(key, "setting", "10");
}

// Gives null when the file cannot be read. The caller then goes on without this map, whereas a
// missing main label map is replaced by a new one.
std::unique_ptr<SharedImageSet> loadFitting(const std::string &path, const SharedImageSet &image)
{
    std::unique_ptr<SharedImageSet> labels
        = IO::loadSharedImageSetFromPath(QString::fromStdString(path), QString(), nullptr, nullptr);
    if (labels)
        Seg::ensureCompatibleLabelMap(image, *labels);
    return labels;
}

}  // namespace

LoadLabelsAlgorithm::LoadLabelsAlgorithm() = default;
LoadLabelsAlgorithm::~LoadLabelsAlgorithm() = default;

bool LoadLabelsAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    if (!data.empty())
        return false;
    // Without `out` the call just answers whether the input fits and creates nothing.
    if (out)
        *out = new LoadLabelsAlgorithm;
    return true;
}

void LoadLabelsAlgorithm::configure(const Properties *p)
{
    if (!p)
        return;
    p->param("name", m_name);
    p->param("dataPath", m_dataPath);
    if (const Properties *source = p->subProperties("dataSource"))
        m_dataSource.configure(*source);
    p->param("pixelwiseProject", m_pixelwiseProject);
    p->param("labelsPath", m_labelsPath);
    p->param("expLabelsPath", m_expLabelsPath);
}

void LoadLabelsAlgorithm::configuration(Properties *p) const
{
    if (!p)
        return;
    p->setParam("name", m_name);
    setPathParam(*p, "dataPath", m_dataPath);
    m_dataSource.configuration(*p->getOrAddSubProperties("dataSource"));
    p->setParam("pixelwiseProject", m_pixelwiseProject);
    setPathParam(*p, "labelsPath", m_labelsPath);
    setPathParam(*p, "expLabelsPath", m_expLabelsPath);
}

void LoadLabelsAlgorithm::compute()
{
    Network::StaticAuthorizationProvider noCredentials;
    auto loaded = IO::loadSharedImageSet(Filesystem::Url(m_dataPath), m_dataSource, noCredentials,
                                         nullptr, nullptr);
    // Two failures are told apart here: the load reported an error, or it succeeded with a null
    // image. Both end the run before `*m_image` is dereferenced below.
    if (!loaded || !loaded.value()) {
        setStatus(Error);
        return;
    }
    m_image = std::move(loaded.value());
    if (m_pixelwiseProject) {
        if (!m_labelsPath.empty())
            m_labelMap = IO::loadSharedImageSetFromPath(QString::fromStdString(m_labelsPath),
                                                        QString(), nullptr, nullptr);
        // Reached with a null map both for an empty path and for a file that did not load. The
        // replacement matches the image and has labels 0 to 19 set up.
        if (!m_labelMap) {
            m_labelMap = Seg::createCompatibleLabelMap(*m_image);
            auto *labels
                = m_labelMap->components().getOrCreate<LabelDataComponent>(m_labelMap.get());
            for (int value = 0; value < 20; ++value)
                labels->setDefaultLabelConfig(value);
        }
        Seg::ensureCompatibleLabelMap(*m_image, *m_labelMap);
        if (!m_expLabelsPath.empty())
            m_extraLabelMap = loadFitting(m_expLabelsPath, *m_image);
    }
    // A name "scan" gives "scan", "scan labels" and "scan experiment labels"; an empty one leaves
    // the names from loading.
    if (!m_name.empty()) {
        m_image->setName(m_name);
        if (m_labelMap)
            m_labelMap->setName(m_name + " labels");
        if (m_extraLabelMap)
            m_extraLabelMap->setName(m_name + " experiment labels");
    }
    setStatus(Success);
}

OwningDataList LoadLabelsAlgorithm::takeOutput()
{
    OwningDataList output;
    output.add(std::move(m_image));
    output.add(std::move(m_labelMap));
    output.add(std::move(m_extraLabelMap));
    return output;
}

}  // namespace Quarvex
