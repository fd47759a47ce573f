// The stream and XML envelopes of a row: the status byte or element, the record body and the
// original copy behind it, the base class's three-flag form and the byte and text wrappers.
#include "framework/FrameworkRoutines.h"
#include "framework/UFunctions.h"
#include "framework/collections/CollectionItem.h"
#include "rtl/SysUtils.h"

namespace kx {

namespace {

// The writers and readers share these constants, so an element cannot be saved under one name and
// looked up under another.
const UnicodeString kUpdateStatus = u"updateStatus";
const UnicodeString kDataRecord = u"dataRecord";
const UnicodeString kOriginalObject = u"originalObject";

UnicodeString BoolText(bool aValue) {
    return aValue ? u"true" : u"false";
}

} // namespace

// ---- Status

Byte TkxCollectionItem_::UpdateStatusCode() const {
    // The first flag that is set decides, so the order of these tests is a precedence: new,
    // modified, deleted, original. A deleted row gives 5 when it still has its original copy and 4
    // when it has none.
    if (FIsNew) return kxusNew;
    if (FIsModified) return kxusModified;
    if (FIsDeleted) return FOriginalObject ? kxusDeletedWithOriginal : kxusDeleted;
    if (FIsOriginal) return kxusOriginal;
    return kxusNone;
}

void TkxCollectionItem_::ApplyUpdateStatus(Byte aStatus) {
    switch (aStatus) {
    case kxusNew:
        SetIsNew(true);
        break;
    case kxusModified:
        SetIsModified(true);
        break;
    case kxusDeleted:
        SetIsDeleted(true);
        break;
    case kxusDeletedWithOriginal:
        // Setting modified first gives the row its original copy while change logging is on; the
        // deletion then becomes the final state. Setting deleted alone would leave no copy for the
        // loader to fill.
        SetIsModified(true);
        SetIsDeleted(true);
        break;
    case kxusOriginal:
        FIsOriginal = true;
        break;
    // Status 0 and unknown values change no flag. They do not reset a row that already carries
    // one.
    default:
        break;
    }
}

void TkxCollectionItem_::WriteUpdateStatus(TStream* aStream) const {
    WriteStreamByte(UpdateStatusCode(), aStream);
}

Byte TkxCollectionItem_::ReadUpdateStatus(TStream* aStream) {
    Byte lStatus = 0;
    ReadStreamByte(lStatus, aStream);
    ApplyUpdateStatus(lStatus);
    return lStatus;
}

void TkxCollectionItem_::WriteUpdateStatusXml(const IDOMNode& aNode) const {
    if (aNode) XmlAddChildText(aNode, kUpdateStatus, IntToStr(UpdateStatusCode()));
}

Byte TkxCollectionItem_::ReadUpdateStatusXml(const IDOMNode& aNode) {
    if (!aNode) return kxusNone;
    return ApplyUpdateStatusText(XmlChildTextUtf8(aNode, kUpdateStatus));
}

Byte TkxCollectionItem_::ApplyUpdateStatusText(const char* aUtf8) {
    // Text that is not a number counts as 0, and larger numbers keep only their low byte: "257"
    // becomes 1, which marks the row as new.
    const Byte lStatus = static_cast<Byte>(StrToIntDef(aUtf8, 0) & 0xFF);
    ApplyUpdateStatus(lStatus);
    return lStatus;
}

// ---- Base form: the three flags

void TkxCollectionItem_::SaveToStream(TStream* aStream) {
    WriteStreamBoolean(FIsNew, aStream);
    WriteStreamBoolean(FIsModified, aStream);
    WriteStreamBoolean(FIsDeleted, aStream);
}

void TkxCollectionItem_::LoadFromStream(TStream* aStream) {
    // The flags are read as bytes so that each non-zero value counts as set. They are assigned
    // only after all three reads, so a stream that ends early leaves the row's flags as they were.
    Byte lNew = 0, lModified = 0, lDeleted = 0;
    ReadStreamByte(lNew, aStream);
    ReadStreamByte(lModified, aStream);
    ReadStreamByte(lDeleted, aStream);
    FIsNew = lNew != 0;
    FIsModified = lModified != 0;
    FIsDeleted = lDeleted != 0;
}

void TkxCollectionItem_::SaveToXMLNode(const IDOMNode& aNode) {
    if (!aNode) return;
    XmlAddChildText(aNode, u"isNew", BoolText(FIsNew));
    XmlAddChildText(aNode, u"isModified", BoolText(FIsModified));
    XmlAddChildText(aNode, u"isDeleted", BoolText(FIsDeleted));
}

void TkxCollectionItem_::LoadFromXMLNode(const IDOMNode& aNode) {
    if (!aNode) return;
    // All three flags are overwritten: an element that is missing or holds other text turns its
    // flag off. Letter case does not matter.
    FIsNew = SameText(XmlChildTextUtf8(aNode, u"isNew"), u"true");
    FIsModified = SameText(XmlChildTextUtf8(aNode, u"isModified"), u"true");
    FIsDeleted = SameText(XmlChildTextUtf8(aNode, u"isDeleted"), u"true");
}

// ---- Envelope of a table's row

void TkxCollectionItem_::SaveRowToStream(TStream* aStream) {
    // The status is taken once, and the same value is written and later decides whether a copy
    // follows, so the two cannot disagree.
    const Byte lStatus = UpdateStatusCode();
    WriteStreamByte(lStatus, aStream);
    SaveRecordBodyToStream(aStream);
    // The copy travels exactly when the status says so, which is what the reader relies on. A
    // modified row without a copy (a class whose Assign copies flags) stands for its own copy.
    if (UpdateStatusCarriesOriginal(lStatus)) {
        // The copy has a status byte of its own before its body. A modified row is therefore laid
        // out as 3, body, 2, original body.
        WriteStreamByte(kxusOriginal, aStream);
        (FOriginalObject ? FOriginalObject : this)->SaveRecordBodyToStream(aStream);
    }
}

void TkxCollectionItem_::LoadRowFromStream(TStream* aStream) {
    // Reading the status also applies it, so with change logging on the original copy already
    // exists when its part of the stream is reached.
    const Byte lStatus = ReadUpdateStatus(aStream);
    LoadRecordBodyFromStream(aStream);
    // Nothing more belongs to this row; in a collection stream the next byte is the status of the
    // next row.
    if (!UpdateStatusCarriesOriginal(lStatus)) return;
    Byte lCopyStatus = 0;
    ReadStreamByte(lCopyStatus, aStream);
    if (FOriginalObject) {
        FOriginalObject->FIsOriginal = true;
        FOriginalObject->LoadRecordBodyFromStream(aStream);
        return;
    }
    // Change logging is off: the copy cannot be kept, but its bytes must still be consumed.
    TkxCollectionItem_* lScratch = NewInstance();
    // A short stream raises in the middle of the body, and the scratch row has no other owner, so
    // it is freed before the exception goes on.
    try {
        lScratch->LoadRecordBodyFromStream(aStream);
    } catch (...) {
        lScratch->Free();
        throw;
    }
    lScratch->Free();
}

void TkxCollectionItem_::SaveRowToXMLNode(const IDOMNode& aNode) {
    if (!aNode) return;
    const Byte lStatus = UpdateStatusCode();
    XmlAddChildText(aNode, kUpdateStatus, IntToStr(lStatus));
    SaveRecordBodyToXML(aNode.AppendElement(kDataRecord));
    if (UpdateStatusCarriesOriginal(lStatus)) {
        IDOMNode lOriginal = aNode.AppendElement(kOriginalObject);
        XmlAddChildText(lOriginal, kUpdateStatus, IntToStr(kxusOriginal));
        (FOriginalObject ? FOriginalObject : this)->SaveRecordBodyToXML(lOriginal.AppendElement(kDataRecord));
    }
}

void TkxCollectionItem_::LoadRowFromXMLNode(const IDOMNode& aNode) {
    if (!aNode) {
        // The body reader is still called, with an empty node, so the derived class decides what a
        // missing record means. The flags stay untouched.
        LoadRecordBodyFromXML(IDOMNode());
        return;
    }
    // The three names differ, so the reader finds what a look-up by name would.
    TXmlChildReader lChildren(aNode);
    const Byte lStatus = ApplyUpdateStatusText(lChildren.TextUtf8(kUpdateStatus));
    LoadRecordBodyFromXML(lChildren.Select(kDataRecord));
    // The stream loader needs a scratch row to consume an unwanted copy, but here the element can
    // simply be left unread, because elements are found by name and not by position.
    if (!UpdateStatusCarriesOriginal(lStatus) || !FOriginalObject) return;
    IDOMNode lOriginal = lChildren.Select(kOriginalObject);
    if (!lOriginal) return;
    FOriginalObject->FIsOriginal = true;
    FOriginalObject->LoadRecordBodyFromXML(XmlSelectNode(lOriginal, kDataRecord));
}

void TkxCollectionItem_::SaveRecordBodyToStream(TStream*) {
    // The base class has no columns. A class that saves or loads through the row envelope must
    // override the matching body methods, and the message names the class that did not.
    throw Exception(ClassName() + u".SaveRecordBodyToStream is not implemented");
}

void TkxCollectionItem_::LoadRecordBodyFromStream(TStream*) {
    throw Exception(ClassName() + u".LoadRecordBodyFromStream is not implemented");
}

void TkxCollectionItem_::SaveRecordBodyToXML(const IDOMNode&) {
    throw Exception(ClassName() + u".SaveRecordBodyToXML is not implemented");
}

void TkxCollectionItem_::LoadRecordBodyFromXML(const IDOMNode&) {
    throw Exception(ClassName() + u".LoadRecordBodyFromXML is not implemented");
}

// ---- Text and bytes

UnicodeString TkxCollectionItem_::SaveToXML() {
    return SaveXmlText(u"<" + GetXMLTableName() + u"/>",
                       [this](const IDOMNode& aRoot) { SaveToXMLNode(aRoot); });
}

void TkxCollectionItem_::LoadFromXML(const UnicodeString& aXMLText) {
    TXMLDocument lDocument;
    lDocument.LoadFromText(aXMLText);
    IDOMNode lRoot = lDocument.DocumentElement();
    const UnicodeString lExpected = GetXMLTableName();
    // A document without a root yields an empty name here, so it is reported as a wrong root. The
    // check comes before loading, so a mismatch leaves the row unchanged.
    const UnicodeString lName = lRoot ? lRoot.NodeName() : UnicodeString();
    if (lName != lExpected)
        throw Exception(Format(u"Wrong XML root node (\"%s) for class \"%s\"", {lName, lExpected}));
    LoadFromXMLNode(lRoot);
}

TBytes TkxCollectionItem_::DataAsString() {
    return SaveToBytes([this](TStream* aStream) { SaveToStream(aStream); });
}

void TkxCollectionItem_::SetDataAsString(const TBytes& Value) {
    // The row is cleared first because a loaded status of 0 changes no flag by itself. If the load
    // then fails, the previous data is already gone and the row may be partly filled.
    ClearData();
    LoadFromBytes(Value, [this](TStream* aStream) { LoadFromStream(aStream); });
}

Variant TkxCollectionItem_::DataAsOleVariant() {
    return BytesToVariant(DataAsString());
}

void TkxCollectionItem_::SetDataAsOleVariant(const Variant& Value) {
    // The variant is turned into bytes and takes the same path as SetDataAsString, so it gets the
    // same clearing and there is only one binary format to maintain.
    SetDataAsString(OLEVariantTokxDataString(Value));
}

} // namespace kx
