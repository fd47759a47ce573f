#include "rtl/xml/XmlDom.h"

#include "rtl/SysUtils.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The entity that stands for a character in written text and attribute values, or null.
constexpr auto kEntities = [] {
    std::array<const char*, 256> lEntities{};
    lEntities['&'] = "&amp;";
    lEntities['<'] = "&lt;";
    lEntities['>'] = "&gt;";
    lEntities['"'] = "&quot;";
    lEntities['\r'] = "&#13;";
    return lEntities;
}();

// The controls below U+0020 that a document cannot hold: all but tab, line feed and CR.
constexpr bool IsNonXmlControl(char16_t c) noexcept {
    return c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r';
}
// Whether a document can hold the code unit c from U+0080 on standing alone: neither half of a
// surrogate pair nor U+FFFE or U+FFFF.
constexpr bool IsXmlUnitBeyondAscii(uint32_t c) noexcept {
    return c < 0xD800 || (c > 0xDFFF && c < 0xFFFE);
}
// Whether the code unit at i of p[0, n) begins a surrogate pair.
inline bool StartsSurrogatePair(const char16_t* p, size_t i, size_t n) noexcept {
    return IsHighSurrogate(p[i]) && i + 1 < n && IsLowSurrogate(p[i + 1]);
}

// Where the writer puts the document: markup is ASCII and goes as it stands, names and texts
// are UTF-8 as the document holds them. Both sinks write through a pointer into room made
// beforehand, so that a character costs no call.
class TUtf8Sink {
public:
    explicit TUtf8Sink(std::string& aOut) : FOut(aOut), FSize(aOut.size()) {}
    ~TUtf8Sink() { FOut.resize(FSize); }
    void Ascii(char c) {
        *Room(1) = c;
        ++FSize;
    }
    void Ascii(std::string_view aText) { Raw(aText); }
    void Spaces(size_t n) {
        std::memset(Room(n), ' ', n);
        FSize += n;
    }
    void Raw(std::string_view aText) {
        std::memcpy(Room(aText.size()), aText.data(), aText.size());
        FSize += aText.size();
    }

private:
    char* Room(size_t n) {
        if (FOut.size() - FSize < n) FOut.resize(std::max(2 * FOut.size(), FSize + n + 256));
        return FOut.data() + FSize;
    }
    std::string& FOut;
    size_t FSize;
};

// The UTF-16 text of what TUtf8Sink writes, converted piece by piece. Raw pieces convert on
// their own, which gives the same code units as converting the whole text, because what
// stands between them is ASCII markup: a UTF-8 sequence never runs on into ASCII. Text nodes
// that follow each other with no markup between are joined before they are converted. The
// text grows in a buffer of its own that is not cleared first, and is copied out once.
class TUtf16Sink {
public:
    TUtf16Sink() = default;
    TUtf16Sink(const TUtf16Sink&) = delete;
    TUtf16Sink& operator=(const TUtf16Sink&) = delete;
    ~TUtf16Sink() { std::free(FData); }

    void Ascii(char c) {
        *Room(1) = static_cast<unsigned char>(c);
        ++FSize;
    }
    void Ascii(std::string_view aText) {
        char16_t* o = Room(aText.size());
        for (size_t i = 0; i < aText.size(); ++i)
            o[i] = static_cast<unsigned char>(aText[i]);
        FSize += aText.size();
    }
    void Spaces(size_t n) {
        std::fill_n(Room(n), n, u' ');
        FSize += n;
    }
    void Raw(std::string_view aText) {
        // Names and values are mostly short and ASCII: those are widened here, the rest by the
        // general conversion from the first byte that is not ASCII on.
        char16_t* o = Room(aText.size());
        size_t i = 0;
        if (aText.size() < 32)
            for (; i < aText.size() && static_cast<unsigned char>(aText[i]) < 0x80; ++i)
                o[i] = static_cast<unsigned char>(aText[i]);
        FSize = static_cast<size_t>((i < aText.size() ? WriteUtf16(o + i, aText.substr(i)) : o + i) - FData);
    }
    void Unit(char16_t c) {
        *Room(1) = c;
        ++FSize;
    }
    // Appends again the aLength code units written from aStart on.
    void Copy(size_t aStart, size_t aLength) {
        char16_t* o = Room(aLength);
        std::copy_n(FData + aStart, aLength, o);
        FSize += aLength;
    }
    size_t Size() const { return FSize; }
    UnicodeString Text() const { return UnicodeString(FData, FSize); }
    std::u16string_view View(size_t aStart, size_t aLength) const { return {FData + aStart, aLength}; }

private:
    char16_t* Room(size_t n) {
        if (FCapacity - FSize < n) {
            const size_t lCapacity = std::max(2 * FCapacity, FSize + n + 4096);
            void* lData = std::realloc(FData, lCapacity * sizeof(char16_t));
            if (!lData) throw std::bad_alloc();
            FData = static_cast<char16_t*>(lData);
            FCapacity = lCapacity;
        }
        return FData + FSize;
    }
    char16_t* FData = nullptr;
    size_t FSize = 0;
    size_t FCapacity = 0;
};

