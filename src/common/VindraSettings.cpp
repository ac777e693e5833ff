#include "common/VindraSettings.h"

#include "common/Utils.h"

#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/Log.h>

#include <exception>

namespace Quarvex {

Signal<> VindraSettings::settingsChanged;

namespace {

const Properties::Param *findParam(const Properties &properties, const std::string &name)
{
    for (const auto &param : properties.params()) {
        if (param.name() == name)
            return &param;
    }
    return nullptr;
}

bool sameValue(const Properties::Param &a, const Properties::Param &b)
{
    return a.type() == b.type() && a.text() == b.text() && a.items() == b.items();
}

}  // namespace

VindraSettings::VindraSettings()
    : modelsLocalDir("modelsLocalDir", Utils::modelsLocalDirDefault(), this)
{
    GlobalSettings::load(GlobalSettings::settingsName<VindraSettings>(), *this);
    configuration(&m_loaded);
}

VindraSettings::~VindraSettings()
{
    try {
        storeChanges();
    } catch (const std::exception &e) {
        QVX_LOG_ERROR("Vindra.Utils", "Could not store the application settings: {}", e.what());
    } catch (...) {
        QVX_LOG_ERROR("Vindra.Utils", "Could not store the application settings");
    }
}

// Writing every value back would let an instance that lived across a change made elsewhere
// revert it. So only what was set through this instance goes over the entry as it stands now,
// and keys the entry lacks are added with this instance's values.
void VindraSettings::storeChanges()
{
    const std::string name = GlobalSettings::settingsName<VindraSettings>();
    Properties record = GlobalSettings::loadRecord(name);
    bool written = false;
    for (const ParameterBase *parameter : parameters()) {
        Properties now;
        parameter->writeTo(now);
        const Properties::Param *loaded = findParam(m_loaded, parameter->key());
        const bool changed = !loaded || !sameValue(*loaded, now.params().front());
        if (changed || !record.hasParam(parameter->key())) {
            parameter->writeTo(record);
            written = true;
        }
    }
    // Most instances only read a value: the file is then left as it is, not rewritten (which
    // would cost a file write on the GUI thread for every reader).
    if (!written)
        return;
    if (!GlobalSettings::storeRecord(name, record))
        QVX_LOG_WARN("Vindra.Utils", "Could not store the application settings");
}

}  // namespace Quarvex
