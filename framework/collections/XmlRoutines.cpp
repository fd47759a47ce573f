#include "framework/collections/XmlRoutines.h"

namespace kx {

void XmlAddChildText(const IDOMNode& aNode, const UnicodeString& aName, const UnicodeString& aValue) {
    if (!aNode) return;
    aNode.AppendElement(aName).AppendText(aValue);
}

IDOMNode XmlSelectNode(const IDOMNode& aNode, const UnicodeString& aName) {
    return aNode ? aNode.SelectNode(aName) : IDOMNode();
}

IDOMNodeList XmlSelectNodes(const IDOMNode& aNode, const UnicodeString& aName) {
    return aNode ? aNode.SelectNodes(aName) : IDOMNodeList();
}

UnicodeString XmlChildText(const IDOMNode& aNode, const UnicodeString& aName) {
    const IDOMNode lChild = XmlSelectNode(aNode, aName);
    if (!lChild || !lChild.HasChildNodes()) return {};
    return lChild.FirstChild().NodeValue();
}

} // namespace kx