// Appends the text with &, <, >, " and CR escaped: the runs between them in one piece each.
template <class TSink> void AppendEscaped(TSink& aOut, std::string_view aText) {
    size_t lRun = 0;
    for (size_t i = 0; i < aText.size(); ++i) {
        const char* lEntity = kEntities[static_cast<unsigned char>(aText[i])];
        if (!lEntity) continue;
        aOut.Raw(aText.substr(lRun, i - lRun));
        aOut.Ascii(lEntity);
        lRun = i + 1;
    }
    aOut.Raw(aText.substr(lRun));
}

// Whether the writer puts anything down for a child node.
bool IsWritten(pugi::xml_node_type aType) {
    return aType == pugi::node_element || aType == pugi::node_comment || aType == pugi::node_pcdata ||
           aType == pugi::node_cdata;
}

// The next sibling the writer puts anything down for, or an empty node.
pugi::xml_node NextWritten(pugi::xml_node aNode) {
    pugi::xml_node n = aNode.next_sibling();
    while (n && !IsWritten(n.type()))
        n = n.next_sibling();
    return n;
}

template <class TSink> void WriteNode(TSink& aOut, pugi::xml_node aNode, bool aIndent, int aDepth);

// Writes the text node aNode and the text nodes written right after it; gives the last of them.
template <class TSink> pugi::xml_node WriteTexts(TSink& aOut, pugi::xml_node aNode) {
    pugi::xml_node lNext = NextWritten(aNode);
    if (!lNext || !IsXmlTextNode(lNext)) {
        AppendEscaped(aOut, aNode.value());
        return aNode;
    }
    std::string lJoined;
    {
        TUtf8Sink lJoin(lJoined);
        AppendEscaped(lJoin, aNode.value());
        for (; lNext && IsXmlTextNode(lNext); lNext = NextWritten(aNode)) {
            aNode = lNext;
            AppendEscaped(lJoin, aNode.value());
        }
    }
    aOut.Raw(lJoined);
    return aNode;
}

template <class TSink> void WriteNode(TSink& aOut, pugi::xml_node aNode, bool aIndent, int aDepth) {
    switch (aNode.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
        AppendEscaped(aOut, aNode.value());
        return;
    case pugi::node_comment:
        aOut.Ascii("<!--");
        aOut.Raw(aNode.value());
        aOut.Ascii("-->");
        return;
    case pugi::node_element: {
        if (aIndent) aOut.Spaces(static_cast<size_t>(aDepth) * 2);
        const std::string_view lName = aNode.name();
        aOut.Ascii('<');
        aOut.Raw(lName);
        for (pugi::xml_attribute a = aNode.first_attribute(); a; a = a.next_attribute()) {
            aOut.Ascii(' ');
            aOut.Raw(a.name());
            aOut.Ascii("=\"");
            AppendEscaped(aOut, a.value());
            aOut.Ascii('"');
        }
        const pugi::xml_node lFirst = aNode.first_child();
        if (!lFirst) {
            aOut.Ascii("/>");
            if (aIndent) aOut.Ascii('\n');
            return;
        }
        aOut.Ascii('>');
        bool lBreak = aIndent;
        for (pugi::xml_node c = lFirst; lBreak && c; c = c.next_sibling())
            if (c.type() != pugi::node_element) lBreak = false;
        if (lBreak) aOut.Ascii('\n');
        for (pugi::xml_node c = lFirst; c; c = c.next_sibling()) {
            if (IsXmlTextNode(c))
                c = WriteTexts(aOut, c);
            else
                WriteNode(aOut, c, lBreak, aDepth + 1);
        }
        if (lBreak) aOut.Spaces(static_cast<size_t>(aDepth) * 2);
        aOut.Ascii("</");
        aOut.Raw(lName);
        aOut.Ascii('>');
        if (aIndent) aOut.Ascii('\n');
        return;
    }
    default:
        return;
    }
}

