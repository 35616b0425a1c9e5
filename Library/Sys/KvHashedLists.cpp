#include "KvHashedLists.h"

#include "KvExceptions.h"

namespace Kv {

TKvHashedNames::TKvHashedNames(int size) : FHashTable(TKvDuplicates::dupAccept, size) {}

int TKvHashedNames::Append(const QString& name) {
    FNames.append(name);
    FIsValid = false;
    return static_cast<int>(FNames.size()) - 1;
}

void TKvHashedNames::Remove(int index) {
    CheckIndex(index);
    FNames.removeAt(index);
    FIsValid = false;
}

void TKvHashedNames::Clear() {
    FNames.clear();
    FIsValid = false;
}

const QString& TKvHashedNames::Name(int index) const {
    CheckIndex(index);
    return FNames.at(index);
}

void TKvHashedNames::CheckIndex(int index) const {
    if (index < 0 || index >= FNames.size()) {
        throw EInvalidArgument(QStringLiteral("List index out of bounds (%1)").arg(index));
    }
}

int TKvHashedNames::IndexOfName(const QString& name) const {
    if (!FIsValid) {
        // Added in list order, each later duplicate goes in before the earlier ones, so the
        // table answers with the highest position of a name.
        FHashTable.Clear();
        for (int i = 0; i < FNames.size(); ++i) {
            FHashTable.Add(FNames.at(i).toUpper(), i);
        }
        FIsValid = true;
    }
    return FHashTable.ValueOf(name.toUpper());
}

}  // namespace Kv
