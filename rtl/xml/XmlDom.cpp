#include "rtl/xml/XmlDom.h"

#include <string>

namespace kx {
namespace {

std::string Utf8(std::u16string_view aText) {
    return ToUtf8(aText);
}

// The UTF-8 of a plain name (see IsPlainXmlName) for a look-up that keeps no copy of it, or
// nullptr for a path that is no plain name: one pass, into a buffer of the calling thread, so
// that selecting a child allocates nothing.
const char* PlainLookupName(std::u16string_view aPath) {
    thread_local char tShort[64];
    thread_local std::string tLong;
    if (aPath.empty()) return nullptr;
    if (aPath.size() < sizeof tShort) {
        size_t i = 0;
        for (; i < aPath.size(); ++i) {
            const char16_t c = aPath[i];
            if (c > 0x7F) break;
            if (!IsPlainXmlNameUnit(c)) return nullptr;
            tShort[i] = static_cast<char>(c);
        }
        if (i == aPath.size()) {
            tShort[i] = 0;
            return tShort;
        }
    }
    if (!IsPlainXmlName(aPath)) return nullptr;
    AssignUtf8(tLong, aPath);
    return tLong.c_str();
}

// Appends the text with &, <, >, " and CR escaped: the runs between them in one append each.
void AppendEscaped(std::string& aOut, std::string_view aText) {
    size_t lRun = 0;
    for (size_t i = 0; i < aText.size(); ++i) {
        const char* lEntity;
        switch (aText[i]) {
        case '&':
            lEntity = "&amp;";
            break;
        case '<':
            lEntity = "&lt;";
            break;
        case '>':
            lEntity = "&gt;";
            break;
        case '"':
            lEntity = "&quot;";
            break;
        case '\r':
            lEntity = "&#13;";
            break;
        default:
            continue;
        }
        aOut.append(aText.data() + lRun, i - lRun);
        aOut += lEntity;
        lRun = i + 1;
    }
    aOut.append(aText.data() + lRun, aText.size() - lRun);
}

void WriteNode(std::string& aOut, pugi::xml_node aNode, bool aIndent, int aDepth) {
    switch (aNode.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
        AppendEscaped(aOut, aNode.value());
        return;
    case pugi::node_comment:
        aOut += "<!--";
        aOut += aNode.value();
        aOut += "-->";
        return;
    case pugi::node_element: {
        if (aIndent) aOut.append(static_cast<size_t>(aDepth) * 2, ' ');
        const std::string_view lName = aNode.name();
        aOut += '<';
        aOut += lName;
        for (pugi::xml_attribute a = aNode.first_attribute(); a; a = a.next_attribute()) {
            aOut += ' ';
            aOut += a.name();
            aOut += "=\"";
            AppendEscaped(aOut, a.value());
            aOut += '"';
        }
        const pugi::xml_node lFirst = aNode.first_child();
        if (!lFirst) {
            aOut += "/>";
            if (aIndent) aOut += '\n';
            return;
        }
        aOut += '>';
        bool lBreak = aIndent;
        for (pugi::xml_node c = lFirst; lBreak && c; c = c.next_sibling())
            if (c.type() != pugi::node_element) lBreak = false;
        if (lBreak) aOut += '\n';
        for (pugi::xml_node c = lFirst; c; c = c.next_sibling())
            WriteNode(aOut, c, lBreak, aDepth + 1);
        if (lBreak) aOut.append(static_cast<size_t>(aDepth) * 2, ' ');
        aOut += "</";
        aOut += lName;
        aOut += '>';
        if (aIndent) aOut += '\n';
        return;
    }
    default:
        return;
    }
}

} // namespace

bool IsPlainXmlName(std::u16string_view aPath) noexcept {
    if (aPath.empty()) return false;
    for (char16_t c : aPath)
        if (!IsPlainXmlNameUnit(c)) return false;
    return true;
}

std::string XmlEscape(std::string_view aUtf8) {
    std::string lOut;
    lOut.reserve(aUtf8.size());
    AppendEscaped(lOut, aUtf8);
    return lOut;
}

UnicodeString TDOMNode::NodeName() const {
    return FromUtf8(FNode.name());
}

UnicodeString TDOMNode::NodeValue() const {
    return IsText() ? FromUtf8(FNode.value()) : UnicodeString();
}

UnicodeString TDOMNode::Text() const {
    std::string lText;
    for (pugi::xml_node c : FNode.children())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) lText += c.value();
    return FromUtf8(lText);
}

std::vector<TDOMNode> TDOMNode::ChildNodes() const {
    std::vector<TDOMNode> lNodes;
    for (pugi::xml_node c : FNode.children())
        lNodes.emplace_back(c);
    return lNodes;
}

