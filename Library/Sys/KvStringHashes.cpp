/*
 * Hashes each key's UTF-8 bytes with MurmurHash2 to pick a bucket, and keeps each bucket as a
 * vector of entries sorted by name without regard to case, searched by binary search. A bucket is
 * made only when a key is first added to it, so the read paths treat a missing bucket as an absent
 * key. The late-creation classes hold the duplicate rule and the bucket count, and build the table
 * on first use.
 */
#include "KvStringHashes.h"

#include "KvExceptions.h"

#include <algorithm>

namespace Kv {

std::uint32_t MurmurHash2(QByteArrayView data, std::uint32_t seed) {
    constexpr std::uint32_t m = 0x5BD1E995;
    constexpr int r = 24;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    auto len = static_cast<std::uint32_t>(data.size());
    // The length is cut to 32 bits and mixed into the seed before any byte is read.
    std::uint32_t h = seed ^ len;
    // Whole 4-byte blocks are mixed in first; a 7-byte key runs this loop once and leaves len at 3
    // for the switch below.
    while (len >= 4) {
        // Read little-endian whatever the host, so the bucket of a name never depends on it.
        std::uint32_t k = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                          std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        bytes += 4;
        len -= 4;
    }
    // The 1 to 3 bytes left over are folded in through the fall-through, highest first, then
    // multiplied once; a length that is a multiple of 4 skips this step.
    switch (len) {
        case 3:
            h ^= std::uint32_t(bytes[2]) << 16;
            [[fallthrough]];
        case 2:
            h ^= std::uint32_t(bytes[1]) << 8;
            [[fallthrough]];
        case 1:
            h ^= std::uint32_t(bytes[0]);
            h *= m;
            break;
        default:
            break;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

struct TKvIntegerHashTable::TBucket {
    struct TEntry {
        QString Name;
        int Value;
    };
    std::vector<TEntry> Entries;

    // Position of the first entry whose name equals the key without regard to case, or of
    // the place the key would go.
    std::size_t LowerBound(const QString& key, bool& found) const {
        // std::lower_bound needs the entries already sorted by this same case-insensitive compare,
        // which Add keeps by inserting at the position returned here.
        const auto it = std::lower_bound(Entries.begin(), Entries.end(), key,
                                         [](const TEntry& entry, const QString& k) {
                                             return entry.Name.compare(k, Qt::CaseInsensitive) < 0;
                                         });
        found = it != Entries.end() && it->Name.compare(key, Qt::CaseInsensitive) == 0;
        return static_cast<std::size_t>(it - Entries.begin());
    }
};

// A size below 1 becomes a single bucket, so the modulo in BucketOf never divides by zero; size 0
// gives 1 bucket.
TKvIntegerHashTable::TKvIntegerHashTable(TKvDuplicates duplicates, int size)
    : FDuplicates(duplicates), Buckets(static_cast<std::size_t>(std::max(size, 1))) {}

TKvIntegerHashTable::~TKvIntegerHashTable() = default;

// Null when nothing was ever added to the key's bucket, or after Clear; the read paths take null
// as absent without allocating.
TKvIntegerHashTable::TBucket* TKvIntegerHashTable::BucketOf(const QString& key) const {
    const std::uint32_t hash = MurmurHash2(key.toUtf8(), kKvStringHashSeed);
    return Buckets[hash % Buckets.size()].get();
}

TKvIntegerHashTable::TBucket& TKvIntegerHashTable::CreatedBucketOf(const QString& key) {
    const std::uint32_t hash = MurmurHash2(key.toUtf8(), kKvStringHashSeed);
    auto& bucket = Buckets[hash % Buckets.size()];
    if (!bucket) {
        bucket = std::make_unique<TBucket>();
    }
    return *bucket;
}

// Inserting at the lower bound keeps the bucket sorted and, with dupAccept, puts the new entry
// before older ones of the same name: Add("x", 1) then Add("x", 2) gives [x:2, x:1], so
// ValueOf("x") returns 2.
bool TKvIntegerHashTable::Add(const QString& key, int value) {
    TBucket& bucket = CreatedBucketOf(key);
    bool found = false;
    const std::size_t at = bucket.LowerBound(key, found);
    if (found) {
        if (FDuplicates == TKvDuplicates::dupIgnore) {
            return false;
        }
        if (FDuplicates == TKvDuplicates::dupError) {
            throw EInvalidOperation(
                QStringLiteral("The hash table does not allow duplicates: \"%1\"").arg(key));
        }
    }
    bucket.Entries.insert(bucket.Entries.begin() + static_cast<std::ptrdiff_t>(at),
                          TBucket::TEntry{key, value});
    return true;
}

// Only the first match is erased; with accepted duplicates the older entries of that name stay.
void TKvIntegerHashTable::Remove(const QString& key) {
    TBucket* bucket = BucketOf(key);
    if (!bucket) {
        return;
    }
    bool found = false;
    const std::size_t at = bucket->LowerBound(key, found);
    if (found) {
        bucket->Entries.erase(bucket->Entries.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

bool TKvIntegerHashTable::Modify(const QString& key, int newValue) {
    TBucket* bucket = BucketOf(key);
    if (!bucket) {
        return false;
    }
    bool found = false;
    const std::size_t at = bucket->LowerBound(key, found);
    if (found) {
        bucket->Entries[at].Value = newValue;
    }
    return found;
}

int TKvIntegerHashTable::ValueOf(const QString& key) const {
    const TBucket* bucket = BucketOf(key);
    if (!bucket) {
        return -1;
    }
    bool found = false;
    const std::size_t at = bucket->LowerBound(key, found);
    return found ? bucket->Entries[at].Value : -1;
}

std::vector<int> TKvIntegerHashTable::ValuesOf(const QString& key) const {
    std::vector<int> values;
    const TBucket* bucket = BucketOf(key);
    if (!bucket) {
        return values;
    }
    bool found = false;
    // Runs only when a match exists and stops at the first name that differs in any character or
    // case; with [x:2, x:1], ValuesOf("x") gives {2, 1}.
    for (std::size_t at = bucket->LowerBound(key, found);
         found && at < bucket->Entries.size() && bucket->Entries[at].Name == key; ++at) {
        values.push_back(bucket->Entries[at].Value);
    }
    return values;
}

// Frees every bucket but keeps their count, so keys still map to the same slots afterwards.
void TKvIntegerHashTable::Clear() {
    for (auto& bucket : Buckets) {
        bucket.reset();
    }
}

TKvBasicIntegerHashTableWithLateCreation::TKvBasicIntegerHashTableWithLateCreation(
    TKvDuplicates duplicates, int size)
    : FSize(size), FDuplicates(duplicates) {}

// Every wrapper call in the derived class goes through here, so even its ValueOf or Clear creates
// the table; IsCreated tells whether it exists without creating it.
TKvIntegerHashTable& TKvBasicIntegerHashTableWithLateCreation::Hash() {
    if (!FHash) {
        FHash = std::make_unique<TKvIntegerHashTable>(FDuplicates, FSize);
    }
    return *FHash;
}

}  // namespace Kv
