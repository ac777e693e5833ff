/*
 * Configures data loaders from properties and creates data readers by type name. A loader's
 * required keys and old key names have to be registered before configure() runs, since it reads
 * both lists. Readers come from creators registered with one process-wide factory, which reports
 * failure by a log line and a null pointer.
 */
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/ML/DataReader.h>

#include <algorithm>

namespace Quarvex::ML {

DataLoader::DataLoader(std::string name, bool verbose)
    : m_name(std::move(name))
    , m_verbose("verbose", verbose, this)
{
}

DataLoader::~DataLoader() = default;

void DataLoader::configure(const Properties *p)
{
    if (!p)
        return;
    // Checked before any parameter is read, so a missing key throws while the loader still has its
    // earlier values. A required key also counts as present under its old name.
    for (const std::string &key : m_required) {
        const bool underOldName
            = std::any_of(m_deprecated.begin(), m_deprecated.end(), [&](const auto &entry) {
                  return entry.first == key && p->hasParam(entry.second);
              });
        if (!p->hasParam(key) && !underOldName)
            throw DataLoaderException("Missing required parameter: " + key);
    }
    Configurable::configure(p);
    for (const auto &[key, oldKey] : m_deprecated) {
        // The current name wins when both are given.
        if (p->hasParam(key) || !p->hasParam(oldKey))
            continue;
        if (ParameterBase *parameter = this->parameter(key)) {
            // The parameter looks for its value under its current key, so the old entry's text is
            // copied under that key into a temporary set.
            Properties renamed;
            std::string text;
            p->param(oldKey, text);
            renamed.setParam(key, text);
            parameter->readFrom(renamed);
        }
    }
}

void DataLoader::reinit() {}

void DataLoader::setRandomSeed(unsigned int seed)
{
    m_random.seed(seed);
}

void DataLoader::requireParameter(const std::string &key)
{
    m_required.push_back(key);
}

void DataLoader::addDeprecatedName(const std::string &key, const std::string &oldKey)
{
    m_deprecated.emplace_back(key, oldKey);
}

DataReaderFactory &DataReaderFactory::get()
{
    static DataReaderFactory factory;
    return factory;
}

// Registering a type again replaces its creator.
void DataReaderFactory::registerType(const std::string &type, Creator creator)
{
    m_creators[type] = std::move(creator);
}

bool DataReaderFactory::hasType(const std::string &type) const
{
    return m_creators.count(type) > 0;
}

std::vector<std::string> DataReaderFactory::types() const
{
    std::vector<std::string> names;
    for (const auto &entry : m_creators)
        names.push_back(entry.first);
    return names;
}

std::unique_ptr<DataReader> DataReaderFactory::create(const std::string &type,
                                                      const Properties &p) const
{
    const auto it = m_creators.find(type);
    if (it == m_creators.end()) {
        QVX_LOG_ERROR("ML", "Unknown data reader type '{}'", type);
        return nullptr;
    }
    // A std::exception thrown by a creator ends here, so callers need only test for null; other
    // thrown types pass through.
    try {
        return it->second(p);
    } catch (const std::exception &e) {
        QVX_LOG_ERROR("ML", "Could not create data reader '{}': {}", type, e.what());
        return nullptr;
    }
}

}  // namespace Quarvex::ML
