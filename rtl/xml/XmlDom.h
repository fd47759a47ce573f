// A small DOM over pugixml: documents, element and text nodes, child text and selection of
// child elements by name or path. Text crosses this interface as UTF-16.
#pragma once

#include "rtl/System.h"

#include <pugixml.hpp>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

namespace kx {

KX_DECLARE_EXCEPTION(EXmlError, Exception);

// A node handle; an empty handle stands for "no node". Copies refer to the same node, which
// lives as long as its document.
class TDOMNode {
public:
    TDOMNode() = default;
    explicit TDOMNode(pugi::xml_node aNode) : FNode(aNode) {}

    explicit operator bool() const noexcept { return static_cast<bool>(FNode); }
    bool operator==(const TDOMNode& aOther) const noexcept { return FNode == aOther.FNode; }

    bool IsElement() const noexcept { return FNode.type() == pugi::node_element; }
    bool IsText() const noexcept {
        return FNode.type() == pugi::node_pcdata || FNode.type() == pugi::node_cdata;
    }
    UnicodeString NodeName() const;
    // The text of a text node; empty for elements (as DOM node values are).
    UnicodeString NodeValue() const;
    // The concatenated text of the node's direct text children.
    UnicodeString Text() const;

    bool HasChildNodes() const noexcept { return static_cast<bool>(FNode.first_child()); }
    TDOMNode FirstChild() const { return TDOMNode(FNode.first_child()); }
    TDOMNode NextSibling() const { return TDOMNode(FNode.next_sibling()); }
    TDOMNode Parent() const { return TDOMNode(FNode.parent()); }
    std::vector<TDOMNode> ChildNodes() const;

    // Appends a new child element / text node and gives it.
    TDOMNode AppendElement(const UnicodeString& aName) const;
    TDOMNode AppendText(const UnicodeString& aValue) const;
    // AppendElement(aName).AppendText(aValue) for a name and text already in UTF-8, each taken
    // up to its first zero byte; gives the element.
    TDOMNode AppendTextElement(const char* aName, const char* aValue) const;

    UnicodeString Attribute(const UnicodeString& aName) const;
    void SetAttribute(const UnicodeString& aName, const UnicodeString& aValue) const;

    // Selection relative to this node: a plain name selects child elements of that name; any
    // other path is an XPath expression.
    TDOMNode SelectNode(std::u16string_view aPath) const;
    std::vector<TDOMNode> SelectNodes(std::u16string_view aPath) const;

    pugi::xml_node Native() const noexcept { return FNode; }

private:
    pugi::xml_node FNode;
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
    void LoadFromText(const UnicodeString& aText) { LoadFromUtf8(ToUtf8(aText)); }
    // UTF-8 text with an XML declaration. Carriage returns in text and attribute values are
    // written as character references so that they survive line-end normalisation.
    std::string SaveToUtf8(bool aIndent = false) const;
    UnicodeString SaveToText(bool aIndent = false) const { return FromUtf8(SaveToUtf8(aIndent)); }

    void Clear();
    pugi::xml_document& Native() noexcept { return FDocument; }

private:
    pugi::xml_document FDocument;
};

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

} // namespace kx
