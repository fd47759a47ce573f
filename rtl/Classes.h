// Streams, pointer and interface lists and string lists of the runtime layer.
#pragma once

#include "rtl/SyncObjs.h"
#include "rtl/SysUtils.h"
#include "rtl/System.h"

#include <cstring>
#include <functional>
#include <vector>

namespace kx {

// ---------------------------------------------------------------------------------------------
// Streams

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// A byte stream with a position. Read and Write move as far as they can and give the count
// moved; ReadBuffer and WriteBuffer move all or raise EReadError "Stream read error" /
// EWriteError "Stream write error".
class TStream : public TObject {
public:
    virtual Int64 Read(void* aBuffer, Int64 aCount) = 0;
    virtual Int64 Write(const void* aBuffer, Int64 aCount) = 0;
    virtual Int64 Seek(Int64 aOffset, TSeekOrigin aOrigin) = 0;
    virtual Int64 Size();
    virtual void SetSize(Int64 aNewSize);

    Int64 Position() { return Seek(0, soCurrent); }
    void SetPosition(Int64 aPosition) { Seek(aPosition, soBeginning); }
    // Bytes between the position and the end (0 when the position is past it).
    Int64 Remaining();
    void ReadBuffer(void* aBuffer, Int64 aCount);
    void WriteBuffer(const void* aBuffer, Int64 aCount);
    // Copies aCount bytes from the source's position; aCount 0 copies the whole source from its
    // start. Gives the count copied.
    Int64 CopyFrom(TStream& aSource, Int64 aCount);
    // True when ReadBuffer and WriteBuffer move bytes inline within a memory block: several
    // small writes then cost less than gathering them into one.
    bool InlineBuffers() const noexcept { return FInlineMemory; }
    // For a reader or writer of many values that checks its own bounds: when the stream moves
    // bytes inline, aAt := the block at the position, aReadable := the bytes up to the end and
    // aWritable := the room up to the capacity, and true. Whatever it then reads or writes
    // there it passes to InlineAdvance, which moves the position (and the end) on.
    bool InlineBlock(Byte*& aAt, Int64& aReadable, Int64& aWritable) noexcept;
    void InlineAdvance(Int64 aCount) noexcept;

private:
    friend class TMemoryStream;
    Int64 RemainingCall();
    void ReadBufferCall(void* aBuffer, Int64 aCount);
    void WriteBufferCall(const void* aBuffer, Int64 aCount);

    // True for a memory stream whose class keeps TMemoryStream's Read, Write, Seek and Size:
    // ReadBuffer, WriteBuffer and Remaining then work on its block inline, without a virtual
    // call per value (see TMemoryStream::SetInlineAccess).
    bool FInlineMemory = false;
};

// A stream over one growing block of memory. The capacity changes only through Realloc, which
// a subclass may override to change the growth rule.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;

    Int64 Read(void* aBuffer, Int64 aCount) override;
    Int64 Write(const void* aBuffer, Int64 aCount) override;
    Int64 Seek(Int64 aOffset, TSeekOrigin aOrigin) override;
    Int64 Size() override { return FSize; }
    // New bytes read as zero; a position beyond the new end moves to the end.
    void SetSize(Int64 aNewSize) override;

    void* Memory() const noexcept { return FMemory; }
    Int64 Capacity() const noexcept { return FCapacity; }
    void Clear();
    // Replaces the content by the whole of aStream (read from its start).
    void LoadFromStream(TStream& aStream);
    void SaveToStream(TStream& aStream);
    void LoadFromFile(const UnicodeString& aFileName);
    void SaveToFile(const UnicodeString& aFileName);

