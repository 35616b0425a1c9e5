#include "KvUserSettings.h"
#include "QStringPrinter.h"

#include <gtest/gtest.h>

using namespace Kv;

namespace {

QStringList Names(TKvSettingsIterator& level) {
    QStringList names;
    for (level.First(); !level.Eof(); level.Next()) {
        names << level.GetGroupName();
    }
    return names;
}

}  // namespace

// Iterators remember the last group they found; these walks check that what they remember never
// outlives a change made through another iterator on the same level.
TEST(KvSettingsIterator, WalksStayRightWhenAnotherIteratorChangesTheLevel) {
    auto store = TKvUserSettings::CreateEmpty(QStringLiteral("UTF-8"));
    auto writer = store->GetIterator({QStringLiteral("Level")}, true);
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        writer->AddGroup(QString::fromLatin1(name));
        EXPECT_EQ(writer->GetGroupName(), QString::fromLatin1(name));
    }
    EXPECT_EQ(writer->Count(), 5);

    auto reader = store->GetIterator({QStringLiteral("Level")}, true);
    EXPECT_EQ(Names(*reader), (QStringList{"a", "b", "c", "d", "e"}));
    reader->First();
    reader->Next();
    reader->Next();
    reader->Next();
    EXPECT_EQ(reader->GetGroupName(), QStringLiteral("d"));

    // The group the reader stands on goes, through the other iterator.
    writer->First();
    writer->Next();
    writer->Next();
    writer->Next();
    writer->DeleteGroup();
    EXPECT_EQ(reader->GetGroupName(), QStringLiteral("e"));
    EXPECT_EQ(reader->Count(), 4);

    // A group before it goes: the same index now holds the next group.
    reader->First();
    reader->Next();
    reader->Next();
    EXPECT_EQ(reader->GetGroupName(), QStringLiteral("c"));
    writer->First();
    writer->DeleteGroup();
    EXPECT_EQ(reader->GetGroupName(), QStringLiteral("e"));

    // Appending through the other iterator shows at once.
    writer->AddGroup(QStringLiteral("f"));
    EXPECT_EQ(reader->Count(), 4);
    reader->Next();
    EXPECT_EQ(reader->GetGroupName(), QStringLiteral("f"));
    reader->Next();
    EXPECT_TRUE(reader->Eof());
    EXPECT_EQ(Names(*reader), (QStringList{"b", "c", "e", "f"}));

    // Both iterators append: each sees the other's groups.
    EXPECT_EQ(reader->Count(), 4);
    writer->AddGroup(QStringLiteral("g"));
    reader->AddGroup(QStringLiteral("h"));
    EXPECT_EQ(reader->GetGroupName(), QStringLiteral("h"));
    EXPECT_EQ(reader->ChildIndex(), 5);
    writer->WriteString(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_EQ(writer->GetGroupName(), QStringLiteral("g"));
    EXPECT_EQ(Names(*writer), (QStringList{"b", "c", "e", "f", "g", "h"}));

    // Going back to an earlier group after walking on.
    reader->First();
    EXPECT_EQ(reader->GetGroupName(), QStringLiteral("b"));
    EXPECT_TRUE(reader->LocateGroup(QStringLiteral("e")));
    EXPECT_EQ(reader->ChildIndex(), 2);

    reader->Clear();
    EXPECT_EQ(writer->Count(), 0);
    EXPECT_TRUE(writer->Eof());
}
