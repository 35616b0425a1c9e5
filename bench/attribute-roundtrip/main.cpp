// Time to save and load an attribute group holding one string collection of N items and N
// single attributes. Usage: attribute-roundtrip [items=1000 ...]
#include "KvStructuredObjectAttribute.h"
#include "KvUserSettings.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

// Builds a settings store from the stream with the root name "StructuredElectronicObject" and
// UTF-8, so the saved and the reparsed stores are made the same way.
std::unique_ptr<Kv::TKvUserSettings> Store(QBuffer& stream) {
    return Kv::TKvUserSettings::CreateFromStream(
        stream, false, QStringLiteral("StructuredElectronicObject"), QStringLiteral("UTF-8"));
}

// Finds the "ExtAttributes" group under the root, adding it when absent, so saving into a fresh
// store and loading from the parsed one address the same group.
std::unique_ptr<Kv::TKvSettingsIterator> Group(Kv::TKvUserSettings& store) {
    auto root = store.GetIterator({}, false);
    if (!root->LocateGroup(QStringLiteral("ExtAttributes"))) {
        root->AddGroup(QStringLiteral("ExtAttributes"));
    }
    return root->GetIterator();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    // An argument that is not a number gives 0 and runs a round trip with no items.
    for (int i = 1; i < argc; ++i) {
        sizes << QString::fromLocal8Bit(argv[i]).toInt();
    }
    if (sizes.isEmpty()) {
        sizes = {1000, 4000, 16000};
    }
    for (const int n : sizes) {
        Kv::TKvStructuredObjectAttributeList list;
        auto* collection = list.Add(Kv::TKvStructuredObjectAttribute::Create(
            Kv::TStructuredObjectAttributeTypeEnum::StringCollection));
        collection->SetName(QStringLiteral("Keywords"));
        // Each pass adds one collection item and one integer attribute, so N gives N items plus N
        // single attributes.
        for (int i = 0; i < n; ++i) {
            collection->SetValues(
                i, Kv::TKvAttributeValue::FromString(QStringLiteral("keyword %1").arg(i)));
            auto* single = list.Add(std::make_unique<Kv::TKvIntegerAttribute>());
            single->SetName(QStringLiteral("Number%1").arg(i));
            single->SetValue(Kv::TKvAttributeValue::FromInteger(i));
        }

        QElapsedTimer timer;
        // Only the store, the save and the write are timed; building the list above is not.
        timer.start();
        // The store starts from an empty buffer, so it holds only what the list saves.
        QByteArray empty;
        QBuffer stream(&empty);
        stream.open(QIODevice::ReadWrite);
        auto store = Store(stream);
        list.Save(*Group(*store));
        QByteArray saved;
        QBuffer out(&saved);
        out.open(QIODevice::WriteOnly);
        store->SaveToStream(out);
        // restart returns the save time and starts the load time from zero.
        const qint64 saveMs = timer.restart();

        Kv::TKvStructuredObjectAttributeList loaded;
        QBuffer in(&saved);
        in.open(QIODevice::ReadOnly);
        auto parsed = Store(in);
        loaded.Load(*Group(*parsed));
        // Load time covers reparsing the saved bytes and reading the list back.
        const qint64 loadMs = timer.elapsed();
        std::printf("%6d items + %6d attributes  %8lld bytes  save %6lld ms  load %6lld ms\n", n, n,
                    static_cast<long long>(saved.size()), static_cast<long long>(saveMs),
                    static_cast<long long>(loadMs));
    }
    return 0;
}
