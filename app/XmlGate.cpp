/*
 * Runs one complete in-memory document through expat, passes its markup to a Reader and turns the
 * way it ended into a Verdict. read screens the bytes, registers the handlers and calls XML_Parse,
 * during which the handlers share one Parse through expat's user-data pointer. A false from the
 * Reader, too great a depth or a declaration leads to stop, after which the handlers pass nothing
 * more on.
 */
#include "app/XmlGate.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace Zolt::xml {

namespace {

struct Parse {
    XML_Parser parser;
    Reader& reader;
    int maxDepth;
    int depth = 0;
    // Doubles as the running state: Verdict::read means that nothing has stopped the parse.
    Verdict stopped = Verdict::read;
};

Parse& parseOf(void* data)
{
    return *static_cast<Parse*>(data);
}

// Stops the parser; the first reason is the one given. Expat may still call a handler after the stop.
void stop(Parse& parse, Verdict why)
{
    if (parse.stopped != Verdict::read)
        return;
    parse.stopped = why;
    // XML_FALSE makes the stop final, not a pause; XML_Parse then returns an error status.
    XML_StopParser(parse.parser, XML_FALSE);
}

void onStart(void* data, const XML_Char* name, const XML_Char** attributes)
{
    auto& parse = parseOf(data);
    if (parse.stopped != Verdict::read)
        return;
    // Counted before the test, so the root is 1: with a maxDepth of 100, level 100 passes and 101
    // stops.
    if (++parse.depth > parse.maxDepth)
        stop(parse, Verdict::tooDeep);
    else if (!parse.reader.startElement(name, attributes, parse.depth))
        stop(parse, Verdict::refused);
}

void onEnd(void* data, const XML_Char*)
{
    auto& parse = parseOf(data);
    if (parse.stopped != Verdict::read)
        return;
    // Hands over the depth before lowering it, so an element's start and end get the same number.
    if (!parse.reader.endElement(parse.depth--))
        stop(parse, Verdict::refused);
}

void onText(void* data, const XML_Char* text, int length)
{
    auto& parse = parseOf(data);
    if (parse.stopped == Verdict::read && !parse.reader.text(text, length))
        stop(parse, Verdict::refused);
}

void onOtherMarkup(Parse& parse)
{
    if (parse.stopped == Verdict::read && !parse.reader.otherMarkup())
        stop(parse, Verdict::refused);
}

void onComment(void* data, const XML_Char*)
{
    onOtherMarkup(parseOf(data));
}

void onInstruction(void* data, const XML_Char*, const XML_Char*)
{
    onOtherMarkup(parseOf(data));
}

// Reports only the start of the section; its characters arrive through onText.
void onCdata(void* data)
{
    onOtherMarkup(parseOf(data));
}

void onDocumentType(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    stop(parseOf(data), Verdict::declaration);
}

void onEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*, const XML_Char*,
              const XML_Char*)
{
    stop(parseOf(data), Verdict::declaration);
}

// UTF-16 or UTF-32 text: by its byte-order mark (FE FF or FF FE), or without one by a zero byte, which
// is no character of XML.
bool isWideText(const unsigned char* bytes, size_t size)
{
    if (size >= 2 && ((bytes[0] == 0xfe && bytes[1] == 0xff) || (bytes[0] == 0xff && bytes[1] == 0xfe)))
        return true;
    // In UTF-16 a "<" is 3C 00 or 00 3C, so plain markup shows a zero byte even without a mark.
    return std::memchr(bytes, 0, size) != nullptr;
}

}  // namespace

Verdict read(const void* bytes, size_t size, int maxDepth, Reader& reader)
{
    const auto* begin = static_cast<const unsigned char*>(bytes);
    // This expat reads UTF-16 in a parser made for UTF-8: by its byte-order mark, and without one too.
    if (isWideText(begin, size))
        return Verdict::notUtf8;
    // XML_Parse takes its length as an int, so a larger size would not survive the cast below.
    if (size > static_cast<size_t>(INT_MAX))
        return Verdict::malformed;

    // Naming the encoding here overrides the one in the document's own XML declaration.
    const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
    if (parser == nullptr)
        throw std::bad_alloc();
    Parse parse { parser.get(), reader, maxDepth };
    XML_SetUserData(parser.get(), &parse);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetStartDoctypeDeclHandler(parser.get(), onDocumentType);
    XML_SetEntityDeclHandler(parser.get(), onEntity);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onText);
    XML_SetCommentHandler(parser.get(), onComment);
    XML_SetProcessingInstructionHandler(parser.get(), onInstruction);
    XML_SetStartCdataSectionHandler(parser.get(), onCdata);

    // XML_TRUE says that no more input follows, so an element still open at the end is an error.
    const auto status = XML_Parse(parser.get(), reinterpret_cast<const char*>(begin), static_cast<int>(size), XML_TRUE);
    // Comes before the status, since a deliberate stop also yields an error and would pass for
    // malformed.
    if (parse.stopped != Verdict::read)
        return parse.stopped;
    return status == XML_STATUS_OK ? Verdict::read : Verdict::malformed;
}

}  // namespace Zolt::xml