    static constexpr Int64 MemoryDelta = 8192;

protected:
    // A subclass calls this from its constructor when it declares Read, Write, Seek and Size
    // final without changing them (Realloc may still be overridden: growth always goes through
    // Write). The frequent small reads and writes then skip the virtual calls.
    void SetInlineAccess() noexcept { FInlineMemory = true; }
    // Sets the capacity to what Realloc gives for aNewCapacity.
    void SetCapacity(Int64 aNewCapacity);
    // Base rule: a positive request that differs from the current size is rounded up to a
    // multiple of MemoryDelta; 0 frees the block. Gives the (re)allocated block; may change
    // aNewCapacity. Raises EOutOfMemory "Out of memory while expanding memory stream".
    virtual void* Realloc(Int64& aNewCapacity);

private:
    friend class TStream;
    // The inline forms: false when the bytes do not lie within the block as it is (the virtual
    // call then does the work, growth and errors included).
    bool ReadInBlock(void* aBuffer, Int64 aCount) noexcept {
        if (aCount <= 0 || FPosition < 0 || FPosition > FSize || aCount > FSize - FPosition) return false;
        std::memcpy(aBuffer, FMemory + FPosition, static_cast<size_t>(aCount));
        FPosition += aCount;
        return true;
    }
    bool WriteInBlock(const void* aBuffer, Int64 aCount) noexcept {
        if (aCount <= 0 || FPosition < 0 || FPosition > FSize || aCount > FCapacity - FPosition) return false;
        std::memcpy(FMemory + FPosition, aBuffer, static_cast<size_t>(aCount));
        FPosition += aCount;
        if (FPosition > FSize) FSize = FPosition;
        return true;
    }

    Byte* FMemory = nullptr;
    Int64 FSize = 0;
    Int64 FPosition = 0;
    Int64 FCapacity = 0;
};

inline Int64 TStream::Remaining() {
    if (FInlineMemory) {
        const auto* m = static_cast<const TMemoryStream*>(this);
        return m->FPosition < m->FSize ? m->FSize - m->FPosition : 0;
    }
    return RemainingCall();
}

inline bool TStream::InlineBlock(Byte*& aAt, Int64& aReadable, Int64& aWritable) noexcept {
    if (!FInlineMemory) return false;
    auto* m = static_cast<TMemoryStream*>(this);
    if (m->FPosition < 0 || m->FPosition > m->FSize) return false;
    aAt = m->FMemory + m->FPosition;
    aReadable = m->FSize - m->FPosition;
    aWritable = m->FCapacity - m->FPosition;
    return true;
}

inline void TStream::InlineAdvance(Int64 aCount) noexcept {
    auto* m = static_cast<TMemoryStream*>(this);
    m->FPosition += aCount;
    if (m->FPosition > m->FSize) m->FSize = m->FPosition;
}

inline void TStream::ReadBuffer(void* aBuffer, Int64 aCount) {
    if (FInlineMemory && static_cast<TMemoryStream*>(this)->ReadInBlock(aBuffer, aCount)) return;
    ReadBufferCall(aBuffer, aCount);
}

inline void TStream::WriteBuffer(const void* aBuffer, Int64 aCount) {
    if (FInlineMemory && static_cast<TMemoryStream*>(this)->WriteInBlock(aBuffer, aCount)) return;
    WriteBufferCall(aBuffer, aCount);
}

// A memory stream that starts with the given bytes.
class TBytesStream : public TMemoryStream {
public:
    explicit TBytesStream(const TBytes& aBytes = {});
    TBytes Bytes() const;
};

enum : Word {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

// A file opened with fmCreate (create or empty) or fmOpenRead/Write/ReadWrite; the share flags
// are accepted and ignored. Failures: EFCreateError "Cannot create file \"%s\". %s" or
// EFOpenError "Cannot open file \"%s\". %s" with the system's reason.
class TFileStream : public TStream {
public:
    TFileStream(const UnicodeString& aFileName, Word aMode);
    ~TFileStream() override;
    Int64 Read(void* aBuffer, Int64 aCount) override;
    Int64 Write(const void* aBuffer, Int64 aCount) override;
    Int64 Seek(Int64 aOffset, TSeekOrigin aOrigin) override;
    void SetSize(Int64 aNewSize) override;
    const UnicodeString& FileName() const noexcept { return FFileName; }

private:
    UnicodeString FFileName;
    int FHandle = -1;
};

// ---------------------------------------------------------------------------------------------
// Pointer list

enum TListNotification { lnAdded, lnExtracted, lnDeleted };
using TListSortCompare = Integer (*)(void* aItem1, void* aItem2);

// Index errors raise EListError "List index out of bounds (%d)"; capacity and count errors
// "List capacity out of bounds (%d)" and "List count out of bounds (%d)".
class TList : public TObject {
public:
    TList() = default;
    ~TList() override = default;

