/*
 * Parses XML from bytes, a stream or a file with libxml2 and writes documents back, refusing
 * entity declarations and external resources. Each parse builds a parser context whose SAX
 * callbacks share one TParseState through the context's private pointer; FinishParse then turns a
 * recorded stream error, refusal or first error into an exception and strips whitespace-only text.
 * Saving first checks that names, CDATA, comments and processing instructions fit the target
 * encoding, then streams through WriteToStream with libxml2's error printing silenced.
 * InitXmlLibrary runs before any parse or save and registers a table-based windows-1251 converter
 * used in both directions. MostAttributesOfAnElement scans raw bytes without parsing.
 */
#include "KvXmlParser.h"

#include "KvAnsiCodePage.h"
#include "KvFileErrors.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <QBuffer>
#include <QFile>

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

namespace Kv {

// Deleter for TXmlDocPtr, so an owned document is released with libxml2's own function.
void TXmlDocFree::operator()(xmlDoc* doc) const {
    xmlFreeDoc(doc);
}

void TXmlCharFree::operator()(xmlChar* text) const {
    xmlFree(text);
}

namespace {

// Owners for libxml2 contexts and buffers, so every early throw releases them.
struct TParserCtxtFree {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};
using TParserCtxtPtr = std::unique_ptr<xmlParserCtxt, TParserCtxtFree>;

struct TSaveCtxtClose {
    void operator()(xmlSaveCtxt* ctxt) const { xmlSaveClose(ctxt); }
};
using TSaveCtxtPtr = std::unique_ptr<xmlSaveCtxt, TSaveCtxtClose>;

struct TXmlBufferFree {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

// Per-parse state reached from the SAX callbacks through the context's private pointer.
struct TParseState {
    // Set by the entity and external-resource callbacks. Once it is set the parse has been
    // stopped, and this message is reported ahead of the parse error that stopping causes.
    QString Refusal;
    // The first error names the fault; later ones are often its consequences.
    QString FirstError;
    // Set only for stream parses: ReadFromStream reads from it and records any failure in
    // StreamError.
    QIODevice* Stream = nullptr;
    QString StreamError;
};

// windows-1251 -> UTF-8 through the code page table.
int Cp1251ToUtf8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
    // A null input is a flush request; this converter keeps no state between calls, so nothing is
    // written.
    if (in == nullptr) {
        *outlen = 0;
        *inlen = 0;
        return 0;
    }
    int read = 0;
    int written = 0;
    while (read < *inlen) {
        const char16_t ch = AnsiCodePage::ToChar(in[read]);
        // The UTF-8 length of the code unit. 0x41 takes 1 byte, and 0x410 takes 2:
        // 0xC0|(0x410>>6)=0xD0, then 0x80|(0x410&0x3F)=0x90. A char16_t never needs more than 3.
        const int need = ch < 0x80 ? 1 : ch < 0x800 ? 2 : 3;
        // A character that no longer fits ends this call. inlen then reports how many input bytes
        // were consumed, so the rest comes again in a later call.
        if (written + need > *outlen) {
            break;
        }
        if (need == 1) {
            out[written] = static_cast<unsigned char>(ch);
        } else if (need == 2) {
            out[written] = static_cast<unsigned char>(0xC0 | (ch >> 6));
            out[written + 1] = static_cast<unsigned char>(0x80 | (ch & 0x3F));
        } else {
            out[written] = static_cast<unsigned char>(0xE0 | (ch >> 12));
            out[written + 1] = static_cast<unsigned char>(0x80 | ((ch >> 6) & 0x3F));
            out[written + 2] = static_cast<unsigned char>(0x80 | (ch & 0x3F));
        }
        written += need;
        ++read;
    }
    *outlen = written;
    *inlen = read;
    return written;
}

// UTF-8 -> windows-1251. A character outside the page stops the conversion with -2, so that
// the writer puts a character reference in its place instead of losing it.
int Utf8ToCp1251(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
    if (in == nullptr) {
        *outlen = 0;
        *inlen = 0;
        return 0;
    }
    int read = 0;
    int written = 0;
    int result = 0;
    // Stops when either side runs out; each accepted character yields exactly one output byte.
    while (read < *inlen && written < *outlen) {
        const unsigned char lead = in[read];
        int length = 1;
        char32_t ch = lead;
        // Four-byte sequences lie outside the 16-bit range the table maps, and a lone continuation
        // byte below 0xC0 cannot start a character. Both stop with -2, with inlen at the offending
        // character.
        if (lead >= 0xF0) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
            ch = lead & 0x0F;
        } else if (lead >= 0xC0) {
            length = 2;
            ch = lead & 0x1F;
        } else if (lead >= 0x80) {
            result = -2;
            break;
        }
        if (read + length > *inlen) {
            break;  // the rest of this character comes with the next call
        }
        if (length == 4) {
            result = -2;
            break;
        }
        for (int i = 1; i < length; ++i) {
            // Folds in the low 6 bits of each continuation byte: D0 90 gives (0x10<<6)|0x10 =
            // 0x410.
            ch = (ch << 6) | (in[read + i] & 0x3F);
        }
        const unsigned char byte = AnsiCodePage::ToByte(static_cast<char16_t>(ch));
        // A '?' from ToByte for anything but '?' itself is taken as a character outside the page.
        if (byte == '?' && ch != U'?') {
            result = -2;
            break;
        }
        out[written++] = byte;
        read += length;
    }
    *outlen = written;
    *inlen = read;
    // A stop with -2 still reports, through outlen and inlen, what was converted before it.
    return result < 0 ? result : written;
}

void InitXmlLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // Registered handlers are found before iconv, whose windows-1251 fails on 0x98.
        xmlNewCharEncodingHandler("windows-1251", Cp1251ToUtf8, Utf8ToCp1251);
        // The aliases make declarations that name CP1251 or x-cp1251 use the same handler.
        xmlAddEncodingAlias("windows-1251", "CP1251");
        xmlAddEncodingAlias("windows-1251", "x-cp1251");
    });
}

