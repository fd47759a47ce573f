// Small XML routines over DOM nodes that rows and records use; an empty node makes each of them
// do nothing or give nothing.
#pragma once

#include "rtl/xml/XmlDom.h"

#include <string_view>
#include <vector>

namespace kx {

using IDOMNode = TDOMNode;
using IDOMNodeList = std::vector<TDOMNode>;

// Appends an element aName holding the text aValue.
void XmlAddChildText(const IDOMNode& aNode, std::u16string_view aName, std::u16string_view aValue);
// The first node the path selects relative to aNode (a plain name selects child elements).
IDOMNode XmlSelectNode(const IDOMNode& aNode, std::u16string_view aName);
IDOMNodeList XmlSelectNodes(const IDOMNode& aNode, std::u16string_view aName);
// The value of the first child node of the selected child: empty when there is none.
UnicodeString XmlChildText(const IDOMNode& aNode, std::u16string_view aName);
// The same text still in UTF-8, valid while the document holds it: numbers and flags read from
// it without a conversion of their own.
const char* XmlChildTextUtf8(const IDOMNode& aNode, std::u16string_view aName);

// The children of an element in the order they were written: each look-up gives what
// XmlSelectNode, XmlChildText or XmlChildTextUtf8 would, but first tries the node after the
// last one it found. While every node passed was found under an earlier name, a node of the
// asked name there is the first of it, provided the names asked differ. From the first name
// not found there on, it looks up by name.
class TXmlChildReader {
public:
    explicit TXmlChildReader(const IDOMNode& aParent)
        : FParent(aParent), FNext(aParent.Native().first_child()) {}
    IDOMNode Select(std::u16string_view aName);
    UnicodeString Text(std::u16string_view aName);
    const char* TextUtf8(std::u16string_view aName);

private:
    pugi::xml_node Find(std::u16string_view aName);

    IDOMNode FParent;
    pugi::xml_node FNext;
};

} // namespace kx