    Integer Add(void* aItem);
    void Insert(Integer aIndex, void* aItem);
    void Delete(Integer aIndex);
    // Index it had, or -1.
    Integer Remove(void* aItem);
    // Takes the item out without the deleted notification; gives it or nullptr.
    void* Extract(void* aItem);
    Integer IndexOf(const void* aItem) const;
    void Clear();
    void Exchange(Integer aIndex1, Integer aIndex2);
    void Move(Integer aCurIndex, Integer aNewIndex);
    void* First() const;
    void* Last() const;
    // Removes the nullptr items.
    void Pack();
    // Quicksort (not stable); negative when aItem1 goes first. A TListSortCompare fits too.
    void Sort(const std::function<Integer(void*, void*)>& aCompare);

    Integer Count() const noexcept { return static_cast<Integer>(FList.size()); }
    void SetCount(Integer aNewCount);
    Integer Capacity() const noexcept { return static_cast<Integer>(FList.capacity()); }
    void SetCapacity(Integer aNewCapacity);
    void* Get(Integer aIndex) const;
    void Put(Integer aIndex, void* aItem);
    void* operator[](Integer aIndex) const { return Get(aIndex); }
    void* const* List() const noexcept { return FList.data(); }

    [[noreturn]] static void Error(const char16_t* aPattern, Integer aData);

protected:
    // Called after an item was added and before one is deleted or extracted. A subclass that
    // owns its items must Clear() in its own destructor: this base does not call back then.
    virtual void Notify(void* aItem, TListNotification aAction);

private:
    std::vector<void*> FList;
};

// A list of objects that frees them when they leave it (OwnsObjects, default true).
class TObjectList : public TList {
public:
    explicit TObjectList(bool aOwnsObjects = true) : FOwnsObjects(aOwnsObjects) {}
    ~TObjectList() override { Clear(); }
    Integer Add(TObject* aObject) { return TList::Add(aObject); }
    TObject* Items(Integer aIndex) const { return static_cast<TObject*>(Get(aIndex)); }
    Integer IndexOf(const TObject* aObject) const { return TList::IndexOf(aObject); }
    bool OwnsObjects() const noexcept { return FOwnsObjects; }
    void SetOwnsObjects(bool aValue) noexcept { FOwnsObjects = aValue; }

protected:
    void Notify(void* aItem, TListNotification aAction) override;

private:
    bool FOwnsObjects;
};

// ---------------------------------------------------------------------------------------------
// Interface list: counted references in insertion order, every operation under the list's own
// re-entrant lock (Lock/Unlock bracket several calls).

class IInterfaceList : public virtual IInterface {
public:
    virtual IntfPtr<IInterface> Get(Integer aIndex) = 0;
    virtual void Put(Integer aIndex, const IntfPtr<IInterface>& aItem) = 0;
    virtual Integer Count() = 0;
    virtual void SetCount(Integer aNewCount) = 0;
    virtual Integer Capacity() = 0;
    virtual void SetCapacity(Integer aNewCapacity) = 0;
    virtual Integer Add(const IntfPtr<IInterface>& aItem) = 0;
    virtual void Clear() = 0;
    virtual void Delete(Integer aIndex) = 0;
    virtual void Exchange(Integer aIndex1, Integer aIndex2) = 0;
    virtual IntfPtr<IInterface> First() = 0;
    // By identity; -1 when absent.
    virtual Integer IndexOf(const IInterface* aItem) = 0;
    virtual void Insert(Integer aIndex, const IntfPtr<IInterface>& aItem) = 0;
    virtual IntfPtr<IInterface> Last() = 0;
    // Index it had, or -1.
    virtual Integer Remove(const IInterface* aItem) = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

class TInterfaceList : public TInterfacedObject, public IInterfaceList {
public:
    IntfPtr<IInterface> Get(Integer aIndex) override;
    void Put(Integer aIndex, const IntfPtr<IInterface>& aItem) override;
    Integer Count() override;
    void SetCount(Integer aNewCount) override;
    Integer Capacity() override;
    void SetCapacity(Integer aNewCapacity) override;
    Integer Add(const IntfPtr<IInterface>& aItem) override;
    void Clear() override;
    void Delete(Integer aIndex) override;
    void Exchange(Integer aIndex1, Integer aIndex2) override;
    IntfPtr<IInterface> First() override;
    Integer IndexOf(const IInterface* aItem) override;
    void Insert(Integer aIndex, const IntfPtr<IInterface>& aItem) override;
    IntfPtr<IInterface> Last() override;
    Integer Remove(const IInterface* aItem) override;
    void Lock() override { FLock.Enter(); }
    void Unlock() override { FLock.Leave(); }

private:
    TCriticalSection FLock;
    std::vector<IntfPtr<IInterface>> FList;
};

// ---------------------------------------------------------------------------------------------
// String lists

using TNotifyEvent = std::function<void(TObject* aSender)>;

// An ordered sequence of texts, each with an attached object pointer (not owned unless the
// concrete list says so).
class TStrings : public TObject {
public:
    virtual Integer Count() const = 0;
    virtual const UnicodeString& Get(Integer aIndex) const = 0;
    virtual void Put(Integer aIndex, const UnicodeString& aText);
    virtual TObject* GetObject(Integer aIndex) const;
    virtual void PutObject(Integer aIndex, TObject* aObject);
    virtual void Insert(Integer aIndex, const UnicodeString& aText) = 0;
    virtual void InsertObject(Integer aIndex, const UnicodeString& aText, TObject* aObject);
    virtual void Delete(Integer aIndex) = 0;
    virtual void Clear() = 0;
    virtual Integer Add(const UnicodeString& aText);
    virtual Integer AddObject(const UnicodeString& aText, TObject* aObject);
    virtual Integer IndexOf(const UnicodeString& aText) const;
    virtual Integer IndexOfName(const UnicodeString& aName) const;
    Integer IndexOfObject(const TObject* aObject) const;
    virtual void Exchange(Integer aIndex1, Integer aIndex2);
    virtual void Move(Integer aCurIndex, Integer aNewIndex);
    void Append(const UnicodeString& aText) { Add(aText); }
    void AddStrings(const TStrings& aStrings);
    // Copies texts, objects and the delimiter settings.
    virtual void Assign(const TStrings& aSource);
    bool Equals(const TStrings& aOther) const;