// Keeps the first error for the exception instead of letting libxml2 print to stderr.
void KeepFirstError(void* ctx, xmlError* error) {
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    auto* state = static_cast<TParseState*>(ctxt->_private);
    // Only errors and fatal errors count; warnings are ignored, and only the first message is
    // kept.
    if (state->FirstError.isEmpty() && error != nullptr && error->level >= XML_ERR_ERROR &&
        error->message != nullptr) {
        state->FirstError = QString::fromUtf8(error->message).trimmed();
    }
}

// Any entity declaration, internal or external, stops the parse; the message names the first
// refused entity.
void RefuseEntityDeclaration(void* ctx, const xmlChar* name, int, const xmlChar*, const xmlChar*,
                             xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    auto* state = static_cast<TParseState*>(ctxt->_private);
    if (state->Refusal.isEmpty()) {
        state->Refusal = QStringLiteral("Entity declarations are not allowed (entity '%1')")
                             .arg(XmlToString(name));
    }
    // Stopping leaves the document not well formed; FinishParse reports Refusal first, so this is
    // the reason shown.
    xmlStopParser(ctxt);
}

void RefuseUnparsedEntity(void* ctx, const xmlChar* name, const xmlChar* publicId,
                          const xmlChar* systemId, const xmlChar*) {
    RefuseEntityDeclaration(ctx, name, 0, publicId, systemId, nullptr);
}

// Returning null without loading anything means no external DTD or entity is ever read.
xmlParserInput* RefuseExternalResource(void* ctx, const xmlChar*, const xmlChar* systemId) {
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    auto* state = static_cast<TParseState*>(ctxt->_private);
    if (state->Refusal.isEmpty()) {
        state->Refusal =
            QStringLiteral("External resources are not loaded ('%1')").arg(XmlToString(systemId));
    }
    xmlStopParser(ctxt);
    return nullptr;
}

// NONET forbids network access for anything the parser would fetch.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Installs the refusing callbacks and error capture on a fresh context and points _private at the
// caller's state, which must outlive the context.
TParserCtxtPtr NewHardenedContext(TParseState& state) {
    InitXmlLibrary();
    TParserCtxtPtr ctxt(xmlNewParserCtxt());
    if (!ctxt) {
        throw std::bad_alloc();
    }
    xmlSAXHandler* sax = ctxt->sax;
    sax->entityDecl = RefuseEntityDeclaration;
    sax->unparsedEntityDecl = RefuseUnparsedEntity;
    sax->resolveEntity = RefuseExternalResource;
    sax->serror = KeepFirstError;
    sax->initialized = XML_SAX2_MAGIC;
    ctxt->_private = &state;
    return ctxt;
}

