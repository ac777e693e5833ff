#pragma once

#include <Quarvex/Core/ByteSize.h>
#include <Quarvex/Core/Signal.h>

#include <functional>
#include <iterator>
#include <list>
#include <unordered_map>
#include <utility>

namespace Quarvex::Container {

/// Least-recently-used index of sized values with a byte capacity. After every operation except
/// an update of an existing key the total size is at most the capacity. Not thread-safe.
template <class Key, class Value, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
class LRUCache
{
public:
    struct Element
    {
        Key key;
        Value value;
        ByteSize size;
    };

    explicit LRUCache(ByteSize capacity)
        : m_capacity(capacity)
    {
    }
    LRUCache(const LRUCache &) = delete;
    LRUCache &operator=(const LRUCache &) = delete;

    /// Emitted for every entry that trim() or erase() removes, while the entry is still held.
    SignalImpl<const Key &> evicted;

    /// The entry's value, now the most recently used, or null.
    Value *get(const Key &key)
    {
        const auto found = m_index.find(key);
        if (found == m_index.end())
            return nullptr;
        m_entries.splice(m_entries.begin(), m_entries, found->second);
        return &found->second->value;
    }

    /// Adds an entry as the most recently used and trims; an existing key gets the new value and
    /// size in place and nothing is trimmed.
    void insertImpl(const Key &key, Value value, ByteSize size)
    {
        m_total += size;
        const auto found = m_index.find(key);
        if (found != m_index.end()) {
            const auto entry = found->second;
            m_entries.splice(m_entries.begin(), m_entries, entry);
            entry->value = std::move(value);
            m_total -= entry->size;
            entry->size = size;
            return;
        }
        m_entries.push_front(Element{key, std::move(value), size});
        m_index.emplace(key, m_entries.begin());
        trim();
    }

    void erase(const Key &key)
    {
        const auto found = m_index.find(key);
        if (found == m_index.end())
            return;
        evictEntry(found->second);
    }

    /// Evicts least recently used entries until the total is at most the capacity.
    void trim()
    {
        while (m_total > m_capacity && !m_entries.empty())
            evictEntry(std::prev(m_entries.end()));
    }

    bool contains(const Key &key) const { return m_index.count(key) != 0; }
    size_t size() const { return m_entries.size(); }
    ByteSize capacity() const { return m_capacity; }
    ByteSize totalSize() const { return m_total; }

private:
    using Iterator = typename std::list<Element>::iterator;

    // Handlers may look the entry up (which moves it to the front) or even erase it, so it is
    // found again by key after the signal.
    void evictEntry(Iterator entry)
    {
        const Key key = entry->key;
        evicted.emitSignal(key);
        const auto found = m_index.find(key);
        if (found == m_index.end())
            return;
        m_total -= found->second->size;
        m_entries.erase(found->second);
        m_index.erase(found);
    }

    std::list<Element> m_entries;  // most recently used first
    std::unordered_map<Key, Iterator, Hash, Equal> m_index;
    ByteSize m_capacity;
    ByteSize m_total;
};

}  // namespace Quarvex::Container