    const UnicodeString& operator[](Integer aIndex) const { return Get(aIndex); }
    const UnicodeString& Strings(Integer aIndex) const { return Get(aIndex); }

    // Name=value entries.
    UnicodeString Names(Integer aIndex) const;
    UnicodeString ValueFromIndex(Integer aIndex) const;
    UnicodeString Values(const UnicodeString& aName) const;
    // An empty value deletes the entry.
    void SetValue(const UnicodeString& aName, const UnicodeString& aValue);

    // Every entry followed by LineBreak.
    UnicodeString Text() const;
    // Splits at CR, LF and CR LF; a NUL ends the text.
    void SetText(std::u16string_view aText);
    // Entries joined by Delimiter; an entry holding the delimiter, the quote character or a
    // character from 1 to 32 (without StrictDelimiter) is quoted with QuoteChar (doubled
    // inside); one empty entry gives two quote characters.
    UnicodeString DelimitedText() const;
    void SetDelimitedText(std::u16string_view aText);
    // DelimitedText with ',' and '"'.
    UnicodeString CommaText() const;
    void SetCommaText(std::u16string_view aText);

    char16_t Delimiter = u',';
    char16_t QuoteChar = u'"';
    char16_t NameValueSeparator = u'=';
    bool StrictDelimiter = false;
    UnicodeString LineBreak = u"\r\n";

    void BeginUpdate();
    void EndUpdate();
    Integer UpdateCount() const noexcept { return FUpdateCount; }