bool IsBlank(const xmlChar* text) {
    if (text == nullptr) {
        return true;
    }
    for (; *text; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') {
            return false;
        }
    }
    return true;
}

// The node after `node` in document order, below it only when `descend` is set; null at the
// end of the document. Walking this way needs no recursion, however deep the tree.
xmlNode* NextInDocumentOrder(xmlNode* node, bool descend) {
    // Example: with descend set, an element with children gives its first child. From a last
    // child, the walk climbs to the first ancestor that has a next sibling, and stopping at the
    // document node ends the walk instead of leaving the tree.
    if (descend && node->type == XML_ELEMENT_NODE && node->children != nullptr) {
        return node->children;
    }
    while (node != nullptr && node->type != XML_DOCUMENT_NODE) {
        if (node->next != nullptr) {
            return node->next;
        }
        node = node->parent;
    }
    return nullptr;
}

void DropBlankText(xmlDoc* doc) {
    xmlNode* node = doc->children;
    while (node != nullptr) {
        // The next node is found before the blank one is unlinked and freed, since its links are
        // gone afterwards. Whitespace-only text is dropped everywhere, including between elements
        // in mixed content.
        if (node->type == XML_TEXT_NODE && IsBlank(node->content)) {
            xmlNode* next = NextInDocumentOrder(node, false);
            xmlUnlinkNode(node);
            xmlFreeNode(node);
            node = next;
        } else {
            node = NextInDocumentOrder(node, true);
        }
    }
}

TXmlDocPtr FinishParse(xmlParserCtxt* ctxt, xmlDoc* parsed, const TParseState& state) {
    // Owning the result first means the document is freed on every throw below.
    TXmlDocPtr doc(parsed);
    // Order matters: a failed read and a refusal both stop the parse, so each is reported before
    // the generic error it causes.
    if (!state.StreamError.isEmpty()) {
        throw EInOutError(state.StreamError);
    }
    if (!state.Refusal.isEmpty()) {
        throw EKvXmlParseError(state.Refusal);
    }
    // When KeepFirstError recorded no message, a fixed text is used.
    if (!doc || !ctxt->wellFormed) {
        QString message = state.FirstError;
        if (message.isEmpty()) {
            message = QStringLiteral("The XML document is not well formed");
        }
        throw EKvXmlParseError(message);
    }
    // A document with only a prolog or comments can parse without a root; callers get an exception
    // instead.
    if (xmlDocGetRootElement(doc.get()) == nullptr) {
        throw EKvXmlParseError(QStringLiteral("The XML document has no root element"));
    }
    DropBlankText(doc.get());
    return doc;
}

int ReadFromStream(void* context, char* buffer, int length) {
    auto* state = static_cast<TParseState*>(context);
    // A short read is passed on as is, and a zero read ends the input.
    const qint64 read = state->Stream->read(buffer, length);
    if (read < 0) {
        state->StreamError =
            QStringLiteral("Stream read error: %1").arg(state->Stream->errorString());
        // -1 makes libxml2 stop the parse; FinishParse reports StreamError ahead of the resulting
        // parse error.
        return -1;
    }
    return static_cast<int>(read);
}

// The stream belongs to the caller and stays open after parsing or saving.
int CloseNothing(void*) {
    return 0;
}

struct TIconvClose {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};

bool IsOwnTable(const char* encoding) {
    const char* alias = xmlGetEncodingAlias(encoding);
    // Resolves an alias first, so CP1251 and x-cp1251 use the same table as the registered
    // handler.
    return xmlStrcasecmp(reinterpret_cast<const xmlChar*>(alias ? alias : encoding),
                         reinterpret_cast<const xmlChar*>("windows-1251")) == 0;
}

