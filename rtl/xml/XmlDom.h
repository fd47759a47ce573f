// A small DOM over pugixml: documents, element and text nodes, child text and selection of
// child elements by name or path. Text crosses this interface as UTF-16.
#pragma once

#include "rtl/System.h"

#include <pugixml.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace kx {

KX_DECLARE_EXCEPTION(EXmlError, Exception);

class TXmlTextWriter;

// True for a node of text: character data or a CDATA section.
inline bool IsXmlTextNode(pugi::xml_node aNode) noexcept {
    const pugi::xml_node_type lType = aNode.type();
    return lType == pugi::node_pcdata || lType == pugi::node_cdata;
}

// The value of aElement's first child when that is a text node, else empty (also for an empty
// node): an element's text as XmlChildText gives it, still in UTF-8.
inline const char* XmlFirstChildTextUtf8(pugi::xml_node aElement) noexcept {
    const pugi::xml_node lFirst = aElement.first_child();
    return IsXmlTextNode(lFirst) ? lFirst.value() : "";
}

// A node handle; an empty handle stands for "no node". Copies refer to the same node, which
// lives as long as its document.
//
// A handle may also stand for an element that SaveXmlText is writing as text while it is built:
// such a handle takes the appends of elements and texts, and anything else it is asked makes
// SaveXmlText build the document after all (see there).
class TDOMNode {
public:
    TDOMNode() = default;
    explicit TDOMNode(pugi::xml_node aNode) : FNode(aNode) {}

    explicit operator bool() const noexcept { return FWriter || FNode; }
    bool operator==(const TDOMNode& aOther) const noexcept {
        return FNode == aOther.FNode && FWriter == aOther.FWriter && FDepth == aOther.FDepth &&
               FSerial == aOther.FSerial;
    }

    bool IsElement() const { return Native().type() == pugi::node_element; }
    bool IsText() const { return IsXmlTextNode(Native()); }
    UnicodeString NodeName() const;
    // The text of a text node; empty for elements (as DOM node values are).
    UnicodeString NodeValue() const;
    // The concatenated text of the node's direct text children.
    UnicodeString Text() const;

    bool HasChildNodes() const { return static_cast<bool>(Native().first_child()); }
    TDOMNode FirstChild() const { return TDOMNode(Native().first_child()); }
    TDOMNode NextSibling() const { return TDOMNode(Native().next_sibling()); }
    TDOMNode Parent() const { return TDOMNode(Native().parent()); }
    std::vector<TDOMNode> ChildNodes() const;

    // Appends a new child element / text node and gives it.
    TDOMNode AppendElement(const UnicodeString& aName) const;
    TDOMNode AppendText(const UnicodeString& aValue) const;
    // AppendElement(aName).AppendText(aValue) for a name and text already in UTF-8, each taken
    // up to its first zero byte; gives the element.
    TDOMNode AppendTextElement(const char* aName, const char* aValue) const;
    // The same for a name and text in UTF-16.
    TDOMNode AppendTextElement(std::u16string_view aName, std::u16string_view aValue) const;

    UnicodeString Attribute(const UnicodeString& aName) const;
    void SetAttribute(const UnicodeString& aName, const UnicodeString& aValue) const;

    // Selection relative to this node: a plain name selects child elements of that name; any
    // other path is an XPath expression.
    TDOMNode SelectNode(std::u16string_view aPath) const;
    std::vector<TDOMNode> SelectNodes(std::u16string_view aPath) const;

    pugi::xml_node Native() const {
        if (FWriter) NotWritable();
        return FNode;
    }

private:
    friend class TXmlTextWriter;
    TDOMNode(TXmlTextWriter* aWriter, uint32_t aDepth, uint32_t aSerial)
        : FWriter(aWriter), FDepth(aDepth), FSerial(aSerial) {}
    // What a handle of a written element cannot do: SaveXmlText then builds the document.
    [[noreturn]] static void NotWritable();

