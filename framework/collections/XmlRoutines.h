// Small XML routines over DOM nodes that rows and records use; an empty node makes each of them
// do nothing or give nothing.
#pragma once

#include "rtl/xml/XmlDom.h"

#include <vector>

namespace kx {

using IDOMNode = TDOMNode;
using IDOMNodeList = std::vector<TDOMNode>;

// Appends an element aName holding the text aValue.
void XmlAddChildText(const IDOMNode& aNode, const UnicodeString& aName, const UnicodeString& aValue);
// The first node the path selects relative to aNode (a plain name selects child elements).
IDOMNode XmlSelectNode(const IDOMNode& aNode, const UnicodeString& aName);
IDOMNodeList XmlSelectNodes(const IDOMNode& aNode, const UnicodeString& aName);
// The value of the first child node of the selected child: empty when there is none.
UnicodeString XmlChildText(const IDOMNode& aNode, const UnicodeString& aName);

} // namespace kx