template <class TSink> void WriteDocument(TSink& aOut, const pugi::xml_document& aDocument, bool aIndent) {
    aOut.Ascii("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    if (aIndent) aOut.Ascii('\n');
    for (pugi::xml_node c : aDocument.children())
        if (c.type() == pugi::node_element || c.type() == pugi::node_comment) WriteNode(aOut, c, aIndent, 0);
}

// The UTF-16 code units that a text of the calling code stands for once the document holds it:
// up to its first zero, a lone surrogate as U+FFFD (as its UTF-8 has it).
template <class TPut> void ForEachStoredUnit(std::u16string_view aText, TPut&& aPut) {
    const size_t n = aText.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = aText[i];
        if (c == 0) return;
        if (c < 0xD800 || c > 0xDFFF) {
            aPut(c);
        } else if (c <= 0xDBFF && i + 1 < n && aText[i + 1] >= 0xDC00 && aText[i + 1] <= 0xDFFF) {
            aPut(c);
            aPut(aText[++i]);
        } else {
            aPut(u'\uFFFD');
        }
    }
}

} // namespace

// Writes the text of a document while it is built, for SaveXmlText: the elements appended last
// stay open, on a stack from the root, until an element above them is appended to. An element
// closes as "/>" while it has no children, otherwise with its end tag, whose name is copied from
// its start tag.
class TXmlTextWriter {
public:
    // Raised for whatever the writer cannot do as the document would.
    struct TNotWritable {};

