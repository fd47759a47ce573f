// Change records: one row's change (its key, what happened, the whole row when it is new, the
// changed columns when it is modified) and lists of them, each with a binary stream form.
#pragma once

#include "framework/FrameworkRoutines.h"
#include "rtl/Classes.h"
#include "rtl/System.h"

#include <memory>

namespace kx {

class TPrimaryKey_;
class TkxCollectionItem_;
class TkxMemoryStream;

// {40A4C3FB-CCBF-4638-AC4D-48249C5D37AD}
class IDeltaItem : public virtual IInterface {
public:
    virtual void AddBoolean(Integer aFieldIndex, bool aValue) = 0;
    virtual void AddDateTime(Integer aFieldIndex, TDateTime aValue) = 0;
    virtual void AddFloat(Integer aFieldIndex, double aValue) = 0;
    virtual void AddInteger(Integer aFieldIndex, Integer aValue) = 0;
    virtual void AddString(Integer aFieldIndex, const UnicodeString& aValue) = 0;
    // True when the cursor stands on the first field change.
    virtual bool First() = 0;
    virtual Integer GetCurrentFieldIndex() = 0;
    virtual bool GetIsDeleted() = 0;
    virtual bool GetIsModified() = 0;
    virtual bool GetIsNew() = 0;
    // The whole row of a new-row record, still owned by the record; raises for other records.
    virtual TkxCollectionItem_* GetItem() = 0;
    // Still owned by the record.
    virtual TPrimaryKey_* GetPrimaryKey() = 0;
    // Replaces the whole record by the one read.
    virtual void LoadFromStream(TStream* aStream) = 0;
    // Moves to the start of the following field change, whatever was read of the current one.
    virtual bool Next() = 0;
    virtual bool ReadBoolean() = 0;
    virtual TDateTime ReadDateTime() = 0;
    virtual double ReadFloat() = 0;
    virtual Integer ReadInteger() = 0;
    virtual UnicodeString ReadString() = 0;
    // Appends the record's stream form.
    virtual void SaveToStream(TStream* aStream) = 0;
    // Another row becomes the record's (a row held before is released); none only lets go of
    // the row held, which then belongs to the caller.
    virtual void SetItem(TkxCollectionItem_* aItem) = 0;
};

// {60CBE36A-D6BA-461B-824E-B54D45B34F1B}
class IDeltaItemCollection : public virtual IInterface {
public:
    virtual void Add(const IntfPtr<IDeltaItem>& aItem) = 0;
    virtual Integer GetCount() = 0;
    virtual IntfPtr<IDeltaItem> GetItem(Integer aIndex) = 0;
    virtual void LoadFromStream(TStream* aStream) = 0;
    virtual void SaveToStream(TStream* aStream) = 0;
};

// Lives until the last interface reference goes; owns its key, its row and its change stream.
class TDeltaItem : public TInterfacedObject, public IDeltaItem {
public:
    // Takes ownership of the key.
    TDeltaItem(TPrimaryKey_* aPrimaryKey, TkxUpdateType aUpdateType);
    ~TDeltaItem() override;

    void AddBoolean(Integer aFieldIndex, bool aValue) override;
    void AddDateTime(Integer aFieldIndex, TDateTime aValue) override;
    void AddFloat(Integer aFieldIndex, double aValue) override;
    void AddInteger(Integer aFieldIndex, Integer aValue) override;
    void AddString(Integer aFieldIndex, const UnicodeString& aValue) override;
    bool First() override;
    Integer GetCurrentFieldIndex() override { return FCurrentFieldIndex; }
    bool GetIsDeleted() override { return FUpdateType == kxutDeleted; }
    bool GetIsModified() override { return FUpdateType == kxutModified; }
    bool GetIsNew() override { return FUpdateType == kxutNew; }
    TkxCollectionItem_* GetItem() override;
    TPrimaryKey_* GetPrimaryKey() override { return FPrimaryKey; }
    void LoadFromStream(TStream* aStream) override;
    bool Next() override;
    bool ReadBoolean() override;
    TDateTime ReadDateTime() override;
    double ReadFloat() override;
    Integer ReadInteger() override;
    UnicodeString ReadString() override;
    void SaveToStream(TStream* aStream) override;
    void SetItem(TkxCollectionItem_* aItem) override;

    TkxUpdateType UpdateType() const noexcept { return FUpdateType; }
    Integer Count() const noexcept { return FCount; }
    // The field changes as stored (none before the first one is added).
    TkxMemoryStream* DeltaStream() const noexcept { return FDeltaStream.get(); }

protected:
    void SaveFieldIndexToDeltaStream(Integer aFieldIndex);

private:
    // Positions the stream on the current change's type code and checks it against aTypeCode.
    void StartRead(Byte aTypeCode);
    // Bytes of the field change that starts at aOffset.
    Int64 FieldChangeSize(Int64 aOffset);
    void ReleaseContent();

    Integer FCount = 0;
    Integer FCurrentFieldIndex = 0;
    Integer FCurrentIndex = 0;
    std::unique_ptr<TkxMemoryStream> FDeltaStream;
    TkxCollectionItem_* FItem = nullptr;
    TPrimaryKey_* FPrimaryKey = nullptr;
    TkxUpdateType FUpdateType = kxutNone;
    // Offset of the current field change; -1 before First.
    Int64 FCurrentOffset = -1;
};

// A list of change records; each single list operation is guarded by the list's own lock.
class TDeltaItemCollection : public TInterfacedObject, public IDeltaItemCollection {
public:
    TDeltaItemCollection();

    void Add(const IntfPtr<IDeltaItem>& aItem) override;
    Integer GetCount() override;
    // The interface list's index error outside 0 .. count - 1.
    IntfPtr<IDeltaItem> GetItem(Integer aIndex) override;
    void LoadFromStream(TStream* aStream) override;
    void SaveToStream(TStream* aStream) override;

private:
    IntfPtr<IInterfaceList> FItems;
};

} // namespace kx
