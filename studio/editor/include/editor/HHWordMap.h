// A small hash map from words to values with a fixed number of buckets, the
// table behind the formatter's word, preprocessor, case and signature maps.
//
// The formatter's tables are built once and then only read, one lookup per
// scanned word, so each entry keeps its full hash: a lookup compares hashes
// first and touches the text only on a match, which keeps the long buckets
// of a 17-bucket table cheap to walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

template <typename Value>
class CHHWordMap {
public:
    explicit CHHWordMap(unsigned buckets = 17) : m_buckets(buckets == 0 ? 1 : buckets) {}

    // Enters `word`, or gives an entry already there its new value.
    void SetAt(std::string_view word, Value value)
    {
        const std::uint32_t hash = HashKey(word);
        auto& bucket = m_buckets[hash % m_buckets.size()];
        for (Entry& e : bucket) {
            if (e.hash == hash && e.key == word) {
                e.value = std::move(value);
                return;
            }
        }
        bucket.push_back(Entry{hash, std::string(word), std::move(value)});
        ++m_count;
    }

    // The value of `word` as stored (the caller folds case), or nullptr.
    const Value* Lookup(std::string_view word) const
    {
        const std::uint32_t hash = HashKey(word);
        for (const Entry& e : m_buckets[hash % m_buckets.size()])
            if (e.hash == hash && e.key == word)
                return &e.value;
        return nullptr;
    }

    std::size_t GetCount() const { return m_count; }
    std::size_t GetHashTableSize() const { return m_buckets.size(); }

    // Calls f(word, value) for every entry, bucket by bucket.
    template <typename F>
    void ForEach(F&& f) const
    {
        for (const auto& bucket : m_buckets)
            for (const Entry& e : bucket)
                f(std::string_view(e.key), e.value);
    }

    static std::uint32_t HashKey(std::string_view word)
    {
        std::uint32_t hash = 0;
        for (unsigned char c : word)
            hash = (hash << 5) + hash + c;
        return hash;
    }

private:
    struct Entry {
        std::uint32_t hash;
        std::string key;
        Value value;
    };
    std::vector<std::vector<Entry>> m_buckets;
    std::size_t m_count = 0;
};