    explicit TXmlTextWriter(std::string_view aRootName) {
        FOut.Ascii("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
        Open(aRootName);
    }
    TDOMNode Root() { return TDOMNode(this, 0, FOpen[0].Serial); }
    UnicodeString Finish() {
        CloseAbove(0);
        Close();
        return FOut.Text();
    }

    TDOMNode AppendElement(const TDOMNode& aParent, std::u16string_view aName) {
        StartChild(aParent);
        FOut.Ascii('<');
        const size_t lNameStart = FOut.Size();
        ForEachStoredUnit(aName, [this](char16_t c) { FOut.Unit(c); });
        return PushOpen(lNameStart);
    }
    TDOMNode AppendElement(const TDOMNode& aParent, std::string_view aName) {
        StartChild(aParent);
        FOut.Ascii('<');
        const size_t lNameStart = FOut.Size();
        FOut.Raw(aName);
        return PushOpen(lNameStart);
    }
    TDOMNode AppendText(const TDOMNode& aParent, std::u16string_view aValue) {
        StartText(aParent);
        // Checked as it is written: what the document cannot hold ends the whole text.
        const char16_t* p = aValue.data();
        const size_t n = aValue.size();
        for (size_t i = 0; i < n; ++i) {
            const char16_t c = p[i];
            if (c < 0x80) {
                if (const char* lEntity = kEntities[c])
                    FOut.Ascii(lEntity);
                else if (IsNonXmlControl(c))
                    NonXmlText(aValue, i);
                else
                    FOut.Unit(c);
            } else if (IsXmlUnitBeyondAscii(c)) {
                FOut.Unit(c);
            } else if (StartsSurrogatePair(p, i, n)) {
                FOut.Unit(c);
                FOut.Unit(p[++i]);
            } else {
                NonXmlText(aValue, i);
            }
        }
        return TDOMNode(this, kTextDepth, 0);
    }
    TDOMNode AppendText(const TDOMNode& aParent, const char* aValue) {
        StartText(aParent);
        AppendEscaped(FOut, aValue);
        return TDOMNode(this, kTextDepth, 0);
    }
    template <class TText> TDOMNode AppendTextElement(const TDOMNode& aParent, TText aName, TText aValue) {
        const TDOMNode lElement = AppendElement(aParent, aName);
        AppendText(lElement, aValue);
        return lElement;
    }

private:
    static constexpr uint32_t kTextDepth = ~0u;
    struct TOpenElement {
        size_t NameStart, NameLength;
        uint32_t Serial;
        bool HasChildren;
    };

    // The parent must still be open; the elements above it close, and its start tag ends.
    void StartChild(const TDOMNode& aParent) {
        if (aParent.FDepth >= FOpen.size() || FOpen[aParent.FDepth].Serial != aParent.FSerial)
            throw TNotWritable();
        CloseAbove(aParent.FDepth);
        FLastText = 0;
        TOpenElement& lParent = FOpen.back();
        if (!lParent.HasChildren) {
            FOut.Ascii('>');
            lParent.HasChildren = true;
        }
    }
    // Names the element that the text goes into, the one last opened.
    [[noreturn]] void NonXmlText(std::u16string_view aValue, size_t aAt) const {
        const TOpenElement& lElement = FOpen.back();
        RaiseNonXmlText(aValue, aAt,
                        u"the text of element \"" +
                            UnicodeString(FOut.View(lElement.NameStart, lElement.NameLength)) + u"\"");
    }
    // A text right after another joins it in the document, which the writer does not follow.
    void StartText(const TDOMNode& aParent) {
        if (aParent.FSerial == FLastText) throw TNotWritable();
        StartChild(aParent);
        FLastText = aParent.FSerial;
    }
    void Open(std::string_view aName) {
        FOut.Ascii('<');
        const size_t lNameStart = FOut.Size();
        FOut.Raw(aName);
        PushOpen(lNameStart);
    }
    TDOMNode PushOpen(size_t aNameStart) {
        FOpen.push_back({aNameStart, FOut.Size() - aNameStart, ++FSerial, false});
        return TDOMNode(this, static_cast<uint32_t>(FOpen.size() - 1), FSerial);
    }
    void CloseAbove(size_t aDepth) {
        while (FOpen.size() > aDepth + 1)
            Close();
    }
    void Close() {
        const TOpenElement lTop = FOpen.back();
        FOpen.pop_back();
        if (!lTop.HasChildren) {
            FOut.Ascii("/>");
            return;
        }
        FOut.Ascii("</");
        FOut.Copy(lTop.NameStart, lTop.NameLength);
        FOut.Ascii('>');
    }

    TUtf16Sink FOut;
    std::vector<TOpenElement> FOpen;
    uint32_t FSerial = 0;
    // The serial of the element whose last child is a text, or 0.
    uint32_t FLastText = 0;
};

bool IsPlainXmlName(std::u16string_view aPath) noexcept {
    if (aPath.empty()) return false;
    for (char16_t c : aPath)
        if (!IsPlainXmlNameUnit(c)) return false;
    return true;
}

std::string XmlEscape(std::string_view aUtf8) {
    std::string lOut;
    {
        TUtf8Sink lSink(lOut);
        AppendEscaped(lSink, aUtf8);
    }
    return lOut;
}

size_t AssignXmlUtf8(std::string& aOut, std::u16string_view aText) {
    // Sized for ASCII first, which most texts are: eight printable ASCII units at a time go
    // straight through; from the first unit that is not, the rest is checked and encoded singly.
    const char16_t* p = aText.data();
    const size_t n = aText.size();
    aOut.resize(n);
    size_t i = 0;
#ifdef __SSE2__
    // c - 0x20 below 0x60 as unsigned, compared as signed with the sign bit flipped.
    const __m128i lShift = _mm_set1_epi16(0x7FE0);
    const __m128i lLimit = _mm_set1_epi16(static_cast<short>(0x8060));
    for (; i + 8 <= n; i += 8) {
        const __m128i lUnits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(_mm_cmplt_epi16(_mm_add_epi16(lUnits, lShift), lLimit)) != 0xFFFF) break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(aOut.data() + i), _mm_packus_epi16(lUnits, lUnits));
    }
#endif
    for (; i < n && p[i] >= 0x20 && p[i] < 0x80; ++i)
        aOut[i] = static_cast<char>(p[i]);
    if (i == n) return kXmlTextFine;
    // At most three bytes a unit from here on (a pair takes four for its two).
    aOut.resize(i + 3 * (n - i));
    char* o = aOut.data() + i;
    for (; i < n; ++i) {
        uint32_t c = p[i];
        if (c < 0x80) {
            if (IsNonXmlControl(static_cast<char16_t>(c))) return i;
            *o++ = static_cast<char>(c);
            continue;
        }
        if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (IsXmlUnitBeyondAscii(c)) {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (StartsSurrogatePair(p, i, n)) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[++i] - 0xDC00u);
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            return i;
        }
    }
    aOut.resize(static_cast<size_t>(o - aOut.data()));
    return kXmlTextFine;
}

