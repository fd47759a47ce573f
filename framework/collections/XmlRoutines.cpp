#include "framework/collections/XmlRoutines.h"

#include <string>

namespace kx {

void XmlAddChildText(const IDOMNode& aNode, std::u16string_view aName, std::u16string_view aValue) {
    if (!aNode) return;
    // Both texts in UTF-8 in buffers of the calling thread: a row's many elements allocate no
    // conversions of their own.
    thread_local std::string tName, tValue;
    AssignUtf8(tName, aName);
    AssignUtf8(tValue, aValue);
    aNode.AppendTextElement(tName.c_str(), tValue.c_str());
}

IDOMNode XmlSelectNode(const IDOMNode& aNode, std::u16string_view aName) {
    return aNode ? aNode.SelectNode(aName) : IDOMNode();
}

IDOMNodeList XmlSelectNodes(const IDOMNode& aNode, std::u16string_view aName) {
    return aNode ? aNode.SelectNodes(aName) : IDOMNodeList();
}

UnicodeString XmlChildText(const IDOMNode& aNode, std::u16string_view aName) {
    const IDOMNode lChild = XmlSelectNode(aNode, aName);
    if (!lChild || !lChild.HasChildNodes()) return {};
    return lChild.FirstChild().NodeValue();
}

const char* XmlChildTextUtf8(const IDOMNode& aNode, std::u16string_view aName) {
    const IDOMNode lChild = XmlSelectNode(aNode, aName);
    if (!lChild) return "";
    const IDOMNode lFirst = lChild.FirstChild();
    return lFirst.IsText() ? lFirst.Native().value() : "";
}

} // namespace kx
