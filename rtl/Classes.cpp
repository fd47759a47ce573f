/*
 * Implements in-memory and file byte streams, pointer and interface lists, and string lists with
 * text and delimited conversions. Stream helpers such as ReadBufferCall and CopyFrom rest on the
 * virtual Read, Write and Seek, and turn a short transfer into an exception. TList reports items
 * through Notify, which TObjectList uses to free what it owns, while TInterfaceList guards its
 * vector with a lock. TStrings builds its operations on a few virtual primitives (Get, Insert,
 * Delete, Count), and TStringList supplies them over a vector of text and object pairs. On a
 * sorted TStringList lookups are binary searches, so text may enter only at the place Find gives.
 * Bulk changes run between BeginUpdate and EndUpdate, so that OnChange waits until the outermost
 * pair closes.
 */
#include "rtl/Classes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

// ---------------------------------------------------------------------------------------------
// TStream

Int64 TStream::Size() {
    // The size is found by seeking to the end, so the old position is kept first and put back
    // afterwards. The position moves for a moment, which is why this method cannot be const.
    const Int64 lPos = Seek(0, soCurrent);
    const Int64 lSize = Seek(0, soEnd);
    Seek(lPos, soBeginning);
    return lSize;
}

void TStream::SetSize(Int64) {}

Int64 TStream::RemainingCall() {
    // The position may stand past the end after a Seek, which would make the difference negative:
    // size 10 and position 12 give 0, not -2.
    const Int64 lRest = Size() - Position();
    return lRest > 0 ? lRest : 0;
}

void TStream::ReadBufferCall(void* aBuffer, Int64 aCount) {
    // All or nothing for the caller: a Read that delivers fewer bytes than asked raises, though
    // the bytes it did deliver are already in the buffer and the position has moved. A count of 0
    // succeeds without calling Read.
    if (aCount < 0 || (aCount != 0 && Read(aBuffer, aCount) != aCount))
        throw EReadError(u"Stream read error");
}

void TStream::WriteBufferCall(const void* aBuffer, Int64 aCount) {
    if (aCount < 0 || (aCount != 0 && Write(aBuffer, aCount) != aCount))
        throw EWriteError(u"Stream write error");
}

// A count of 0 means the whole source from its start, whatever its position was; any other count
// copies from the current position. The data goes through a buffer of at most 0xF000 (61440)
// bytes, so 100000 bytes pass as 61440 and then 38560. A source that runs short raises in
// ReadBuffer, with the earlier blocks already written. Gives the number of bytes copied.
Int64 TStream::CopyFrom(TStream& aSource, Int64 aCount) {
    if (aCount == 0) {
        aSource.SetPosition(0);
        aCount = aSource.Size();
    }
    const Int64 lTotal = aCount;
    std::vector<Byte> lBuf(static_cast<size_t>(std::min<Int64>(aCount, 0xF000)));
    while (aCount > 0) {
        const Int64 n = std::min<Int64>(aCount, static_cast<Int64>(lBuf.size()));
        aSource.ReadBuffer(lBuf.data(), n);
        WriteBuffer(lBuf.data(), n);
        aCount -= n;
    }
    return lTotal;
}

// ---------------------------------------------------------------------------------------------
// TMemoryStream

TMemoryStream::~TMemoryStream() {
    std::free(FMemory);
}

// Gives the block for the wanted capacity and writes the rounded capacity back through the
// reference, but leaves the fields to SetCapacity. Each failure throws before the old block is
// touched, so the stream keeps its contents.
void* TMemoryStream::Realloc(Int64& aNewCapacity) {
    if (aNewCapacity < 0) throw EOutOfMemory(u"Out of memory while expanding memory stream");
    // A capacity equal to the current size is taken exactly, so a stream can be trimmed to its
    // contents; other sizes are rounded up to a multiple of MemoryDelta, so that many small writes
    // do not each reallocate.
    if (aNewCapacity > 0 && aNewCapacity != FSize) {
        // The addition below must not overflow a signed value, so the limit is tested by
        // subtracting from the maximum instead.
        if (aNewCapacity > std::numeric_limits<Int64>::max() - (MemoryDelta - 1))
            throw EOutOfMemory(u"Out of memory while expanding memory stream");
        // Adding the delta less one and masking the low bits rounds up; the mask works only while
        // MemoryDelta is a power of two.
        aNewCapacity = (aNewCapacity + (MemoryDelta - 1)) & ~(MemoryDelta - 1);
    }
    if (aNewCapacity == FCapacity) return FMemory;
    if (aNewCapacity == 0) {
        std::free(FMemory);
        return nullptr;
    }
    // Matters only where size_t is narrower than 64 bits; there the cast below would cut the
    // number off.
    if (static_cast<UInt64>(aNewCapacity) > std::numeric_limits<size_t>::max() / 2)
        throw EOutOfMemory(u"Out of memory while expanding memory stream");
    // A failed realloc leaves the old block valid, and FMemory still points to it because the
    // result goes to a local first.
    void* p = std::realloc(FMemory, static_cast<size_t>(aNewCapacity));
    if (!p) throw EOutOfMemory(u"Out of memory while expanding memory stream");
    return p;
}

void TMemoryStream::SetCapacity(Int64 aNewCapacity) {
    // Realloc may raise aNewCapacity, so FCapacity must be taken from it after the call. A
    // capacity below the size cuts the contents; the position is left where it was.
    Byte* p = static_cast<Byte*>(Realloc(aNewCapacity));
    FMemory = p;
    FCapacity = aNewCapacity;
    if (FSize > FCapacity) FSize = FCapacity;
}

