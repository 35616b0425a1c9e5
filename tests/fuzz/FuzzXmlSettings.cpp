// Hostile bytes through the settings store: parse, look up, walk every level and write back.
#include "KvUserSettings.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

namespace {

// Reads each entry of a level and recurses into its children. The depth stops at 8, nine levels in
// all, so deeply nested input cannot exhaust the stack. GetXML runs once the level has been walked
// to its end.
void Walk(Kv::TKvSettingsIterator& level, int depth) {
    for (level.First(); !level.Eof(); level.Next()) {
        level.ReadString(QStringLiteral("id"), QString());
        level.ReadInteger(QStringLiteral("n"), 0);
        level.ReadBoolean(QStringLiteral("b"), false);
        level.ReadText();
        level.GetGroupName();
        if (depth < 8) {
            Walk(*level.GetIterator(), depth + 1);
        }
    }
    level.GetXML();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    try {
        // Input that fails to parse throws a Kv::Exception and skips every step below.
        auto settings = Kv::TKvUserSettings::CreateFromStream(
            stream, false, QStringLiteral("Settings"), QStringLiteral("UTF-8"));
        settings->ReadString({QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("x"),
                             QString());
        settings->ReadText({QStringLiteral("A")}, QStringLiteral("Note"));
        // An empty path starts the walk at the top level.
        Walk(*settings->GetIterator({}, false), 0);
        // Writes the sequence that closes an XML CDATA section as a text value, so the save below
        // must carry it.
        settings->WriteText({QStringLiteral("A")}, QStringLiteral("Note"), QStringLiteral("]]>"));
        QByteArray saved;
        QBuffer out(&saved);
        out.open(QIODevice::WriteOnly);
        settings->SaveToStream(out);
    } catch (const Kv::Exception&) {
        // Refusing bad input with an exception is the expected outcome.
    }
    return 0;
}