void RaiseNonXmlText(std::u16string_view aText, size_t aAt, std::u16string_view aWhat) {
    const char16_t c = aText[aAt];
    const bool lHalf = IsHighSurrogate(c) || IsLowSurrogate(c);
    // Only a lone half or a character of one unit stops the writer: the name is its unit's.
    throw EXmlError(Format(u"Cannot write %s as XML: its text holds %s at position %d, %s",
                           {UnicodeString(aWhat), CodePointName(aText, aAt), static_cast<Int64>(aAt + 1),
                            UnicodeString(lHalf ? u"half of a surrogate pair without the other half"
                                                : u"a character that XML cannot hold")}));
}

UnicodeString TDOMNode::NodeName() const {
    return FromUtf8(Native().name());
}

UnicodeString TDOMNode::NodeValue() const {
    return IsText() ? FromUtf8(FNode.value()) : UnicodeString();
}

UnicodeString TDOMNode::Text() const {
    std::string lText;
    for (pugi::xml_node c : Native().children())
        if (IsXmlTextNode(c)) lText += c.value();
    return FromUtf8(lText);
}

std::vector<TDOMNode> TDOMNode::ChildNodes() const {
    std::vector<TDOMNode> lNodes;
    for (pugi::xml_node c : Native().children())
        lNodes.emplace_back(c);
    return lNodes;
}

TDOMNode TDOMNode::AppendElement(const UnicodeString& aName) const {
    if (FWriter) return FWriter->AppendElement(*this, aName);
    if (!FNode) throw EXmlError("Cannot add an element to an empty node");
    pugi::xml_node lChild = pugi::xml_node(FNode).append_child(pugi::node_element);
    if (!lChild) throw EXmlError("Cannot add an element here");
    lChild.set_name(Utf8(aName).c_str());
    return TDOMNode(lChild);
}

TDOMNode TDOMNode::AppendText(const UnicodeString& aValue) const {
    if (FWriter) return FWriter->AppendText(*this, aValue);
    if (!FNode) throw EXmlError("Cannot add text to an empty node");
    std::string lValue;
    if (const size_t lAt = AssignXmlUtf8(lValue, aValue); lAt != kXmlTextFine)
        RaiseNonXmlText(aValue, lAt, u"the text of element \"" + FromUtf8(FNode.name()) + u"\"");
    pugi::xml_node lChild = pugi::xml_node(FNode).append_child(pugi::node_pcdata);
    if (!lChild) throw EXmlError("Cannot add text here");
    lChild.set_value(lValue.c_str());
    return TDOMNode(lChild);
}

TDOMNode TDOMNode::AppendTextElement(const char* aName, const char* aValue) const {
    if (FWriter) return FWriter->AppendTextElement(*this, aName, aValue);
    if (!FNode) throw EXmlError("Cannot add an element to an empty node");
    pugi::xml_node lChild = pugi::xml_node(FNode).append_child(pugi::node_element);
    if (!lChild) throw EXmlError("Cannot add an element here");
    lChild.set_name(aName);
    pugi::xml_node lText = lChild.append_child(pugi::node_pcdata);
    if (!lText) throw EXmlError("Cannot add text here");
    lText.set_value(aValue);
    return TDOMNode(lChild);
}

TDOMNode TDOMNode::AppendTextElement(std::u16string_view aName, std::u16string_view aValue) const {
    if (FWriter) return FWriter->AppendTextElement(*this, aName, aValue);
    // Both texts in UTF-8 in buffers of the calling thread: a row's many elements allocate no
    // conversions of their own.
    thread_local std::string tName, tValue;
    if (const size_t lAt = AssignXmlUtf8(tValue, aValue); lAt != kXmlTextFine)
        RaiseNonXmlText(aValue, lAt, u"the text of element \"" + UnicodeString(aName) + u"\"");
    AssignUtf8(tName, aName);
    return AppendTextElement(tName.c_str(), tValue.c_str());
}

void TDOMNode::NotWritable() {
    throw TXmlTextWriter::TNotWritable();
}

UnicodeString TDOMNode::Attribute(const UnicodeString& aName) const {
    return FromUtf8(Native().attribute(Utf8(aName).c_str()).value());
}

void TDOMNode::SetAttribute(const UnicodeString& aName, const UnicodeString& aValue) const {
    std::string lValue;
    if (const size_t lAt = AssignXmlUtf8(lValue, aValue); lAt != kXmlTextFine)
        RaiseNonXmlText(aValue, lAt, u"attribute \"" + aName + u"\"");
    const std::string lName = Utf8(aName);
    pugi::xml_attribute a = Native().attribute(lName.c_str());
    if (!a) a = pugi::xml_node(FNode).append_attribute(lName.c_str());
    a.set_value(lValue.c_str());
}