TDOMNode TDOMNode::AppendElement(const UnicodeString& aName) const {
    if (!FNode) throw EXmlError("Cannot add an element to an empty node");
    pugi::xml_node lChild = pugi::xml_node(FNode).append_child(pugi::node_element);
    if (!lChild) throw EXmlError("Cannot add an element here");
    lChild.set_name(Utf8(aName).c_str());
    return TDOMNode(lChild);
}

TDOMNode TDOMNode::AppendText(const UnicodeString& aValue) const {
    if (!FNode) throw EXmlError("Cannot add text to an empty node");
    pugi::xml_node lChild = pugi::xml_node(FNode).append_child(pugi::node_pcdata);
    if (!lChild) throw EXmlError("Cannot add text here");
    lChild.set_value(Utf8(aValue).c_str());
    return TDOMNode(lChild);
}

TDOMNode TDOMNode::AppendTextElement(const char* aName, const char* aValue) const {
    if (!FNode) throw EXmlError("Cannot add an element to an empty node");
    pugi::xml_node lChild = pugi::xml_node(FNode).append_child(pugi::node_element);
    if (!lChild) throw EXmlError("Cannot add an element here");
    lChild.set_name(aName);
    pugi::xml_node lText = lChild.append_child(pugi::node_pcdata);
    if (!lText) throw EXmlError("Cannot add text here");
    lText.set_value(aValue);
    return TDOMNode(lChild);
}

UnicodeString TDOMNode::Attribute(const UnicodeString& aName) const {
    return FromUtf8(FNode.attribute(Utf8(aName).c_str()).value());
}

void TDOMNode::SetAttribute(const UnicodeString& aName, const UnicodeString& aValue) const {
    const std::string lName = Utf8(aName);
    pugi::xml_attribute a = FNode.attribute(lName.c_str());
    if (!a) a = pugi::xml_node(FNode).append_attribute(lName.c_str());
    a.set_value(Utf8(aValue).c_str());
}

TDOMNode TDOMNode::SelectNode(std::u16string_view aPath) const {
    if (!FNode) return {};
    if (const char* lName = PlainLookupName(aPath)) return TDOMNode(FNode.child(lName));
    try {
        return TDOMNode(FNode.select_node(Utf8(aPath).c_str()).node());
    } catch (const pugi::xpath_exception& e) {
        throw EXmlError(std::string("Invalid selection path: ") + e.what());
    }
}

std::vector<TDOMNode> TDOMNode::SelectNodes(std::u16string_view aPath) const {
    std::vector<TDOMNode> lNodes;
    if (!FNode) return lNodes;
    if (IsPlainXmlName(aPath)) {
        const std::string lName = Utf8(aPath);
        for (pugi::xml_node c = FNode.child(lName.c_str()); c; c = c.next_sibling(lName.c_str()))
            lNodes.emplace_back(c);
        return lNodes;
    }
    try {
        for (const pugi::xpath_node& x : FNode.select_nodes(Utf8(aPath).c_str()))
            lNodes.emplace_back(x.node());
    } catch (const pugi::xpath_exception& e) {
        throw EXmlError(std::string("Invalid selection path: ") + e.what());
    }
    return lNodes;
}

TXMLDocument::TXMLDocument() = default;

TDOMNode TXMLDocument::DocumentElement() const {
    return TDOMNode(FDocument.document_element());
}

TDOMNode TXMLDocument::CreateDocumentElement(const UnicodeString& aName) {
    FDocument.reset();
    return TDOMNode(FDocument).AppendElement(aName);
}

void TXMLDocument::Clear() {
    FDocument.reset();
}

void TXMLDocument::LoadFromUtf8(std::string_view aText) {
    // Document type declarations are kept as nodes only to be refused below; pugixml never
    // expands entities they declare.
    const unsigned lOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                              pugi::parse_wconv_attribute | pugi::parse_declaration | pugi::parse_doctype;
    pugi::xml_parse_result lResult =
        FDocument.load_buffer(aText.data(), aText.size(), lOptions, pugi::encoding_utf8);
    if (!lResult) {
        FDocument.reset();
        throw EXmlError("XML parse error: " + std::string(lResult.description()) + " at offset " +
                        std::to_string(lResult.offset));
    }
    for (pugi::xml_node c : FDocument.children()) {
        if (c.type() == pugi::node_doctype) {
            FDocument.reset();
            throw EXmlError("XML parse error: document type declarations are not accepted");
        }
    }
    if (!FDocument.document_element()) {
        FDocument.reset();
        throw EXmlError("XML parse error: no root element");
    }
}

std::string TXMLDocument::SaveToUtf8(bool aIndent) const {
    std::string lOut = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    if (aIndent) lOut += '\n';
    for (pugi::xml_node c : FDocument.children())
        if (c.type() == pugi::node_element || c.type() == pugi::node_comment) WriteNode(lOut, c, aIndent, 0);
    return lOut;
}

} // namespace kx
