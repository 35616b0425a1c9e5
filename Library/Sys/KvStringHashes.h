#pragma once

// A string-keyed hash table of integers, used as the name index of the hashed lists. Each
// bucket is a list kept sorted by name without regard to case, so a bucket behaves like a
// sorted string list: an accepted duplicate goes in before the entries of the same name, and
// a look-up answers with the first of them, i.e. the one added last.

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace Kv {

// 32-bit MurmurHash2 of a byte string.
std::uint32_t MurmurHash2(QByteArrayView data, std::uint32_t seed);

// The seed the tables hash their keys with.
constexpr std::uint32_t kKvStringHashSeed = 0x9747B28C;

// What adding an existing key does, as for sorted string lists.
enum class TKvDuplicates { dupIgnore, dupAccept, dupError };

class TKvIntegerHashTable {
public:
    TKvIntegerHashTable(TKvDuplicates duplicates, int size);
    ~TKvIntegerHashTable();

    TKvIntegerHashTable(const TKvIntegerHashTable&) = delete;
    TKvIntegerHashTable& operator=(const TKvIntegerHashTable&) = delete;

    // False without adding when duplicates are ignored and the key exists; raises
    // EInvalidOperation when they are an error.
    bool Add(const QString& key, int value);
    // Removes the entry that a look-up of the key finds.
    void Remove(const QString& key);
    // Replaces the value a look-up of the key finds; false when the key is absent.
    bool Modify(const QString& key, int newValue);
    // The value a look-up of the key finds, or -1.
    int ValueOf(const QString& key) const;
    // The values of the run of entries starting at the first one found for the key (without
    // regard to case) and going on while the names equal the key exactly.
    std::vector<int> ValuesOf(const QString& key) const;
    void Clear();

    TKvDuplicates Duplicates() const { return FDuplicates; }
    int Size() const { return static_cast<int>(Buckets.size()); }

private:
    struct TBucket;

    TBucket* BucketOf(const QString& key) const;
    TBucket& CreatedBucketOf(const QString& key);

    TKvDuplicates FDuplicates;
    std::vector<std::unique_ptr<TBucket>> Buckets;
};

// Holds the parameters of a table and makes the table only when it is first needed, so that
// an index nobody asks costs nothing.
class TKvBasicIntegerHashTableWithLateCreation {
public:
    TKvBasicIntegerHashTableWithLateCreation(TKvDuplicates duplicates, int size);

    // The table, created on this call when it does not exist yet.
    TKvIntegerHashTable& Hash();
    bool IsCreated() const { return FHash != nullptr; }

private:
    std::unique_ptr<TKvIntegerHashTable> FHash;
    int FSize;
    TKvDuplicates FDuplicates;
};

// The late-created table with the operations of the table itself.
class TKvIntegerHashTableWithLateCreation : public TKvBasicIntegerHashTableWithLateCreation {
public:
    using TKvBasicIntegerHashTableWithLateCreation::TKvBasicIntegerHashTableWithLateCreation;

    bool Add(const QString& key, int value) { return Hash().Add(key, value); }
    void Remove(const QString& key) { Hash().Remove(key); }
    bool Modify(const QString& key, int newValue) { return Hash().Modify(key, newValue); }
    int ValueOf(const QString& key) { return Hash().ValueOf(key); }
    std::vector<int> ValuesOf(const QString& key) { return Hash().ValuesOf(key); }
    void Clear() { Hash().Clear(); }
};

}  // namespace Kv
