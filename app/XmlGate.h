// The one reader of the XML ZOLT reads (the settings file, the update feed): expat reads the bytes once,
// as UTF-8, and stops at a document type or entity declaration, so no entity is ever declared, expanded
// or loaded from elsewhere, and past a nesting limit. Time and memory are linear in the bytes.
#pragma once

#include <cstddef>

namespace Zolt::xml {

// What the caller does with the document as it is read. Every call may return false to stop the read;
// the document is then refused (Verdict::refused).
class Reader {
public:
    virtual ~Reader() = default;
    // An element opens at `depth` (1 for the root); `attributes` holds name and value in turn and ends with
    // a null. Names are as written, prefix and all.
    virtual bool startElement(const char* name, const char** attributes, int depth) = 0;
    virtual bool endElement(int /*depth*/) { return true; }
    // Character data inside the root, references decoded, CDATA included; it may come in pieces.
    virtual bool text(const char* /*data*/, int /*length*/) { return true; }
    // A comment, a processing instruction other than the XML declaration, or the start of a CDATA section.
    virtual bool otherMarkup() { return true; }
};

enum class Verdict {
    read,         // well-formed, and the reader took all of it
    notUtf8,      // UTF-16 or UTF-32, with a byte-order mark or without
    declaration,  // a document type or an entity declaration
    tooDeep,      // elements nested deeper than the limit
    malformed,    // not well-formed UTF-8 XML, or cut short
    refused,      // the reader stopped it
};

// Reads `size` bytes with one final parse, elements nested at most `maxDepth` deep.
Verdict read(const void* bytes, size_t size, int maxDepth, Reader& reader);

}  // namespace Zolt::xml