// Tells whether a UTF-8 text can be written in a single-byte encoding. Text and attribute
// values need not be: the writer turns such characters into character references. Names,
// CDATA sections and comments cannot hold references, so there the character would be lost.
class TEncodabilityCheck {
public:
    explicit TEncodabilityCheck(const char* encoding) : FOwnTable(IsOwnTable(encoding)) {
        if (!FOwnTable) {
            iconv_t cd = iconv_open(encoding, "UTF-8");
            if (cd != reinterpret_cast<iconv_t>(-1)) {
                FIconv.reset(cd);
            }
        }
    }

    bool CanWrite(const xmlChar* text) {
        if (text == nullptr) {
            return true;
        }
        if (FOwnTable) {
            const QString unicode = XmlToString(text);
            // Each UTF-16 unit is checked against the same table the writer's handler uses.
            for (const QChar ch : unicode) {
                if (AnsiCodePage::ToByte(ch.unicode()) == '?' && ch != u'?') {
                    return false;
                }
            }
            return true;
        }
        if (!FIconv) {
            return true;  // the writer reports an encoding it does not know
        }
        // Resets the conversion state, so text from an earlier call cannot affect this one.
        iconv(FIconv.get(), nullptr, nullptr, nullptr, nullptr);
        auto* in = const_cast<char*>(reinterpret_cast<const char*>(text));
        std::size_t inLeft = std::strlen(in);
        char buffer[1024];
        while (inLeft > 0) {
            char* out = buffer;
            std::size_t outLeft = sizeof buffer;
            // E2BIG only means the scratch buffer is full: its output is discarded and the loop
            // converts the rest. Any other failure, such as an unconvertible character, means the
            // text cannot be written.
            if (iconv(FIconv.get(), &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) &&
                errno != E2BIG) {
                return false;
            }
        }
        return true;
    }

private:
    bool FOwnTable;
    std::unique_ptr<std::remove_pointer_t<iconv_t>, TIconvClose> FIconv;
};

bool IsUnicodeEncoding(const char* encoding) {
    return xmlStrncasecmp(reinterpret_cast<const xmlChar*>(encoding),
                          reinterpret_cast<const xmlChar*>("UTF"), 3) == 0;
}

// Refuses to write a document whose names, CDATA sections or comments hold characters that
// its encoding cannot carry, rather than writing them changed.
void CheckEncodable(xmlDoc* doc, const char* encoding) {
    // Every encoding whose name starts with "UTF", in any case, is taken as able to carry any
    // character.
    if (IsUnicodeEncoding(encoding)) {
        return;
    }
    TEncodabilityCheck check(encoding);
    const auto refuse = [encoding](const QString& what) {
        throw EConvertError(QStringLiteral("%1 holds characters that %2 cannot carry")
                                .arg(what, QString::fromLatin1(encoding)));
    };
    // Text nodes and attribute values are not checked, because the writer turns their characters
    // into references.
    for (xmlNode* node = doc->children; node != nullptr; node = NextInDocumentOrder(node, true)) {
        switch (node->type) {
            case XML_ELEMENT_NODE:
                if (!check.CanWrite(node->name)) {
                    refuse(QStringLiteral("The element name '%1'").arg(XmlToString(node->name)));
                }
                for (xmlAttr* attribute = node->properties; attribute != nullptr;
                     attribute = attribute->next) {
                    if (!check.CanWrite(attribute->name)) {
                        refuse(QStringLiteral("The attribute name '%1'")
                                   .arg(XmlToString(attribute->name)));
                    }
                }
                break;
            case XML_CDATA_SECTION_NODE:
            case XML_COMMENT_NODE:
            case XML_PI_NODE:
                if (!check.CanWrite(node->content) ||
                    (node->type == XML_PI_NODE && !check.CanWrite(node->name))) {
                    refuse(QStringLiteral("The text of element '%1'")
                               .arg(node->parent ? XmlToString(node->parent->name) : QString()));
                }
                break;
            default:
                break;
        }
    }
}

