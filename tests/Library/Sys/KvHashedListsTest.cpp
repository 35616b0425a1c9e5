/*
 * Checks the MurmurHash2 string hash, the integer hash table built on it with its three rules for
 * duplicate names, and the hashed lists that find items by name without regard to case. The lists
 * keep positions like a vector and look names up through an index that a deletion invalidates.
 * When several items share a name, the one at the highest position is found. The object list
 * either owns its items and frees each exactly once, or only borrows them and never frees them.
 */
#include "KvExceptions.h"
#include "KvHashedLists.h"
#include "KvStringHashes.h"

#include <gtest/gtest.h>

#include <map>

using namespace Kv;

TEST(KvStringHashes, MurmurHash2MatchesPublishedValues) {
    // Values published with a widely used MurmurHash2 implementation seeded 0x9747B28C.
    struct Case {
        const char* text;
        std::int32_t hash;
    };
    const Case cases[] = {
        {"21", -973932308},
        {"foobar", -790332482},
        {"a-little-bit-long-string", -985981536},
        {"a-little-bit-longer-string", -1486304829},
        {"lkjh234lh9fiuh90y23oiuhsafujhadof229phr9h19h89h8", -58897971},
        {"abc", 479470107},
    };
    for (const auto& c : cases) {
        // The cast to int32 compares the unsigned hash with the signed expected values bit for
        // bit.
        EXPECT_EQ(static_cast<std::int32_t>(MurmurHash2(QByteArrayView(c.text), kKvStringHashSeed)),
                  c.hash)
            << c.text;
    }
}

TEST(KvStringHashes, DuplicateRules) {
    // One bucket, so that names differing only in case meet in it: the hash itself is of the
    // exact bytes, which is why the lists upper-case their names.
    TKvIntegerHashTable ignore(TKvDuplicates::dupIgnore, 1);
    EXPECT_TRUE(ignore.Add(QStringLiteral("Key"), 1));
    // Under dupIgnore a name differing only in case is refused quietly: Add returns false and the
    // first value is kept.
    EXPECT_FALSE(ignore.Add(QStringLiteral("KEY"), 2));
    EXPECT_EQ(ignore.ValueOf(QStringLiteral("Key")), 1);

    TKvIntegerHashTable error(TKvDuplicates::dupError, 1);
    EXPECT_TRUE(error.Add(QStringLiteral("Key"), 1));
    // Under dupError a duplicate raises EInvalidOperation and leaves the stored value unchanged.
    EXPECT_THROW(error.Add(QStringLiteral("Key"), 2), EInvalidOperation);
    EXPECT_EQ(error.ValueOf(QStringLiteral("Key")), 1);

    // An accepted duplicate is found before the older entries of its name.
    TKvIntegerHashTable accept(TKvDuplicates::dupAccept, 1);
    EXPECT_TRUE(accept.Add(QStringLiteral("Key"), 1));
    EXPECT_TRUE(accept.Add(QStringLiteral("Key"), 2));
    EXPECT_EQ(accept.ValueOf(QStringLiteral("Key")), 2);
    EXPECT_EQ(accept.ValuesOf(QStringLiteral("Key")), (std::vector<int>{2, 1}));
    // The run stops at the first name that differs in case.
    EXPECT_TRUE(accept.Add(QStringLiteral("KEY"), 3));
    EXPECT_EQ(accept.ValuesOf(QStringLiteral("KEY")), (std::vector<int>{3}));
    // KEY was added in front, so a lookup of Key meets it first and never reaches the older
    // entries of Key.
    EXPECT_TRUE(accept.ValuesOf(QStringLiteral("Key")).empty());
}

TEST(KvStringHashes, RemoveModifyClearAndMissingKeys) {
    TKvIntegerHashTable table(TKvDuplicates::dupAccept, 4);
    // A missing name gives -1, Modify reports false and Remove does nothing, so none of them needs
    // a prior check.
    EXPECT_EQ(table.ValueOf(QStringLiteral("never added")), -1);
    EXPECT_FALSE(table.Modify(QStringLiteral("never added"), 5));
    table.Remove(QStringLiteral("never added"));

    // More keys than buckets, so buckets hold several names each.
    for (int i = 0; i < 40; ++i) {
        // 40 names in 4 buckets gives about ten names a bucket, so lookups must walk a chain.
        table.Add(QStringLiteral("name%1").arg(i), i);
    }
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(table.ValueOf(QStringLiteral("name%1").arg(i)), i);
    }
    EXPECT_TRUE(table.Modify(QStringLiteral("name7"), 70));
    EXPECT_EQ(table.ValueOf(QStringLiteral("name7")), 70);

    table.Add(QStringLiteral("name3"), 33);
    // Remove takes out only the newest entry of a name, so the older value 3 shows again. A second
    // Remove takes that one too.
    table.Remove(QStringLiteral("name3"));
    EXPECT_EQ(table.ValueOf(QStringLiteral("name3")), 3);
    table.Remove(QStringLiteral("name3"));
    EXPECT_EQ(table.ValueOf(QStringLiteral("name3")), -1);

    table.Clear();
    EXPECT_EQ(table.ValueOf(QStringLiteral("name1")), -1);
    // Clear leaves the table usable, and a name that was there before can be added again.
    EXPECT_TRUE(table.Add(QStringLiteral("name1"), 9));
    EXPECT_EQ(table.ValueOf(QStringLiteral("name1")), 9);
}

