#pragma once

// Ordered lists of (name, item) pairs with a name index. The index is rebuilt only when a name
// is looked up after a change, so a run of additions does no hashing at all. Names are found
// without regard to case; a name held by several entries is found at the highest position.

#include "KvExceptions.h"
#include "KvStringHashes.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace Kv {

// What every named list offers, whatever its items.
class IInternalNamedCustomList {
public:
    virtual ~IInternalNamedCustomList() = default;

    virtual QString GetName(int index) const = 0;
    virtual void Delete(int index) = 0;
    // The position of the name, or -1.
    virtual int IndexOfName(const QString& name) const = 0;
    virtual int Count() const = 0;
    virtual bool Find(const QString& name, int& index) const = 0;
    virtual void Clear() = 0;
};

// A named list of items it does not own.
template <class T>
class IInternalNamedPointerList : public IInternalNamedCustomList {
public:
    // Appends; gives the new entry's position.
    virtual int Add(const QString& name, T* item) = 0;
    virtual T* GetItem(int index) const = 0;
    // The item found by name, or nullptr.
    virtual T* ItemByName(const QString& name) const = 0;
    // The first position holding the item, or -1.
    virtual int IndexOfItem(const T* item) const = 0;
};

// A named list of objects, usually owned by the list.
template <class T>
class IInternalNamedObjectList : public IInternalNamedCustomList {
public:
    // Appends an object the list takes over; gives the new entry's position.
    virtual int Add(const QString& name, std::unique_ptr<T> item) = 0;
    virtual T* GetItem(int index) const = 0;
    virtual T* ItemByName(const QString& name) const = 0;
    virtual int IndexOfItem(const T* item) const = 0;
};

// The names of a list in order and their lazily rebuilt index; the item storage is left to
// the list templates so that this part is compiled once.
class TKvHashedNames {
public:
    explicit TKvHashedNames(int size);

    int Append(const QString& name);
    void Remove(int index);
    void Clear();

    const QString& Name(int index) const;
    int Count() const { return static_cast<int>(FNames.size()); }
    int IndexOfName(const QString& name) const;
    // Raises EInvalidArgument for a position outside the list.
    void CheckIndex(int index) const;

private:
    QStringList FNames;
    mutable TKvIntegerHashTableWithLateCreation FHashTable;
    mutable bool FIsValid = false;
};

template <class T>
class TKvHashedPointerList final : public IInternalNamedPointerList<T> {
public:
    explicit TKvHashedPointerList(int size = 256) : FNames(size) {}
    ~TKvHashedPointerList() override { Clear(); }

    TKvHashedPointerList(const TKvHashedPointerList&) = delete;
    TKvHashedPointerList& operator=(const TKvHashedPointerList&) = delete;

    QString GetName(int index) const override { return FNames.Name(index); }
    int Add(const QString& name, T* item) override {
        FList.push_back(item);
        return FNames.Append(name);
    }
    void Delete(int index) override {
        FNames.Remove(index);
        FList.erase(FList.begin() + index);
    }
    T* GetItem(int index) const override {
        FNames.CheckIndex(index);
        return FList[static_cast<std::size_t>(index)];
    }
    T* ItemByName(const QString& name) const override {
        const int index = FNames.IndexOfName(name);
        return index < 0 ? nullptr : FList[static_cast<std::size_t>(index)];
    }
    int IndexOfName(const QString& name) const override { return FNames.IndexOfName(name); }
    int IndexOfItem(const T* item) const override {
        for (std::size_t i = 0; i < FList.size(); ++i) {
            if (FList[i] == item) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    int Count() const override { return FNames.Count(); }
    bool Find(const QString& name, int& index) const override {
        index = FNames.IndexOfName(name);
        return index >= 0;
    }
    void Clear() override {
        FList.clear();
        FNames.Clear();
    }

private:
    std::vector<T*> FList;
    TKvHashedNames FNames;
};

template <class T>
class TKvHashedObjectList final : public IInternalNamedObjectList<T> {
public:
    explicit TKvHashedObjectList(bool ownsObjects = true, int size = 256)
        : FNames(size), FOwnsObjects(ownsObjects) {}
    ~TKvHashedObjectList() override { Clear(); }

    TKvHashedObjectList(const TKvHashedObjectList&) = delete;
    TKvHashedObjectList& operator=(const TKvHashedObjectList&) = delete;

    bool OwnsObjects() const { return FOwnsObjects; }

    QString GetName(int index) const override { return FNames.Name(index); }
    // Only an owning list takes objects over.
    int Add(const QString& name, std::unique_ptr<T> item) override {
        KvAssert(FOwnsObjects, QStringLiteral("An object list that owns nothing cannot take over"),
                 QStringLiteral("Library\\Sys\\KvHashedLists"));
        FList.emplace_back(item.release(), TItemDeleter{true});
        return FNames.Append(name);
    }
    // Only a list that does not own its objects holds borrowed ones.
    int AddBorrowed(const QString& name, T* item) {
        KvAssert(!FOwnsObjects, QStringLiteral("An owning object list cannot hold borrowed items"),
                 QStringLiteral("Library\\Sys\\KvHashedLists"));
        FList.emplace_back(item, TItemDeleter{false});
        return FNames.Append(name);
    }
    void Delete(int index) override {
        FNames.Remove(index);
        // Taken out of the list before it is freed, so a destructor that looks at the list
        // finds a consistent one.
        TItem item = std::move(FList[static_cast<std::size_t>(index)]);
        FList.erase(FList.begin() + index);
    }
    T* GetItem(int index) const override {
        FNames.CheckIndex(index);
        return FList[static_cast<std::size_t>(index)].get();
    }
    T* ItemByName(const QString& name) const override {
        const int index = FNames.IndexOfName(name);
        return index < 0 ? nullptr : FList[static_cast<std::size_t>(index)].get();
    }
    int IndexOfName(const QString& name) const override { return FNames.IndexOfName(name); }
    int IndexOfItem(const T* item) const override {
        for (std::size_t i = 0; i < FList.size(); ++i) {
            if (FList[i].get() == item) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    int Count() const override { return FNames.Count(); }
    bool Find(const QString& name, int& index) const override {
        index = FNames.IndexOfName(name);
        return index >= 0;
    }
    // Frees the owned items, last entry first.
    void Clear() override {
        while (!FList.empty()) {
            Delete(static_cast<int>(FList.size()) - 1);
        }
        FNames.Clear();
    }

private:
    struct TItemDeleter {
        bool Owns;
        void operator()(T* item) const {
            if (Owns) {
                std::default_delete<T>()(item);
            }
        }
    };
    using TItem = std::unique_ptr<T, TItemDeleter>;

    std::vector<TItem> FList;
    TKvHashedNames FNames;
    bool FOwnsObjects;
};

}  // namespace Kv