// libxml2 prints the failure of a write on standard error, in its own words; the caller
// reports the failure itself.
class TQuietXmlErrors {
public:
    // Saves the current global structured handler and installs one that ignores messages; the
    // destructor puts the saved pair back, so the silence lasts for exactly this scope.
    TQuietXmlErrors()
        : FPreviousHandler(xmlStructuredError), FPreviousContext(xmlStructuredErrorContext) {
        xmlSetStructuredErrorFunc(nullptr, [](void*, xmlError*) {});
    }
    ~TQuietXmlErrors() { xmlSetStructuredErrorFunc(FPreviousContext, FPreviousHandler); }
    TQuietXmlErrors(const TQuietXmlErrors&) = delete;
    TQuietXmlErrors& operator=(const TQuietXmlErrors&) = delete;

private:
    xmlStructuredErrorFunc FPreviousHandler;
    void* FPreviousContext;
};

struct TWriteState {
    QIODevice* Stream = nullptr;
    bool Failed = false;
};

int WriteToStream(void* context, const char* buffer, int length) {
    auto* state = static_cast<TWriteState*>(context);
    // A part written is not a failure yet: the next write says why it stopped.
    for (int done = 0; done < length;) {
        const qint64 written = state->Stream->write(buffer + done, length - done);
        // Zero or negative means the device takes no more. -1 makes libxml2 fail the save, and
        // Failed lets the caller report the device's own error.
        if (written <= 0) {
            state->Failed = true;
            return -1;
        }
        done += static_cast<int>(written);
    }
    return length;
}

}  // namespace

// Example: <a x="1" y='k=v'> gives 2, because the '=' inside quotes is skipped. The count restarts
// at each '<', the largest count over all start tags is returned, and input with none gives 0.
int MostAttributesOfAnElement(QByteArrayView xml) {
    // Each '=' outside quotes inside a start tag is one attribute. Comments, CDATA sections,
    // processing instructions and declarations are stepped over; ASCII-based encodings (all
    // that documents are written in) keep these characters as single bytes.
    enum class TState { tsText, tsOpen, tsBang, tsTag, tsQuoted, tsComment, tsCData, tsOther };
    TState state = TState::tsText;
    char quote = 0;
    int run = 0;  // '-' or ']' seen in a row before a closing '>', or the "<!" lead-in length
    int count = 0;
    int most = 0;
    for (const char c : xml) {
        switch (state) {
            case TState::tsText:
                if (c == '<') {
                    state = TState::tsOpen;
                }
                break;
            case TState::tsOpen:
                // After '<': '!' may begin a comment, CDATA or declaration; '?' and '/' begin tags
                // whose attributes are not counted; anything else begins a start tag.
                state = c == '!' ? TState::tsBang : c == '?' || c == '/' ? TState::tsOther
                                                                          : TState::tsTag;
                run = 0;
                count = 0;
                break;
            case TState::tsBang:
                // Only the character after "<!" is looked at: '-' means a comment, '[' means
                // CDATA, and anything else is a declaration ended by the next '>'.
                if (c == '-') {
                    state = TState::tsComment;
                } else if (c == '[') {
                    state = TState::tsCData;
                } else {
                    state = TState::tsOther;
                }
                run = 0;
                break;
            case TState::tsTag:
                if (c == '"' || c == '\'') {
                    quote = c;
                    state = TState::tsQuoted;
                } else if (c == '=') {
                    most = std::max(most, ++count);
                } else if (c == '>') {
                    state = TState::tsText;
                }
                break;
            case TState::tsQuoted:
                if (c == quote) {
                    state = TState::tsTag;
                }
                break;
            case TState::tsComment:
                // A comment ends at a '>' preceded by at least two '-', as in "-->". run is
                // updated after the test, so the '>' itself resets it.
                if (c == '>' && run >= 2) {
                    state = TState::tsText;
                }
                run = c == '-' ? run + 1 : 0;
                break;
            case TState::tsCData:
                // A CDATA section ends at a '>' preceded by at least two ']', as in "]]>".
                if (c == '>' && run >= 2) {
                    state = TState::tsText;
                }
                run = c == ']' ? run + 1 : 0;
                break;
            case TState::tsOther:
                if (c == '>') {
                    state = TState::tsText;
                }
                break;
        }
    }
    return most;
}

