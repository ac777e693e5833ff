/*
 * Records which DICOM instances a data set refers to, grouped by series UID. References come in
 * one by one, from another component through merge(), or from saved properties, where configure()
 * reads the "series" blocks that configuration() writes. The collected UIDs then answer whether
 * the source instances of another set are among them.
 */
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Dicom/ReferencedInstancesComponent.h>
#include <Quarvex/Dicom/SourceInfoComponent.h>

namespace Quarvex::Dicom {

std::string ReferencedInstancesComponent::id() const
{
    return "Dicom.ReferencedInstancesComponent";
}

// Replaces the current references, while a null argument leaves them untouched. Blocks that repeat
// a series UID are combined under one entry.
void ReferencedInstancesComponent::configure(const Properties *properties)
{
    if (!properties)
        return;
    m_series.clear();
    for (const Properties *series : properties->subPropertiesList("series")) {
        std::string uid;
        series->param("seriesInstanceUid", uid);
        std::vector<std::string> instances;
        series->param("sopInstanceUids", instances);
        auto &target = m_series[uid];
        target.insert(instances.begin(), instances.end());
    }
}

void ReferencedInstancesComponent::configuration(Properties *properties) const
{
    if (!properties)
        return;
    for (const auto &[uid, instances] : m_series) {
        Properties *series = properties->addSubProperties("series");
        series->setParam("seriesInstanceUid", uid);
        series->setParam("sopInstanceUids",
                         std::vector<std::string>(instances.begin(), instances.end()));
    }
}

void ReferencedInstancesComponent::addReference(const std::string &seriesInstanceUid,
                                                const std::string &sopInstanceUid)
{
    // The entry is created even when the instance UID is empty, so a series can be recorded
    // without naming its instances.
    auto &instances = m_series[seriesInstanceUid];
    if (!sopInstanceUid.empty())
        instances.insert(sopInstanceUid);
}

void ReferencedInstancesComponent::merge(const ReferencedInstancesComponent &other)
{
    for (const auto &[uid, instances] : other.m_series)
        m_series[uid].insert(instances.begin(), instances.end());
}

// Compares instance UIDs alone, across all recorded series; a series recorded without instances
// matches nothing.
bool ReferencedInstancesComponent::isReferencing(const SourceInfoComponent &source) const
{
    for (const auto &frame : source.frames())
        for (const auto &instance : frame)
            for (const auto &series : m_series)
                if (series.second.count(instance.sopInstanceUid))
                    return true;
    return false;
}

}  // namespace Quarvex::Dicom
