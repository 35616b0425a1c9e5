/*
 * Tests the tagged attribute value. Each factory stores one kind and its accessor reads it back.
 * Equality needs the same kind as well as the same value. Conversions between kinds succeed only
 * where nothing is lost, and throw EConvertError otherwise.
 */
#include "KvAttributeValue.h"
#include "KvExceptions.h"

#include <gtest/gtest.h>

using namespace Kv;

namespace {

// Minimal IKvObject, so FromObject has a shared pointer to hold.
struct Thing : IKvObject {};

}  // namespace

TEST(KvAttributeValue, EachKindKeepsItsValue) {
    EXPECT_TRUE(TKvAttributeValue().IsEmpty());
    EXPECT_TRUE(TKvAttributeValue::Null().IsNull());
    EXPECT_TRUE(TKvAttributeValue::Null().IsNullOrEmpty());
    // A null QString is still a string value, not the Null kind.
    EXPECT_FALSE(TKvAttributeValue::FromString(QString()).IsNullOrEmpty());

    EXPECT_EQ(TKvAttributeValue::FromString(QStringLiteral("абв")).AsString(),
              QStringLiteral("абв"));
    // The lowest 32-bit int is written as -2147483647 - 1 because the literal 2147483648 does not
    // fit in an int.
    EXPECT_EQ(TKvAttributeValue::FromInteger(-2147483647 - 1).AsInteger(), -2147483647 - 1);
    EXPECT_EQ(TKvAttributeValue::FromFloat(0.1).AsFloat(), 0.1);
    EXPECT_EQ(TKvAttributeValue::FromDateTime(41991.25).AsDateTime(), 41991.25);
    EXPECT_TRUE(TKvAttributeValue::FromBoolean(true).AsBoolean());
    auto thing = std::make_shared<Thing>();
    EXPECT_EQ(TKvAttributeValue::FromObject(thing).AsObject(), thing);
    // A null object pointer is stored as the Null kind, not as an object value.
    EXPECT_TRUE(TKvAttributeValue::FromObject(nullptr).IsNull());
    EXPECT_EQ(TKvAttributeValue::Null().AsObject(), nullptr);
}

TEST(KvAttributeValue, EqualityNeedsTheSameKind) {
    EXPECT_EQ(TKvAttributeValue(), TKvAttributeValue());
    // The default value is the empty kind, which is distinct from Null, so the two compare
    // unequal.
    EXPECT_NE(TKvAttributeValue(), TKvAttributeValue::Null());
    // The same number 2 held as different kinds is unequal: comparison does not convert.
    EXPECT_NE(TKvAttributeValue::FromFloat(2), TKvAttributeValue::FromInteger(2));
    EXPECT_NE(TKvAttributeValue::FromFloat(2), TKvAttributeValue::FromDateTime(2));
    EXPECT_EQ(TKvAttributeValue::FromString(QStringLiteral("a")),
              TKvAttributeValue::FromString(QStringLiteral("a")));
    // Two distinct objects compare unequal even though neither carries any state.
    EXPECT_NE(TKvAttributeValue::FromObject(std::make_shared<Thing>()),
              TKvAttributeValue::FromObject(std::make_shared<Thing>()));
}

TEST(KvAttributeValue, ConvertsOnlyWithoutLoss) {
    EXPECT_EQ(TKvAttributeValue::FromInteger(3).AsFloat(), 3.0);
    EXPECT_EQ(TKvAttributeValue::FromDateTime(1.5).AsFloat(), 1.5);
    EXPECT_EQ(TKvAttributeValue::FromFloat(1.5).AsDateTime(), 1.5);
    EXPECT_EQ(TKvAttributeValue::FromInteger(-12).AsString(), QStringLiteral("-12"));
    EXPECT_EQ(TKvAttributeValue::FromBoolean(false).AsString(), QStringLiteral("false"));
    EXPECT_EQ(TKvAttributeValue::Null().AsString(), QString());

    // Float to integer would drop the fraction, and a string holding digits is not parsed, so both
    // throw.
    EXPECT_THROW(TKvAttributeValue::FromFloat(1.5).AsInteger(), EConvertError);
    EXPECT_THROW(TKvAttributeValue::FromString(QStringLiteral("1")).AsInteger(), EConvertError);
    EXPECT_THROW(TKvAttributeValue::FromInteger(1).AsBoolean(), EConvertError);
    EXPECT_THROW(TKvAttributeValue::Null().AsFloat(), EConvertError);
    // Integer and Boolean format as text, but a date-time does not.
    EXPECT_THROW(TKvAttributeValue::FromDateTime(1).AsString(), EConvertError);
    EXPECT_THROW(TKvAttributeValue::FromString(QString()).AsObject(), EConvertError);
}
