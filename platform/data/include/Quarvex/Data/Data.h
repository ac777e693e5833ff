#pragma once

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Data/DataComponentList.h>
#include <Quarvex/Data/Modality.h>

#include <string>

namespace Quarvex {

/// Base of every data object (image sets, meshes, point clouds): name, modality, free
/// properties ("topDown", "MetaData", ...) and data components. Not copyable; see clone().
class Data
{
public:
    using Modality = Quarvex::Modality;

    /// Kind codes; persisted, never renumbered. Any is only a filter.
    enum class Kind : int { Any = 0, ImageSet2D = 1, Mesh = 2, ImageSet3D = 3, PointCloud = 4 };

    /// Emits signalDeleted(this) before anything is torn down.
    virtual ~Data();
    Data(const Data &) = delete;
    Data &operator=(const Data &) = delete;

    virtual Kind kind() const = 0;

    const std::string &name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }
    Modality modality() const { return m_modality; }
    void setModality(Modality modality) { m_modality = modality; }

    Properties &properties() { return m_properties; }
    const Properties &properties() const { return m_properties; }
    DataComponentList &components() { return m_components; }
    const DataComponentList &components() const { return m_components; }

    static std::string modalityString(Modality modality);
    static Modality stringToModality(const std::string &text);

    Signal<const Data &> signalPoseChanged;
    Signal<Data *> signalDeleted;

protected:
    Data() = default;
    /// Name, modality and properties of `other`; components too when `withComponents`.
    void copyBaseFrom(const Data &other, bool withComponents);

private:
    std::string m_name;
    Modality m_modality = Modality::NA;
    Properties m_properties;
    DataComponentList m_components;
};

}  // namespace Quarvex