TDOMNode TDOMNode::SelectNode(std::u16string_view aPath) const {
    if (!Native()) return {};
    if (const char* lName = PlainLookupName(aPath)) return TDOMNode(FNode.child(lName));
    try {
        return TDOMNode(FNode.select_node(Utf8(aPath).c_str()).node());
    } catch (const pugi::xpath_exception& e) {
        throw EXmlError(std::string("Invalid selection path: ") + e.what());
    }
}

std::vector<TDOMNode> TDOMNode::SelectNodes(std::u16string_view aPath) const {
    std::vector<TDOMNode> lNodes;
    if (!Native()) return lNodes;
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

namespace {

// Document type declarations are kept as nodes only to be refused below; pugixml never expands
// entities they declare. A text of blanks alone is kept where it is an element's only content,
// as a text value's element holds it; blanks between elements (indentation) are dropped.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                   pugi::parse_wconv_attribute | pugi::parse_declaration |
                                   pugi::parse_doctype | pugi::parse_ws_pcdata_single;

} // namespace

void TXMLDocument::LoadFromUtf8(std::string_view aText) {
    CheckParsed(FDocument.load_buffer(aText.data(), aText.size(), kParseOptions, pugi::encoding_utf8));
}

void TXMLDocument::LoadFromText(const UnicodeString& aText) {
    // The UTF-8 goes straight into a buffer that the document then owns and parses in place:
    // the text is not copied again. It ends in a zero, as the copy LoadFromUtf8 parses does,
    // so that the parse and its error offsets are the same.
    // Sized for ASCII first, so that an ASCII text is read once.
    const auto lAllocate = [](size_t aSize) {
        void* lBuffer = pugi::get_memory_allocation_function()(aSize);
        if (!lBuffer) throw std::bad_alloc();
        return static_cast<char*>(lBuffer);
    };
    size_t lSize = aText.size();
    char* lBuffer = lAllocate(lSize + 1);
    const size_t lAscii = WriteAsciiRun(lBuffer, aText);
    if (lAscii < lSize) {
        const std::u16string_view lRest = std::u16string_view(aText).substr(lAscii);
        lSize = lAscii + Utf8Size(lRest);
        char* lLarger;
        try {
            lLarger = lAllocate(lSize + 1);
        } catch (...) {
            pugi::get_memory_deallocation_function()(lBuffer);
            throw;
        }
        std::memcpy(lLarger, lBuffer, lAscii);
        pugi::get_memory_deallocation_function()(lBuffer);
        lBuffer = lLarger;
        WriteUtf8(lBuffer + lAscii, lRest);
    }
    lBuffer[lSize] = 0;
    CheckParsed(FDocument.load_buffer_inplace_own(lBuffer, lSize + 1, kParseOptions, pugi::encoding_utf8));
}

void TXMLDocument::CheckParsed(const pugi::xml_parse_result& aResult) {
    if (!aResult) {
        FDocument.reset();
        throw EXmlError("XML parse error: " + std::string(aResult.description()) + " at offset " +
                        std::to_string(aResult.offset));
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
    std::string lOut;
    {
        TUtf8Sink lSink(lOut);
        WriteDocument(lSink, FDocument, aIndent);
    }
    return lOut;
}

UnicodeString TXMLDocument::SaveToText(bool aIndent) const {
    TUtf16Sink lSink;
    WriteDocument(lSink, FDocument, aIndent);
    return lSink.Text();
}

UnicodeString SaveXmlText(const UnicodeString& aRootText, const std::function<void(const TDOMNode&)>& aSave) {
    TXMLDocument lDocument;
    lDocument.LoadFromText(aRootText);
    const pugi::xml_node lRoot = lDocument.Native().document_element();
    if (lDocument.Native().first_child() == lRoot && lDocument.Native().last_child() == lRoot &&
        !lRoot.first_attribute() && !lRoot.first_child()) {
        try {
            TXmlTextWriter lWriter(lRoot.name());
            aSave(lWriter.Root());
            return lWriter.Finish();
        } catch (const TXmlTextWriter::TNotWritable&) {
        }
    }
    aSave(lDocument.DocumentElement());
    return lDocument.SaveToText();
}

} // namespace kx