    pugi::xml_node FNode;
    // For a written element: the writer, the element's depth and its serial number there.
    TXmlTextWriter* FWriter = nullptr;
    uint32_t FDepth = 0;
    uint32_t FSerial = 0;
};

class TXMLDocument {
public:
    TXMLDocument();
    TXMLDocument(const TXMLDocument&) = delete;
    TXMLDocument& operator=(const TXMLDocument&) = delete;

    // The root element, or an empty node.
    TDOMNode DocumentElement() const;
    // Replaces the content by a single root element.
    TDOMNode CreateDocumentElement(const UnicodeString& aName);
    TDOMNode Node() const { return TDOMNode(FDocument); }

    // Parses UTF-8 text. Document type declarations are refused and only the predefined and
    // numeric character references are expanded, so outside input cannot pull in entities.
    // Raises EXmlError on malformed input; the document is then empty.
    void LoadFromUtf8(std::string_view aText);
    // The same for the UTF-8 of aText.
    void LoadFromText(const UnicodeString& aText);
    // UTF-8 text with an XML declaration. Carriage returns in text and attribute values are
    // written as character references so that they survive line-end normalisation.
    std::string SaveToUtf8(bool aIndent = false) const;
    // FromUtf8 of that text, written without the UTF-8 in between.
    UnicodeString SaveToText(bool aIndent = false) const;

    void Clear();
    pugi::xml_document& Native() noexcept { return FDocument; }

private:
    // Raises EXmlError, leaving the document empty, for a failed parse, a document type
    // declaration or no root element.
    void CheckParsed(const pugi::xml_parse_result& aResult);

    pugi::xml_document FDocument;
};

// What TXMLDocument::SaveToText gives after aSave(root) on a document loaded from aRootText
// (the text of an empty root element), written as aSave appends without the document where it
// can be: while aSave only appends elements and texts, each to the element last appended or to
// one of its ancestors, and no text right after another. Otherwise (or for a root text that is
// not one plain element) it runs aSave again on the document, which then gives the text; aSave
// must therefore change nothing but what it appends. The root text's errors are the loader's.
UnicodeString SaveXmlText(const UnicodeString& aRootText, const std::function<void(const TDOMNode&)>& aSave);

// The code units below 0x80 that a plain name may hold: ASCII letters, digits, '_', '-' and '.'.
inline constexpr auto kPlainXmlNameAscii = [] {
    std::array<bool, 0x80> lPlain{};
    for (int c = 0; c < 0x80; ++c)
        lPlain[static_cast<size_t>(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    return lPlain;
}();

// True when a plain name may hold code unit c (anything beyond ASCII included).
constexpr bool IsPlainXmlNameUnit(char16_t c) noexcept {
    return c > 0x7F || kPlainXmlNameAscii[c];
}

// True when SelectNode takes aPath as a plain name of child elements rather than as XPath.
bool IsPlainXmlName(std::u16string_view aPath) noexcept;

// Escapes text for element content or attribute values: &, <, >, ", and CR.
std::string XmlEscape(std::string_view aUtf8);

// What an XML 1.0 document cannot hold, and so no text written into one may: NUL and the other
// controls but tab, line feed and carriage return, U+FFFE, U+FFFF, and a surrogate that is not
// half of a pair. Every writer checks its texts with these, so that it never writes a document
// that a standard parser refuses, nor changes a value without a word.
inline constexpr size_t kXmlTextFine = static_cast<size_t>(-1);

// The UTF-8 of aText into aOut, checked in the same pass: gives kXmlTextFine, or the index of
// the first code unit that a document cannot hold (aOut then holds no complete text).
size_t AssignXmlUtf8(std::string& aOut, std::u16string_view aText);
// Raises EXmlError for the code unit at aAt of aText, which a document cannot hold, naming it as
// a code point and aWhat, the text's owner: "Cannot write <aWhat> as XML: ...".
[[noreturn]] void RaiseNonXmlText(std::u16string_view aText, size_t aAt, std::u16string_view aWhat);

} // namespace kx