    void LoadFromStream(TStream& aStream);
    void SaveToStream(TStream& aStream) const;
    // UTF-8 text (a byte-order mark is skipped when present).
    void LoadFromFile(const UnicodeString& aFileName);
    void SaveToFile(const UnicodeString& aFileName) const;

protected:
    // Ordering and equality of two texts; the base folds case fully.
    virtual Integer CompareStrings(const UnicodeString& a, const UnicodeString& b) const;
    virtual void SetUpdateState(bool) {}
    [[noreturn]] static void Error(const char16_t* aPattern, Integer aData);

private:
    UnicodeString JoinDelimited(char16_t aDelimiter, char16_t aQuote, bool aStrict) const;
    void SplitDelimited(std::u16string_view aText, char16_t aDelimiter, char16_t aQuote, bool aStrict);
    Integer FUpdateCount = 0;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList;
// Negative when the entry at aIndex1 goes first.
using TStringListSortCompare = Integer (*)(TStringList* aList, Integer aIndex1, Integer aIndex2);

// Unsorted unless Sorted is set. A sorted list keeps its order by CompareStrings (the full
// case fold, or ordinal with CaseSensitive) and refuses Insert/Put with EStringListError
// "Operation not allowed on sorted list"; Duplicates decides what Add does with a text already
// present (dupError: "String list does not allow duplicates"). Index errors raise
// EStringListError "List index out of bounds (%d)".
class TStringList : public TStrings {
public:
    TStringList() = default;
    explicit TStringList(bool aOwnsObjects) : FOwnsObjects(aOwnsObjects) {}
    ~TStringList() override;

    Integer Count() const override { return static_cast<Integer>(FList.size()); }
    const UnicodeString& Get(Integer aIndex) const override;
    void Put(Integer aIndex, const UnicodeString& aText) override;
    TObject* GetObject(Integer aIndex) const override;
    void PutObject(Integer aIndex, TObject* aObject) override;
    void Insert(Integer aIndex, const UnicodeString& aText) override;
    void InsertObject(Integer aIndex, const UnicodeString& aText, TObject* aObject) override;
    void Delete(Integer aIndex) override;
    void Clear() override;
    Integer Add(const UnicodeString& aText) override;
    Integer AddObject(const UnicodeString& aText, TObject* aObject) override;
    Integer IndexOf(const UnicodeString& aText) const override;
    void Exchange(Integer aIndex1, Integer aIndex2) override;

    // Binary search of a sorted list: true when found; aIndex is where the text is or would go.
    virtual bool Find(const UnicodeString& aText, Integer& aIndex) const;
    virtual void Sort();
    void CustomSort(TStringListSortCompare aCompare);

    bool Sorted() const noexcept { return FSorted; }
    void SetSorted(bool aValue);
    TDuplicates Duplicates() const noexcept { return FDuplicates; }
    void SetDuplicates(TDuplicates aValue) noexcept { FDuplicates = aValue; }
    bool CaseSensitive() const noexcept { return FCaseSensitive; }
    void SetCaseSensitive(bool aValue);
    bool OwnsObjects() const noexcept { return FOwnsObjects; }
    void SetOwnsObjects(bool aValue) noexcept { FOwnsObjects = aValue; }
    Integer Capacity() const noexcept { return static_cast<Integer>(FList.capacity()); }
    void SetCapacity(Integer aNewCapacity);

    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

protected:
    Integer CompareStrings(const UnicodeString& a, const UnicodeString& b) const override;
    void SetUpdateState(bool aUpdating) override;
    // Runs after every change of texts or order, whatever the update state (for caches).
    virtual void Modified() {}
    void Changing();
    void Changed();
    void InsertItem(Integer aIndex, const UnicodeString& aText, TObject* aObject);
    void ExchangeItems(Integer aIndex1, Integer aIndex2);

private:
    struct TItem {
        UnicodeString FString;
        TObject* FObject = nullptr;
    };
    void QuickSort(Integer aL, Integer aR, TStringListSortCompare aCompare);
    std::vector<TItem> FList;
    bool FSorted = false;
    TDuplicates FDuplicates = dupIgnore;
    bool FCaseSensitive = false;
    bool FOwnsObjects = false;
};

} // namespace kx
