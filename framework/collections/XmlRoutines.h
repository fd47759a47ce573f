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

} // namespace kx
