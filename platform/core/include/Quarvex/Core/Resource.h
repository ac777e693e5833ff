#pragma once

#include <Quarvex/Core/ByteBuffer.h>

#include <optional>
#include <string>
#include <string_view>

/// Named resources (shader texts and the like) that libraries ship inside themselves and hand
/// out by name through repositories registered with the process-wide list.
namespace Quarvex::Resource {

/// A source of named resources. Implementations must be safe to query from any thread once
/// registered.
class Repository
{
public:
    virtual ~Repository();
    virtual std::string name() const = 0;
    /// Whether a resource of exactly this name (case-sensitive) is here.
    virtual bool contains(const std::string_view &name) const = 0;
    /// The resource's bytes, or nothing.
    virtual std::optional<ByteBuffer> query(const std::string_view &name) const = 0;
};

/// Registers a repository (not owned; it deregisters itself before it dies). Adding one twice
/// keeps it once. Thread-safe.
void addRepository(Repository *repository);
void removeRepository(Repository *repository);

/// Whether a registered repository has the name.
bool contains(std::string_view name);
/// The resource from the first registered repository that has the name; nothing when none has
/// it or the one that has it cannot deliver it.
std::optional<ByteBuffer> query(std::string_view name);

}  // namespace Quarvex::Resource