TXmlDocPtr ParseXmlBytes(const QByteArray& bytes, const char* encoding) {
    // xmlCtxtReadMemory takes an int length, so larger inputs are refused before the cast.
    if (bytes.size() > std::numeric_limits<int>::max()) {
        throw EKvXmlParseError(QStringLiteral("The XML document is too large"));
    }
    TParseState state;
    const TParserCtxtPtr ctxt = NewHardenedContext(state);
    // A non-null encoding is handed to libxml2 in place of detecting the encoding from the
    // document.
    xmlDoc* parsed =
        xmlCtxtReadMemory(ctxt.get(), bytes.constData(), static_cast<int>(bytes.size()), nullptr,
                          encoding, kParseOptions);
    return FinishParse(ctxt.get(), parsed, state);
}

TXmlDocPtr ParseXmlStream(QIODevice& stream) {
    TParseState state;
    state.Stream = &stream;
    const TParserCtxtPtr ctxt = NewHardenedContext(state);
    // The stream is read through ReadFromStream with state as its context, and CloseNothing leaves
    // it open.
    xmlDoc* parsed = xmlCtxtReadIO(ctxt.get(), ReadFromStream, CloseNothing, &state, nullptr,
                                   nullptr, kParseOptions);
    return FinishParse(ctxt.get(), parsed, state);
}

TXmlDocPtr ParseXmlFile(const QString& fileName) {
    QFile file(fileName);
    // An open failure is reported with the file name and Qt's reason; read errors later come from
    // ParseXmlStream.
    if (!file.open(QIODevice::ReadOnly)) {
        throw EInOutError(
            QStringLiteral("Cannot open file %1: %2").arg(fileName, file.errorString()));
    }
    return ParseXmlStream(file);
}

void SetXmlEncoding(xmlDoc* doc, const QString& encoding) {
    // Replaces the declared encoding that a later SaveXmlDocument writes in; the old string is
    // freed before the copy is stored.
    xmlFree(const_cast<xmlChar*>(doc->encoding));
    doc->encoding = xmlStrdup(XmlChars(StringToXml(encoding)));
}

void SaveXmlDocument(xmlDoc* doc, QIODevice& stream) {
    InitXmlLibrary();
    // A document without a declared encoding is written as UTF-8.
    const char* encoding = doc->encoding ? reinterpret_cast<const char*>(doc->encoding) : "UTF-8";
    // Checked before the save context is created, so a refused document writes nothing to the
    // stream.
    CheckEncodable(doc, encoding);
    TWriteState state{&stream, false};
    xmlSaveCtxt* raw = xmlSaveToIO(WriteToStream, CloseNothing, &state, encoding, 0);
    // xmlSaveToIO returns null for an encoding it has no handler for.
    if (raw == nullptr) {
        throw EConvertError(QStringLiteral("Encoding '%1' cannot be written").arg(encoding));
    }
    TSaveCtxtPtr ctxt(raw);
    const TQuietXmlErrors quiet;
    const long saved = xmlSaveDoc(ctxt.get(), doc);
    // Closing flushes the remaining output, so a write failure can first show up here; release
    // keeps the owner from closing the context a second time.
    const int closed = xmlSaveClose(ctxt.release());
    // A device failure is reported before the encoding error it also causes.
    if (state.Failed) {
        RaiseStreamError(TKvFileAction::faWrite, stream);
    }
    if (saved < 0 || closed < 0) {
        throw EConvertError(
            QStringLiteral("The XML document cannot be written in '%1'").arg(encoding));
    }
}

QByteArray SaveXmlDocument(xmlDoc* doc) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer collects the output in bytes; the encoding and declaration come from the
    // document, as for any stream.
    buffer.open(QIODevice::WriteOnly);
    SaveXmlDocument(doc, buffer);
    return bytes;
}

QString XmlNodeToString(xmlNode* node) {
    InitXmlLibrary();
    std::unique_ptr<xmlBuffer, TXmlBufferFree> buffer(xmlBufferCreate());
    if (!buffer) {
        throw std::bad_alloc();
    }
    // Level 0 and format 0 write the node without added indentation; the buffer's UTF-8 content
    // becomes the returned QString.
    if (xmlNodeDump(buffer.get(), node->doc, node, 0, 0) < 0) {
        throw EConvertError(QStringLiteral("The XML node cannot be written"));
    }
    return XmlToString(xmlBufferContent(buffer.get()));
}

}  // namespace Kv
