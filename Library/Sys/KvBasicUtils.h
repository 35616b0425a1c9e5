#pragma once

// Names for a document's text outside the document: where its temporary copy goes, and which
// names the system reserves for devices.

#include <QString>

namespace Kv {

// A path in the temporary folder, named after the document, that names no existing file:
// "Договор.doc", or "Договор_1.doc" and so on when that is taken.
QString GetDocumentTextTempFileName(const QString& documentName, const QString& extension);

// True when the name (without extension), in any letter case, is one of the device names that
// other systems reserve ("CON", "COM1", "CLOCK$" ...), so that a file of that name could not
// be written there. "CONFIG" and "COM10" are ordinary names.
bool IsReservedDeviceName(const QString& name);

}  // namespace Kv
