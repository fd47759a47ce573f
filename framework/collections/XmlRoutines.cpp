#include "framework/collections/XmlRoutines.h"

#include <array>
#include <string>

namespace kx {

void XmlAddChildText(const IDOMNode& aNode, std::u16string_view aName, std::u16string_view aValue) {
    if (aNode) aNode.AppendTextElement(aName, aValue);
}

IDOMNode XmlSelectNode(const IDOMNode& aNode, std::u16string_view aName) {
    return aNode ? aNode.SelectNode(aName) : IDOMNode();
}

IDOMNodeList XmlSelectNodes(const IDOMNode& aNode, std::u16string_view aName) {
    return aNode ? aNode.SelectNodes(aName) : IDOMNodeList();
}

namespace {

// Plain name characters among the bytes: those below 0x80 that kPlainXmlNameAscii holds.
constexpr auto kPlainAsciiNameByte = [] {
    std::array<bool, 0x100> lPlain{};
    for (size_t c = 0; c < kPlainXmlNameAscii.size(); ++c)
        lPlain[c] = kPlainXmlNameAscii[c];
    return lPlain;
}();

// True when aUtf8 is aName and aName is a plain name in ASCII, which XmlSelectNode looks up as
// a child's name.
bool IsPlainAsciiName(const char* aUtf8, std::u16string_view aName) {
    if (aName.empty()) return false;
    for (const char16_t c : aName) {
        // A code unit equal to the byte is below 0x100, and the table holds no plain ASCII
        // character from 0x80 on: one look-up checks both.
        if (c != static_cast<unsigned char>(*aUtf8++) || !kPlainAsciiNameByte[c]) return false;
    }
    return *aUtf8 == 0;
}

} // namespace

// The first child's value is its text for a text node and empty for any other node, as the
// UTF-8 form gives it.
UnicodeString XmlChildText(const IDOMNode& aNode, std::u16string_view aName) {
    return FromUtf8(XmlChildTextUtf8(aNode, aName));
}

const char* XmlChildTextUtf8(const IDOMNode& aNode, std::u16string_view aName) {
    return XmlFirstChildTextUtf8(XmlSelectNode(aNode, aName).Native());
}

pugi::xml_node TXmlChildReader::Find(std::u16string_view aName) {
    // An empty node's name is empty, which matches no name asked.
    if (IsPlainAsciiName(FNext.name(), aName)) {
        const pugi::xml_node lFound = FNext;
        FNext = FNext.next_sibling();
        return lFound;
    }
    FNext = pugi::xml_node();
    return XmlSelectNode(FParent, aName).Native();
}

IDOMNode TXmlChildReader::Select(std::u16string_view aName) {
    return IDOMNode(Find(aName));
}

UnicodeString TXmlChildReader::Text(std::u16string_view aName) {
    return FromUtf8(TextUtf8(aName));
}

const char* TXmlChildReader::TextUtf8(std::u16string_view aName) {
    return XmlFirstChildTextUtf8(Find(aName));
}

} // namespace kx