TEST(KvStringHashes, TableIsCreatedOnFirstUse) {
    // The table with late creation allocates its 256 buckets only on first use, and a lookup alone
    // counts as use.
    TKvIntegerHashTableWithLateCreation late(TKvDuplicates::dupAccept, 256);
    EXPECT_FALSE(late.IsCreated());
    EXPECT_EQ(late.ValueOf(QStringLiteral("a")), -1);
    EXPECT_TRUE(late.IsCreated());
    EXPECT_EQ(late.Hash().Size(), 256);
}

TEST(KvHashedLists, LooksUpNamesWithoutRegardToCaseAtTheHighestPosition) {
    int a = 0, b = 0, c = 0, d = 0;
    TKvHashedPointerList<int> list(256);
    EXPECT_EQ(list.Add(QStringLiteral("x"), &a), 0);
    EXPECT_EQ(list.Add(QStringLiteral("ABC"), &b), 1);
    // x and X are the same name for lookup, and the one at the higher position wins.
    EXPECT_EQ(list.Add(QStringLiteral("X"), &c), 2);
    EXPECT_EQ(list.Add(QStringLiteral("Привет"), &d), 3);

    EXPECT_EQ(list.IndexOfName(QStringLiteral("abc")), 1);
    EXPECT_EQ(list.ItemByName(QStringLiteral("abc")), &b);
    EXPECT_EQ(list.IndexOfName(QStringLiteral("x")), 2);
    EXPECT_EQ(list.ItemByName(QStringLiteral("x")), &c);
    // Case folding covers Cyrillic as well, not only ASCII.
    EXPECT_EQ(list.IndexOfName(QStringLiteral("пРИВЕТ")), 3);
    EXPECT_EQ(list.IndexOfName(QStringLiteral("missing")), -1);
    EXPECT_EQ(list.ItemByName(QStringLiteral("missing")), nullptr);
    int index = 99;
    EXPECT_FALSE(list.Find(QStringLiteral("missing"), index));
    // Find sets the index to -1 when it fails, whatever value the caller passed in.
    EXPECT_EQ(index, -1);

    // A deletion invalidates the index; the next look-up sees the shifted positions.
    list.Delete(0);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_TRUE(list.Find(QStringLiteral("abc"), index));
    EXPECT_EQ(index, 0);
    // After position 0 is deleted, every later item moves down by one, and the lookup follows
    // without any explicit rebuild call.
    EXPECT_EQ(list.IndexOfName(QStringLiteral("x")), 1);
    EXPECT_EQ(list.GetName(1), QStringLiteral("X"));
    EXPECT_EQ(list.IndexOfItem(&c), 1);
    // IndexOfItem compares pointers, so the deleted item is no longer found.
    EXPECT_EQ(list.IndexOfItem(&a), -1);

    list.Add(QStringLiteral("abc"), &a);
    // The new abc sits at position 3, above ABC at 0, so it wins the lookup.
    EXPECT_EQ(list.IndexOfName(QStringLiteral("ABC")), 3);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.IndexOfName(QStringLiteral("abc")), -1);
}

TEST(KvHashedLists, PositionsOutsideTheListRaise) {
    TKvHashedObjectList<int> list(true, 8);
    list.Add(QString(), std::make_unique<int>(1));
    // Positions are checked on every access: a position out of range raises EInvalidArgument.
    EXPECT_THROW(list.GetItem(1), EInvalidArgument);
    EXPECT_THROW(list.GetName(-1), EInvalidArgument);
    EXPECT_THROW(list.Delete(1), EInvalidArgument);
    EXPECT_EQ(*list.GetItem(0), 1);
}

namespace {

// Counts how often each tracked object is destroyed.
struct Tracked {
    // Freed refers to the test's map, so the counts outlive the objects, and a second destruction
    // of one object would show as 2.
    Tracked(std::map<int, int>& freed, int id) : Freed(freed), Id(id) {}
    ~Tracked() { ++Freed[Id]; }
    std::map<int, int>& Freed;
    int Id;
};

}  // namespace

TEST(KvHashedLists, OwningListFreesEachItemExactlyOnce) {
    std::map<int, int> freed;
    {
        TKvHashedObjectList<Tracked> list(true, 256);
        for (int id = 0; id < 5; ++id) {
            list.Add(QString(), std::make_unique<Tracked>(freed, id));
        }
        list.Delete(1);
        // Delete frees the item at once, not only when the list goes away.
        EXPECT_EQ(freed, (std::map<int, int>{{1, 1}}));
        list.Clear();
        EXPECT_EQ(freed, (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}));
        list.Add(QStringLiteral("kept"), std::make_unique<Tracked>(freed, 5));
        EXPECT_EQ(list.ItemByName(QStringLiteral("KEPT"))->Id, 5);
    }
    // Destroying the list frees what it still held.
    EXPECT_EQ(freed, (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
}

TEST(KvHashedLists, NonOwningObjectListLeavesItsItemsAlone) {
    std::map<int, int> freed;
    {
        Tracked item(freed, 1);
        {
            TKvHashedObjectList<Tracked> list(false, 16);
            list.AddBorrowed(QStringLiteral("a"), &item);
            // A non-owning list refuses an owned item with an assertion, so it never holds an item
            // it would have to free.
            EXPECT_THROW(list.Add(QString(), std::make_unique<Tracked>(freed, 2)),
                         EAssertionFailed);
            list.Clear();
            // Clear on a non-owning list drops the pointer without freeing the item, so the same
            // item can be added again.
            list.AddBorrowed(QStringLiteral("a"), &item);
        }
        // The rejected item was freed by its unique_ptr, the borrowed one not at all.
        EXPECT_EQ(freed, (std::map<int, int>{{2, 1}}));
    }
    // The borrowed item is destroyed once, by its own scope.
    EXPECT_EQ(freed, (std::map<int, int>{{1, 1}, {2, 1}}));
}
