#pragma once

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Random.h>
#include <Quarvex/ML/DataItem.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarvex::ML {

/// The error of a data loader or reader; its message is the text for the user.
class DataLoaderException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Whether an AdvancedParameter must be present in a configuration.
enum ParamRequirement : int { ParamRequired = 0, ParamOptional = 1 };

/// Base of the training-data sources: a name, parameters (some of them required), a verbosity
/// flag and a random engine of its own. Used by one thread at a time.
class DataLoader : public Configurable
{
public:
    /// `verbose` is the starting value of the "verbose" parameter.
    DataLoader(std::string name, bool verbose);
    ~DataLoader() override;

    const std::string &name() const { return m_name; }
    /// Reads the registered parameters; throws DataLoaderException "Missing required parameter:
    /// <key>" when `p` lacks a required one (nothing is read then).
    void configure(const Properties *p) override;
    /// Starts over after a configuration change; nothing by default.
    virtual void reinit();
    /// Seeds the loader's random engine.
    virtual void setRandomSeed(unsigned int seed);

    bool isVerbose() const { return m_verbose.value(); }
    Random::Pcg64Engine &randomEngine() { return m_random; }

    /// Called by AdvancedParameter; the key must then be in every configuration.
    void requireParameter(const std::string &key);
    /// Called by AdvancedParameter: `oldKey` is read into `key` when `key` is missing.
    void addDeprecatedName(const std::string &key, const std::string &oldKey);

private:
    std::string m_name;
    Parameter<bool> m_verbose;
    Random::Pcg64Engine m_random;
    std::vector<std::string> m_required;
    std::vector<std::pair<std::string, std::string>> m_deprecated;
};

/// A parameter of a data loader, registered with it, optionally required or also read under a
/// former name. Must be a member of the loader.
template <class T, class Owner = DataLoader> class AdvancedParameter : public Parameter<T>
{
public:
    AdvancedParameter(Owner *owner, std::string key, T defaultValue,
                      int requirement = ParamOptional, std::string deprecatedName = {})
        : Parameter<T>(key, std::move(defaultValue), owner)
    {
        if (requirement == ParamRequired)
            owner->requireParameter(key);
        if (!deprecatedName.empty())
            owner->addDeprecatedName(key, deprecatedName);
    }
    using Parameter<T>::operator=;
};

/// A source of training items, pulled one at a time.
class DataReader : public DataLoader
{
public:
    using DataLoader::DataLoader;

    /// The next item, or nothing once every item of this pass was delivered.
    virtual std::optional<DataItem> next() = 0;
    /// The number of items of a pass, when known.
    virtual std::optional<std::size_t> size() const { return std::nullopt; }
    /// Starts a new pass.
    virtual void reset() {}
    /// 0: not known ahead.
    virtual std::size_t cardinality() const { return 0; }
};

/// The data readers by type name. Types register once (a library or plug-in at its start);
/// creation may run on any thread, registration does not overlap with it.
class DataReaderFactory
{
public:
    using Creator = std::function<std::unique_ptr<DataReader>(const Properties &)>;

    static DataReaderFactory &get();

    /// A later registration of the same type replaces the earlier one.
    void registerType(const std::string &type, Creator creator);
    bool hasType(const std::string &type) const;
    std::vector<std::string> types() const;
    /// A new reader of the type built from the properties; null (with a log line in "ML") for
    /// an unknown type or when the reader's construction throws.
    std::unique_ptr<DataReader> create(const std::string &type, const Properties &p) const;

private:
    std::map<std::string, Creator> m_creators;
};

}  // namespace Quarvex::ML