Int64 TMemoryStream::Read(void* aBuffer, Int64 aCount) {
    // Seek does not clamp, so the position may be negative or past the end; both read as no data.
    if (FPosition < 0 || aCount <= 0 || FPosition >= FSize) return 0;
    const Int64 n = std::min(aCount, FSize - FPosition);
    std::memcpy(aBuffer, FMemory + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

Int64 TMemoryStream::Write(const void* aBuffer, Int64 aCount) {
    if (FPosition < 0 || aCount <= 0) return 0;
    // Keeps FPosition + aCount from overflowing. Giving 0 here makes WriteBuffer raise its write
    // error.
    if (aCount > std::numeric_limits<Int64>::max() - FPosition) return 0;
    const Int64 lEnd = FPosition + aCount;
    // Only a write that ends past the current size grows the stream. With size 3, position 5 and 2
    // bytes to write, lEnd is 7: bytes 3 and 4 are zeroed, 5 and 6 are written and the size
    // becomes 7. An overwrite inside the contents leaves the size alone.
    if (lEnd > FSize) {
        if (lEnd > FCapacity) SetCapacity(lEnd);
        // A write past the end leaves no stale bytes in the gap.
        if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
        FSize = lEnd;
    }
    std::memcpy(FMemory + FPosition, aBuffer, static_cast<size_t>(aCount));
    FPosition = lEnd;
    return aCount;
}

// The offset is applied without a range check, so a position outside the contents is possible;
// Read and Write deal with it when they run.
Int64 TMemoryStream::Seek(Int64 aOffset, TSeekOrigin aOrigin) {
    switch (aOrigin) {
    case soBeginning:
        FPosition = aOffset;
        break;
    case soCurrent:
        FPosition += aOffset;
        break;
    case soEnd:
        FPosition = FSize + aOffset;
        break;
    }
    return FPosition;
}

void TMemoryStream::SetSize(Int64 aNewSize) {
    if (aNewSize < 0) throw EOutOfMemory(u"Out of memory while expanding memory stream");
    // The old size is taken before SetCapacity, which may lower FSize. Growth is zero-filled from
    // that point, since realloc leaves new bytes undefined, and a position beyond the new end is
    // pulled back to it.
    const Int64 lOld = FSize;
    SetCapacity(aNewSize);
    FSize = aNewSize;
    if (aNewSize > lOld) std::memset(FMemory + lOld, 0, static_cast<size_t>(aNewSize - lOld));
    if (FPosition > aNewSize) FPosition = aNewSize;
}

void TMemoryStream::Clear() {
    SetCapacity(0);
    FSize = 0;
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& aStream) {
    // Loads the whole source regardless of where it stood and replaces the present contents. The
    // position ends at 0, ready to read, while the source is left at its end.
    aStream.SetPosition(0);
    const Int64 n = aStream.Size();
    SetSize(n);
    FPosition = 0;
    if (n != 0) aStream.ReadBuffer(FMemory, n);
}

void TMemoryStream::SaveToStream(TStream& aStream) {
    // Writes straight from the memory block, so this stream's own position neither matters nor
    // changes.
    if (FSize != 0) aStream.WriteBuffer(FMemory, FSize);
}

void TMemoryStream::LoadFromFile(const UnicodeString& aFileName) {
    TFileStream f(aFileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const UnicodeString& aFileName) {
    TFileStream f(aFileName, fmCreate);
    SaveToStream(f);
}

TBytesStream::TBytesStream(const TBytes& aBytes) {
    // Writing the bytes leaves the position at the end, so it is set back to 0 for the first
    // reader.
    if (!aBytes.empty()) WriteBuffer(aBytes.data(), static_cast<Int64>(aBytes.size()));
    SetPosition(0);
}

TBytes TBytesStream::Bytes() const {
    const Byte* p = static_cast<const Byte*>(Memory());
    // Gives a copy of the whole contents, independent of the position. The cast is needed because
    // Size is not const. A stream with no block gives an empty array.
    return p ? TBytes(p, p + const_cast<TBytesStream*>(this)->Size()) : TBytes();
}

// ---------------------------------------------------------------------------------------------
// TFileStream

TFileStream::TFileStream(const UnicodeString& aFileName, Word aMode) : FFileName(aFileName) {
    const std::string lPath = ToUtf8(aFileName);
    // Creation is recognised by the high byte; otherwise the low two bits choose the access, with
    // reading as the default. Creating empties an existing file, and O_CLOEXEC keeps the handle
    // out of programs started later.
    if ((aMode & 0xFF00) == fmCreate) {
        FHandle = ::open(lPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (FHandle < 0) {
            // errno is saved at once, because building the message allocates and may change it.
            const int lError = errno;
            throw EFCreateError(u"Cannot create file \"" + aFileName + u"\". " + SysErrorMessage(lError));
        }
        return;
    }
    int lFlags = O_RDONLY;
    if ((aMode & 3) == fmOpenWrite) lFlags = O_WRONLY;
    if ((aMode & 3) == fmOpenReadWrite) lFlags = O_RDWR;
    FHandle = ::open(lPath.c_str(), lFlags | O_CLOEXEC);
    if (FHandle < 0) {
        const int lError = errno;
        throw EFOpenError(u"Cannot open file \"" + aFileName + u"\". " + SysErrorMessage(lError));
    }
    // A folder opens for reading only; its reported size is no byte count, so it is refused as
    // opening it for writing would be.
    struct stat lStat;
    // The handle has to be closed by hand here: the destructor does not run for an object whose
    // constructor throws.
    if (::fstat(FHandle, &lStat) == 0 && S_ISDIR(lStat.st_mode)) {
        ::close(std::exchange(FHandle, -1));
        throw EFOpenError(u"Cannot open file \"" + aFileName + u"\". " + SysErrorMessage(EISDIR));
    }
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

Int64 TFileStream::Read(void* aBuffer, Int64 aCount) {
    Int64 lDone = 0;
    // One read call may deliver less than asked, for example from a pipe, so the loop goes on
    // until the count is reached, the end comes or an error occurs. A call interrupted by a signal
    // is repeated. An error gives the bytes read so far, which ReadBuffer then sees as a short
    // read.
    while (lDone < aCount) {
        const ssize_t n =
            ::read(FHandle, static_cast<Byte*>(aBuffer) + lDone, static_cast<size_t>(aCount - lDone));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        lDone += n;
    }
    return lDone;
}

Int64 TFileStream::Write(const void* aBuffer, Int64 aCount) {
    // The loop works as in Read: partial writes are continued and interrupted ones repeated. A
    // full disk therefore shows as a count lower than asked.
    Int64 lDone = 0;
    while (lDone < aCount) {
        const ssize_t n =
            ::write(FHandle, static_cast<const Byte*>(aBuffer) + lDone, static_cast<size_t>(aCount - lDone));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        lDone += n;
    }
    return lDone;
}

Int64 TFileStream::Seek(Int64 aOffset, TSeekOrigin aOrigin) {
    const int lWhence = aOrigin == soBeginning ? SEEK_SET : (aOrigin == soCurrent ? SEEK_CUR : SEEK_END);
    return ::lseek(FHandle, aOffset, lWhence);
}

void TFileStream::SetSize(Int64 aNewSize) {
    if (::ftruncate(FHandle, aNewSize) != 0) throw EWriteError(u"Stream write error");
    // ftruncate does not move the file position, so after shrinking it could stand past the new
    // end, and the next write would leave a gap of zeros.
    if (Position() > aNewSize) Seek(0, soEnd);
}

// ---------------------------------------------------------------------------------------------
// TList

void TList::Error(const char16_t* aPattern, Integer aData) {
    // Callers go straight on to use the index after this call, so it must leave by an exception
    // and not return.
    throw EListError(Format(aPattern, {aData}));
}

// Hook for descendants: called after an item has entered or left the list. Null items are not
// reported by Add, Insert, Delete and Put.
void TList::Notify(void*, TListNotification) {}

Integer TList::Add(void* aItem) {
    FList.push_back(aItem);
    if (aItem) Notify(aItem, lnAdded);
    return Count() - 1;
}

void TList::Insert(Integer aIndex, void* aItem) {
    if (aIndex < 0 || aIndex > Count()) Error(u"List index out of bounds (%d)", aIndex);
    FList.insert(FList.begin() + aIndex, aItem);
    if (aItem) Notify(aItem, lnAdded);
}

void TList::Delete(Integer aIndex) {
    if (aIndex < 0 || aIndex >= Count()) Error(u"List index out of bounds (%d)", aIndex);
    // The item is taken out before Notify runs, so code run by the notification, such as a
    // destructor, no longer finds it in the list.
    void* p = FList[static_cast<size_t>(aIndex)];
    FList.erase(FList.begin() + aIndex);
    if (p) Notify(p, lnDeleted);
}

Integer TList::Remove(void* aItem) {
    const Integer i = IndexOf(aItem);
    if (i >= 0) Delete(i);
    return i;
}

// Removes the first match without lnDeleted, so an owning TObjectList does not free it and the
// caller becomes responsible for it. Gives null when the item is not held.
void* TList::Extract(void* aItem) {
    const Integer i = IndexOf(aItem);
    if (i < 0) return nullptr;
    FList.erase(FList.begin() + i);
    Notify(aItem, lnExtracted);
    return aItem;
}

Integer TList::IndexOf(const void* aItem) const {
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i] == aItem) return static_cast<Integer>(i);
    return -1;
}

void TList::Clear() {
    // Goes through SetCount and so through Delete, which gives each non-null item its lnDeleted
    // notification; clearing the vector directly would leave owned objects unfreed.
    SetCount(0);
    FList.shrink_to_fit();
}

void TList::Exchange(Integer aIndex1, Integer aIndex2) {
    if (aIndex1 < 0 || aIndex1 >= Count()) Error(u"List index out of bounds (%d)", aIndex1);
    if (aIndex2 < 0 || aIndex2 >= Count()) Error(u"List index out of bounds (%d)", aIndex2);
    std::swap(FList[static_cast<size_t>(aIndex1)], FList[static_cast<size_t>(aIndex2)]);
}

void TList::Move(Integer aCurIndex, Integer aNewIndex) {
    // aNewIndex is the item's place in the finished list: moving 0 to 2 in A, B, C, D first gives
    // B, C, D and then B, C, A, D. No notification is sent, as the item stays in the list. Get
    // checks aCurIndex.
    if (aCurIndex == aNewIndex) return;
    if (aNewIndex < 0 || aNewIndex >= Count()) Error(u"List index out of bounds (%d)", aNewIndex);
    void* p = Get(aCurIndex);
    FList.erase(FList.begin() + aCurIndex);
    FList.insert(FList.begin() + aNewIndex, p);
}

void* TList::First() const {
    // An empty list raises the index error here and in Last; it does not give null.
    return Get(0);
}
void* TList::Last() const {
    return Get(Count() - 1);
}

void TList::Pack() {
    // Walks from the end, so that an erase shifts only entries already looked at.
    for (Integer i = Count() - 1; i >= 0; --i)
        if (!FList[static_cast<size_t>(i)]) FList.erase(FList.begin() + i);
}

namespace {

// Quicksort between l and r, both inclusive. It recurses into the left part and loops on for the
// right. With 3, 1, 2 the pivot is 1: 3 and 1 change places, i is 1 and j is 0, and the next round
// sorts 3, 2. Equal items may change their relative order. The inner scans have no bounds test;
// they stop because the pivot compares equal to itself, so the compare function must be a
// consistent order.
template <class Cmp>
void QuickSortPointers(std::vector<void*>& a, Integer l, Integer r, const Cmp& aCompare) {
    Integer i;
    do {
        i = l;
        Integer j = r;
        void* p = a[static_cast<size_t>((l + r) >> 1)];
        do {
            while (aCompare(a[static_cast<size_t>(i)], p) < 0)
                ++i;
            while (aCompare(a[static_cast<size_t>(j)], p) > 0)
                --j;
            if (i <= j) {
                std::swap(a[static_cast<size_t>(i)], a[static_cast<size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (l < j) QuickSortPointers(a, l, j, aCompare);
        l = i;
    } while (i < r);
}

} // namespace

void TList::Sort(const std::function<Integer(void*, void*)>& aCompare) {
    if (aCompare && Count() > 1) QuickSortPointers(FList, 0, Count() - 1, aCompare);
}

void TList::SetCount(Integer aNewCount) {
    if (aNewCount < 0) Error(u"List count out of bounds (%d)", aNewCount);
    if (aNewCount > Count()) {
        FList.resize(static_cast<size_t>(aNewCount), nullptr);
        return;
    }
    // Shrinking deletes from the end, one at a time, so each non-null item is notified and nothing
    // has to shift. Growing adds null entries without notification.
    for (Integer i = Count() - 1; i >= aNewCount; --i)
        Delete(i);
}

void TList::SetCapacity(Integer aNewCapacity) {
    if (aNewCapacity < Count()) Error(u"List capacity out of bounds (%d)", aNewCapacity);
    // reserve only enlarges, so a value between the count and the present capacity has no effect.
    FList.reserve(static_cast<size_t>(aNewCapacity));
}

void* TList::Get(Integer aIndex) const {
    if (aIndex < 0 || aIndex >= Count()) Error(u"List index out of bounds (%d)", aIndex);
    return FList[static_cast<size_t>(aIndex)];
}

void TList::Put(Integer aIndex, void* aItem) {
    if (aIndex < 0 || aIndex >= Count()) Error(u"List index out of bounds (%d)", aIndex);
    void* lOld = FList[static_cast<size_t>(aIndex)];
    // Storing the same pointer again must do nothing: an owning list would otherwise free the
    // object it keeps.
    if (lOld == aItem) return;
    FList[static_cast<size_t>(aIndex)] = aItem;
    if (lOld) Notify(lOld, lnDeleted);
    if (aItem) Notify(aItem, lnAdded);
}

void TObjectList::Notify(void* aItem, TListNotification aAction) {
    // Only lnDeleted frees; lnExtracted and lnAdded pass through, which is what lets Extract hand
    // an object out alive.
    if (FOwnsObjects && aAction == lnDeleted) TObject::Free(static_cast<TObject*>(aItem));
}

// ---------------------------------------------------------------------------------------------
// TInterfaceList

namespace {
[[noreturn]] void InterfaceListIndexError(Integer aIndex) {
    TList::Error(u"List index out of bounds (%d)", aIndex);
}
} // namespace

IntfPtr<IInterface> TInterfaceList::Get(Integer aIndex) {
    // The returned reference is taken while the lock is held, so the object stays alive for the
    // caller even if another thread removes the entry right after.
    TCriticalSectionGuard g(FLock);
    if (aIndex < 0 || aIndex >= static_cast<Integer>(FList.size())) InterfaceListIndexError(aIndex);
    return FList[static_cast<size_t>(aIndex)];
}

void TInterfaceList::Put(Integer aIndex, const IntfPtr<IInterface>& aItem) {
    // Declared before the guard on purpose: locals are destroyed in reverse order, so the lock is
    // released first and the old reference after it. A destructor run by that release may then use
    // the list.
    IntfPtr<IInterface> lOld;
    TCriticalSectionGuard g(FLock);
    if (aIndex < 0 || aIndex >= static_cast<Integer>(FList.size())) InterfaceListIndexError(aIndex);
    lOld = std::exchange(FList[static_cast<size_t>(aIndex)], aItem);
}

Integer TInterfaceList::Count() {
    TCriticalSectionGuard g(FLock);
    return static_cast<Integer>(FList.size());
}

void TInterfaceList::SetCount(Integer aNewCount) {
    if (aNewCount < 0) TList::Error(u"List count out of bounds (%d)", aNewCount);
    TCriticalSectionGuard g(FLock);
    FList.resize(static_cast<size_t>(aNewCount));
}

Integer TInterfaceList::Capacity() {
    TCriticalSectionGuard g(FLock);
    return static_cast<Integer>(FList.capacity());
}

void TInterfaceList::SetCapacity(Integer aNewCapacity) {
    TCriticalSectionGuard g(FLock);
    if (aNewCapacity < static_cast<Integer>(FList.size()))
        TList::Error(u"List capacity out of bounds (%d)", aNewCapacity);
    FList.reserve(static_cast<size_t>(aNewCapacity));
}

Integer TInterfaceList::Add(const IntfPtr<IInterface>& aItem) {
    TCriticalSectionGuard g(FLock);
    FList.push_back(aItem);
    return static_cast<Integer>(FList.size()) - 1;
}

void TInterfaceList::Clear() {
    std::vector<IntfPtr<IInterface>> lOld;
    {
        TCriticalSectionGuard g(FLock);
        lOld.swap(FList);
    }
    // The references are released outside the lock: a released object may use the list.
}

void TInterfaceList::Delete(Integer aIndex) {
    // Lives outside the inner block, so the removed reference is let go only after the lock is
    // free.
    IntfPtr<IInterface> lOld;
    {
        TCriticalSectionGuard g(FLock);
        if (aIndex < 0 || aIndex >= static_cast<Integer>(FList.size())) InterfaceListIndexError(aIndex);
        lOld = std::move(FList[static_cast<size_t>(aIndex)]);
        FList.erase(FList.begin() + aIndex);
    }
}

void TInterfaceList::Exchange(Integer aIndex1, Integer aIndex2) {
    TCriticalSectionGuard g(FLock);
    const Integer n = static_cast<Integer>(FList.size());
    if (aIndex1 < 0 || aIndex1 >= n) InterfaceListIndexError(aIndex1);
    if (aIndex2 < 0 || aIndex2 >= n) InterfaceListIndexError(aIndex2);
    FList[static_cast<size_t>(aIndex1)].swap(FList[static_cast<size_t>(aIndex2)]);
}

IntfPtr<IInterface> TInterfaceList::First() {
    return Get(0);
}

IntfPtr<IInterface> TInterfaceList::Last() {
    // The lock is held over both the count and Get, so that no other thread can change the list in
    // between. Get takes it again on the same thread, so FLock must be re-entrant. An empty list
    // asks for index -1 and raises.
    TCriticalSectionGuard g(FLock);
    return Get(static_cast<Integer>(FList.size()) - 1);
}

Integer TInterfaceList::IndexOf(const IInterface* aItem) {
    TCriticalSectionGuard g(FLock);
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i].get() == aItem) return static_cast<Integer>(i);
    return -1;
}

void TInterfaceList::Insert(Integer aIndex, const IntfPtr<IInterface>& aItem) {
    TCriticalSectionGuard g(FLock);
    if (aIndex < 0 || aIndex > static_cast<Integer>(FList.size())) InterfaceListIndexError(aIndex);
    FList.insert(FList.begin() + aIndex, aItem);
}

Integer TInterfaceList::Remove(const IInterface* aItem) {
    // Declared ahead of the guard for the same reason as in Put. IndexOf below locks again within
    // this lock, so that the index found is still right at the erase.
    IntfPtr<IInterface> lOld;
    TCriticalSectionGuard g(FLock);
    const Integer i = IndexOf(aItem);
    if (i >= 0) {
        lOld = std::move(FList[static_cast<size_t>(i)]);
        FList.erase(FList.begin() + i);
    }
    return i;
}

// ---------------------------------------------------------------------------------------------
// TStrings

void TStrings::Error(const char16_t* aPattern, Integer aData) {
    throw EStringListError(Format(aPattern, {aData}));
}

void TStrings::Put(Integer aIndex, const UnicodeString& aText) {
    // General replacement for descendants without a Put of their own: the object is read first,
    // because Delete drops it together with the text.
    TObject* lObject = GetObject(aIndex);
    Delete(aIndex);
    InsertObject(aIndex, aText, lObject);
}

TObject* TStrings::GetObject(Integer) const {
    return nullptr;
}
void TStrings::PutObject(Integer, TObject*) {}

void TStrings::InsertObject(Integer aIndex, const UnicodeString& aText, TObject* aObject) {
    // Relies on PutObject to attach the object; with the base GetObject and PutObject, which store
    // nothing, the object is simply dropped.
    Insert(aIndex, aText);
    PutObject(aIndex, aObject);
}

Integer TStrings::Add(const UnicodeString& aText) {
    const Integer i = Count();
    Insert(i, aText);
    return i;
}

Integer TStrings::AddObject(const UnicodeString& aText, TObject* aObject) {
    const Integer i = Add(aText);
    PutObject(i, aObject);
    return i;
}

Integer TStrings::IndexOf(const UnicodeString& aText) const {
    // A linear search giving the first match. CompareStrings decides what counts as equal, and
    // ignores case unless a descendant overrides it.
    for (Integer i = 0; i < Count(); ++i)
        if (CompareStrings(Get(i), aText) == 0) return i;
    return -1;
}

Integer TStrings::IndexOfName(const UnicodeString& aName) const {
    for (Integer i = 0; i < Count(); ++i) {
        const UnicodeString& s = Get(i);
        const size_t p = s.find(NameValueSeparator);
        // Only the first separator splits an entry: with '=' as separator, "a=b=c" has the name
        // "a" and the value "b=c". Entries without a separator have no name and are passed over.
        if (p != s.npos && CompareStrings(s.substr(0, p), aName) == 0) return i;
    }
    return -1;
}

Integer TStrings::IndexOfObject(const TObject* aObject) const {
    for (Integer i = 0; i < Count(); ++i)
        if (GetObject(i) == aObject) return i;
    return -1;
}

void TStrings::Exchange(Integer aIndex1, Integer aIndex2) {
    // The texts are copied, since Get may give a reference into the list that the first Put
    // overwrites.
    const UnicodeString s1 = Get(aIndex1), s2 = Get(aIndex2);
    TObject* o1 = GetObject(aIndex1);
    TObject* o2 = GetObject(aIndex2);
    Put(aIndex1, s2);
    PutObject(aIndex1, o2);
    Put(aIndex2, s1);
    PutObject(aIndex2, o1);
}

void TStrings::Move(Integer aCurIndex, Integer aNewIndex) {
    if (aCurIndex == aNewIndex) return;
    const UnicodeString s = Get(aCurIndex);
    TObject* o = GetObject(aCurIndex);
    if (aNewIndex < 0 || aNewIndex >= Count()) Error(u"List index out of bounds (%d)", aNewIndex);
    BeginUpdate();
    try {
        Delete(aCurIndex);
        InsertObject(aNewIndex, s, o);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStrings::AddStrings(const TStrings& aStrings) {
    // The catch block closes the update before passing the exception on; without it the count
    // would stay raised and OnChange would be held back from then on.
    BeginUpdate();
    try {
        for (Integer i = 0; i < aStrings.Count(); ++i)
            AddObject(aStrings.Get(i), aStrings.GetObject(i));
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStrings::Assign(const TStrings& aSource) {
    // Assigning a list to itself must stop here, as Clear would empty the source before it is
    // copied.
    if (&aSource == this) return;
    BeginUpdate();
    try {
        Clear();
        Delimiter = aSource.Delimiter;
        QuoteChar = aSource.QuoteChar;
        NameValueSeparator = aSource.NameValueSeparator;
        StrictDelimiter = aSource.StrictDelimiter;
        LineBreak = aSource.LineBreak;
        AddStrings(aSource);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

bool TStrings::Equals(const TStrings& aOther) const {
    if (Count() != aOther.Count()) return false;
    // Compares the texts exactly, so case matters here even where IndexOf ignores it. Objects and
    // settings are not compared.
    for (Integer i = 0; i < Count(); ++i)
        if (Get(i) != aOther.Get(i)) return false;
    return true;
}

UnicodeString TStrings::Names(Integer aIndex) const {
    const UnicodeString& s = Get(aIndex);
    const size_t p = s.find(NameValueSeparator);
    return p == s.npos ? UnicodeString() : s.substr(0, p);
}

UnicodeString TStrings::ValueFromIndex(Integer aIndex) const {
    const UnicodeString& s = Get(aIndex);
    const size_t p = s.find(NameValueSeparator);
    return p == s.npos ? UnicodeString() : s.substr(p + 1);
}

UnicodeString TStrings::Values(const UnicodeString& aName) const {
    const Integer i = IndexOfName(aName);
    return i < 0 ? UnicodeString() : ValueFromIndex(i);
}

void TStrings::SetValue(const UnicodeString& aName, const UnicodeString& aValue) {
    const Integer i = IndexOfName(aName);
    // An empty value removes the entry, or does nothing when there is none. Values also gives an
    // empty text for a missing name, so reading back after either case agrees.
    if (aValue.empty()) {
        if (i >= 0) Delete(i);
        return;
    }
    const UnicodeString lEntry = aName + NameValueSeparator + aValue;
    if (i < 0)
        Add(lEntry);
    else
        Put(i, lEntry);
}

UnicodeString TStrings::Text() const {
    UnicodeString r;
    for (Integer i = 0; i < Count(); ++i)
        r.append(Get(i)).append(LineBreak);
    return r;
}

void TStrings::SetText(std::u16string_view aText) {
    // CR, LF and CR LF each end one line, and the text stops at a NUL. "a\r\n\r\nb" gives "a", an
    // empty line and "b". Clear runs before the text is read, so aText must not view a string held
    // by this list.
    BeginUpdate();
    try {
        Clear();
        size_t i = 0;
        while (i < aText.size() && aText[i] != u'\0') {
            const size_t lStart = i;
            while (i < aText.size() && aText[i] != u'\0' && aText[i] != u'\r' && aText[i] != u'\n')
                ++i;
            Add(UnicodeString(aText.substr(lStart, i - lStart)));
            if (i < aText.size() && aText[i] == u'\r') ++i;
            if (i < aText.size() && aText[i] == u'\n') ++i;
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

UnicodeString TStrings::JoinDelimited(char16_t aDelimiter, char16_t aQuote, bool aStrict) const {
    // A lone empty entry is written as a pair of quotes; as plain empty text it could not be told
    // from an empty list.
    if (Count() == 1 && Get(0).empty()) return UnicodeString(2, aQuote);
    UnicodeString r;
    for (Integer i = 0; i < Count(); ++i) {
        const UnicodeString& s = Get(i);
        bool lQuote = false;
        for (char16_t c : s) {
            if (c == u'\0') break;
            // An entry is quoted when it holds the quote or the delimiter or, unless strict, a
            // blank or control character. For CommaText the entries a, b c and d,e become a,"b
            // c","d,e". An empty entry among others stays bare, as in a,,b.
            if (c == aQuote || c == aDelimiter || (!aStrict && c <= u' ')) {
                lQuote = true;
                break;
            }
        }
        if (i > 0) r += aDelimiter;
        r += lQuote ? QuotedStr(s, aQuote) : s;
    }
    return r;
}

void TStrings::SplitDelimited(std::u16string_view aText, char16_t aDelimiter, char16_t aQuote, bool aStrict) {
    // The text ends at a NUL, as the original's character-pointer walk does.
    const size_t lNul = aText.find(u'\0');
    if (lNul != aText.npos) aText = aText.substr(0, lNul);
    // Blanks are the characters 1 to 32, and only when not strict. They then separate entries just
    // as a delimiter does: "a b" splits in two, while strict splitting keeps it as one entry.
    auto lBlank = [&](size_t k) { return !aStrict && k < aText.size() && aText[k] >= 1 && aText[k] <= u' '; };
    BeginUpdate();
    try {
        Clear();
        size_t i = 0;
        while (lBlank(i))
            ++i;
        while (i < aText.size()) {
            UnicodeString s;
            if (aText[i] == aQuote) {
                size_t lUsed = 0;
                s = ExtractQuotedStr(aText.substr(i), aQuote, lUsed);
                // Moves on by what the quoted part took up in the source text, not by the length
                // of s, which can differ.
                i += lUsed;
            } else {
                const size_t lStart = i;
                while (i < aText.size() && (aStrict || aText[i] > u' ') && aText[i] != aDelimiter)
                    ++i;
                s = UnicodeString(aText.substr(lStart, i - lStart));
            }
            Add(s);
            while (lBlank(i))
                ++i;
            if (i < aText.size() && aText[i] == aDelimiter) {
                // A delimiter as the last character stands for one more empty entry, which the
                // loop would not reach: "a," gives "a" and an empty entry.
                if (i + 1 == aText.size()) Add(UnicodeString());
                do {
                    ++i;
                } while (lBlank(i));
            }
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

UnicodeString TStrings::DelimitedText() const {
    return JoinDelimited(Delimiter, QuoteChar, StrictDelimiter);
}
void TStrings::SetDelimitedText(std::u16string_view aText) {
    SplitDelimited(aText, Delimiter, QuoteChar, StrictDelimiter);
}
UnicodeString TStrings::CommaText() const {
    return JoinDelimited(u',', u'"', false);
}
void TStrings::SetCommaText(std::u16string_view aText) {
    SplitDelimited(aText, u',', u'"', false);
}

void TStrings::BeginUpdate() {
    // Calls may nest; only the outermost BeginUpdate and its matching EndUpdate reach
    // SetUpdateState.
    if (FUpdateCount++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
    // The count is back at 0 before SetUpdateState runs, so TStringList's Changed lets OnChange
    // fire once for the whole batch. An EndUpdate without a BeginUpdate is ignored.
    if (FUpdateCount > 0 && --FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::LoadFromStream(TStream& aStream) {
    // Reads from the current position to the end, unlike TMemoryStream::LoadFromStream, which
    // starts at 0. A UTF-8 byte order mark is dropped, as it would otherwise become part of the
    // first line; SaveToStream adds none.
    const Int64 n = aStream.Remaining();
    std::string lBytes(static_cast<size_t>(n), '\0');
    if (n > 0) aStream.ReadBuffer(lBytes.data(), n);
    std::string_view v(lBytes);
    if (v.starts_with("\xEF\xBB\xBF")) v.remove_prefix(3);
    SetText(FromUtf8(v));
}

void TStrings::SaveToStream(TStream& aStream) const {
    const std::string lBytes = ToUtf8(Text());
    aStream.WriteBuffer(lBytes.data(), static_cast<Int64>(lBytes.size()));
}

void TStrings::LoadFromFile(const UnicodeString& aFileName) {
    TFileStream f(aFileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

void TStrings::SaveToFile(const UnicodeString& aFileName) const {
    TFileStream f(aFileName, fmCreate);
    SaveToStream(f);
}

Integer TStrings::CompareStrings(const UnicodeString& a, const UnicodeString& b) const {
    return AnsiCompareText(a, b);
}

// ---------------------------------------------------------------------------------------------
// TStringList

TStringList::~TStringList() {
    // The events are cut off first, so that an object freed below cannot call a handler while the
    // list is being destroyed. Each slot is set to null before its object is freed.
    OnChange = nullptr;
    OnChanging = nullptr;
    if (FOwnsObjects)
        for (auto& lItem : FList)
            TObject::Free(std::exchange(lItem.FObject, nullptr));
}

void TStringList::Changing() {
    if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::Changed() {
    // Runs for each change, even during an update; only the event is held back.
    Modified();
    if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::SetUpdateState(bool aUpdating) {
    if (aUpdating)
        Changing();
    else
        Changed();
}

const UnicodeString& TStringList::Get(Integer aIndex) const {
    if (aIndex < 0 || aIndex >= Count()) Error(u"List index out of bounds (%d)", aIndex);
    return FList[static_cast<size_t>(aIndex)].FString;
}

void TStringList::Put(Integer aIndex, const UnicodeString& aText) {
    // New text in place could break the order that Find depends on. PutObject has no such test, as
    // objects play no part in the order.
    if (FSorted) throw EStringListError(u"Operation not allowed on sorted list");
    if (aIndex < 0 || aIndex >= Count()) Error(u"List index out of bounds (%d)", aIndex);
    Changing();
    FList[static_cast<size_t>(aIndex)].FString = aText;
    Changed();
}

TObject* TStringList::GetObject(Integer aIndex) const {
    if (aIndex < 0 || aIndex >= Count()) Error(u"List index out of bounds (%d)", aIndex);
    return FList[static_cast<size_t>(aIndex)].FObject;
}

void TStringList::PutObject(Integer aIndex, TObject* aObject) {
    if (aIndex < 0 || aIndex >= Count()) Error(u"List index out of bounds (%d)", aIndex);
    Changing();
    FList[static_cast<size_t>(aIndex)].FObject = aObject;
    Changed();
}

// The common way in for new entries, with no check of its own: InsertObject checks the index and
// refuses sorted lists, and AddObject passes the end or the place from Find. The item copies aText
// before the vector shifts, so aText may be a string of this very list.
void TStringList::InsertItem(Integer aIndex, const UnicodeString& aText, TObject* aObject) {
    Changing();
    FList.insert(FList.begin() + aIndex, TItem{aText, aObject});
    Changed();
}

void TStringList::Insert(Integer aIndex, const UnicodeString& aText) {
    InsertObject(aIndex, aText, nullptr);
}

void TStringList::InsertObject(Integer aIndex, const UnicodeString& aText, TObject* aObject) {
    if (FSorted) throw EStringListError(u"Operation not allowed on sorted list");
    if (aIndex < 0 || aIndex > Count()) Error(u"List index out of bounds (%d)", aIndex);
    InsertItem(aIndex, aText, aObject);
}

void TStringList::Delete(Integer aIndex) {
    if (aIndex < 0 || aIndex >= Count()) Error(u"List index out of bounds (%d)", aIndex);
    Changing();
    TObject* lObject = FList[static_cast<size_t>(aIndex)].FObject;
    FList.erase(FList.begin() + aIndex);
    if (FOwnsObjects) TObject::Free(lObject);
    Changed();
}

void TStringList::Clear() {
    // An already empty list raises no events.
    if (FList.empty()) return;
    Changing();
    std::vector<TItem> lOld;
    // The entries move to a local first, so the list is already empty when the owned objects are
    // freed.
    lOld.swap(FList);
    if (FOwnsObjects)
        for (auto& lItem : lOld)
            TObject::Free(lItem.FObject);
    Changed();
}

Integer TStringList::Add(const UnicodeString& aText) {
    return AddObject(aText, nullptr);
}

Integer TStringList::AddObject(const UnicodeString& aText, TObject* aObject) {
    Integer i;
    // An unsorted list appends and does not look at FDuplicates. In a sorted list Find sets i
    // either way: to the match, or to the place that keeps the order. With dupIgnore the result is
    // the index of the existing entry, and aObject is not stored.
    if (!FSorted) {
        i = Count();
    } else if (Find(aText, i)) {
        switch (FDuplicates) {
        case dupIgnore:
            return i;
        case dupError:
            throw EStringListError(u"String list does not allow duplicates");
        case dupAccept:
            break;
        }
    }
    InsertItem(i, aText, aObject);
    return i;
}

Integer TStringList::IndexOf(const UnicodeString& aText) const {
    if (!FSorted) return TStrings::IndexOf(aText);
    Integer i;
    return Find(aText, i) ? i : -1;
}

void TStringList::ExchangeItems(Integer aIndex1, Integer aIndex2) {
    std::swap(FList[static_cast<size_t>(aIndex1)], FList[static_cast<size_t>(aIndex2)]);
}

void TStringList::Exchange(Integer aIndex1, Integer aIndex2) {
    if (aIndex1 < 0 || aIndex1 >= Count()) Error(u"List index out of bounds (%d)", aIndex1);
    if (aIndex2 < 0 || aIndex2 >= Count()) Error(u"List index out of bounds (%d)", aIndex2);
    Changing();
    ExchangeItems(aIndex1, aIndex2);
    Changed();
}

bool TStringList::Find(const UnicodeString& aText, Integer& aIndex) const {
    // Binary search that needs the list in CompareStrings order. aIndex becomes the match or, when
    // there is none, the insertion place: looking for d in a, c, e ends at index 2.
    bool lFound = false;
    Integer l = 0, h = Count() - 1;
    while (l <= h) {
        const Integer i = (l + h) >> 1;
        const Integer c = CompareStrings(FList[static_cast<size_t>(i)].FString, aText);
        if (c < 0) {
            l = i + 1;
        } else {
            h = i - 1;
            if (c == 0) {
                lFound = true;
                // Without accepted duplicates one match is enough, and l = i with h = i - 1 ends
                // the loop. With dupAccept the search goes on to the left for the first equal
                // entry: b in a, b, b, c is met at 1, then a at 0 sets l back to 1.
                if (FDuplicates != dupAccept) l = i;
            }
        }
    }
    aIndex = l;
    return lFound;
}

void TStringList::QuickSort(Integer aL, Integer aR, TStringListSortCompare aCompare) {
    Integer i;
    do {
        i = aL;
        // The compare function takes indices, so the pivot is held as an index and not as a value.
        Integer j = aR, p = (aL + aR) >> 1;
        do {
            while (aCompare(this, i, p) < 0)
                ++i;
            while (aCompare(this, j, p) > 0)
                --j;
            if (i <= j) {
                if (i != j) ExchangeItems(i, j);
                // When a swap moves the pivot entry, p must follow it, or the scans would compare
                // against another string. With 3, 1, 2 and p = 1, swapping 0 and 1 puts the pivot
                // at 0 and p becomes 0.
                if (p == i)
                    p = j;
                else if (p == j)
                    p = i;
                ++i;
                --j;
            }
        } while (i <= j);
        if (aL < j) QuickSort(aL, j, aCompare);
        aL = i;
    } while (i < aR);
}

void TStringList::CustomSort(TStringListSortCompare aCompare) {
    // A sorted list is left alone without an error, because another order would mislead Find.
    if (FSorted || Count() <= 1 || !aCompare) return;
    Changing();
    QuickSort(0, Count() - 1, aCompare);
    Changed();
}

void TStringList::Sort() {
    if (Count() <= 1) return;
    // Works on a list already marked sorted as well, which SetCaseSensitive needs. The swaps go
    // through ExchangeItems, which raises no events, so the whole sort counts as one change.
    Changing();
    QuickSort(0, Count() - 1, [](TStringList* aList, Integer a, Integer b) {
        return aList->CompareStrings(aList->FList[static_cast<size_t>(a)].FString,
                                     aList->FList[static_cast<size_t>(b)].FString);
    });
    Changed();
}

void TStringList::SetSorted(bool aValue) {
    if (FSorted == aValue) return;
    // The entries are put in order before the flag is set, since Find trusts the flag. Switching
    // it off keeps the present order.
    if (aValue) Sort();
    FSorted = aValue;
}

void TStringList::SetCaseSensitive(bool aValue) {
    if (FCaseSensitive == aValue) return;
    // Must be set before Sort, because CompareStrings reads it. A sorted list has to be ordered
    // anew, as the old order need not hold under the other comparison.
    FCaseSensitive = aValue;
    if (FSorted) Sort();
    Modified();
}

void TStringList::SetCapacity(Integer aNewCapacity) {
    if (aNewCapacity < Count()) Error(u"List capacity out of bounds (%d)", aNewCapacity);
    FList.reserve(static_cast<size_t>(aNewCapacity));
}

Integer TStringList::CompareStrings(const UnicodeString& a, const UnicodeString& b) const {
    return FCaseSensitive ? AnsiCompareStr(a, b) : AnsiCompareText(a, b);
}

} // namespace kx
