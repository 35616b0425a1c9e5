// Hostile attribute groups: whatever loads must save, and what it saves must load back and
// save to the same bytes, so that a document survives any number of load-save cycles.
#include "KvCoding.h"
#include "KvStructuredObjectAttribute.h"
#include "KvUserSettings.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<Kv::TKvUserSettings> Store(QBuffer& stream) {
    return Kv::TKvUserSettings::CreateFromStream(
        stream, false, QStringLiteral("StructuredElectronicObject"), QStringLiteral("UTF-8"));
}

std::unique_ptr<Kv::TKvSettingsIterator> Group(Kv::TKvUserSettings& store) {
    auto root = store.GetIterator({}, false);
    if (!root->LocateGroup(QStringLiteral("ExtAttributes"))) {
        root->AddGroup(QStringLiteral("ExtAttributes"));
    }
    return root->GetIterator();
}

QByteArray Save(Kv::TKvStructuredObjectAttributeList& list) {
    QByteArray empty;
    QBuffer stream(&empty);
    stream.open(QIODevice::ReadWrite);
    auto store = Store(stream);
    list.Save(*Group(*store));
    QByteArray saved;
    QBuffer out(&saved);
    out.open(QIODevice::WriteOnly);
    store->SaveToStream(out);
    return saved;
}

void Load(Kv::TKvStructuredObjectAttributeList& list, QByteArray bytes) {
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    auto store = Store(stream);
    list.Load(*Group(*store));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Kv::TKvStructuredObjectAttributeList list;
    try {
        Load(list, QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    } catch (const Kv::Exception&) {
        // Refusing bad input with an exception is the expected outcome.
        return 0;
    }
    for (int i = 0; i < list.Count(); ++i) {
        auto* attribute = list.Items(i);
        attribute->IsNull();
        for (int k = 0; k < attribute->Count(); ++k) {
            attribute->GetValues(k);
        }
        try {
            attribute->ValidateValue();
        } catch (const Kv::Exception&) {
        }
    }
    try {
        list.Validate();
    } catch (const Kv::EKvRestrictedCharacterInString&) {
        return 0;  // a marked value that XML cannot carry is refused, never written
    }
    // A collection whose items are all null writes no item and so comes back null: the one
    // change a cycle may make. After it, cycles change nothing.
    const QByteArray first = Save(list);
    Kv::TKvStructuredObjectAttributeList again;
    Load(again, first);
    const QByteArray second = Save(again);
    Kv::TKvStructuredObjectAttributeList third;
    Load(third, second);
    const QByteArray last = Save(third);
    if (last != second || again.Count() != list.Count() || third.Count() != list.Count()) {
        std::fprintf(stderr, "second save:\n%s\nthird save:\n%s\n", second.constData(),
                     last.constData());
        std::abort();
    }
    return 0;
}
