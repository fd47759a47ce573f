#include "cachetest/CacheTestRuntime.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kx {
namespace ctrt {

Int64 TStream::Size() {
    Int64 lPos = Seek(0, soCurrent);
    Int64 lSize = Seek(0, soEnd);
    Seek(lPos, soBeginning);
    return lSize;
}

void TStream::ReadBuffer(void* aBuffer, Integer aCount) {
    if (aCount != 0 && Read(aBuffer, aCount) != aCount) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* aBuffer, Integer aCount) {
    if (aCount != 0 && Write(aBuffer, aCount) != aCount) throw EWriteError("Stream write error");
}

Integer TBytesStream::Read(void* aBuffer, Integer aCount) {
    if (aCount <= 0 || FPosition < 0) return 0;
    Int64 lAvail = static_cast<Int64>(FBytes.size()) - FPosition;
    if (lAvail <= 0) return 0;
    Integer lCount = static_cast<Integer>(std::min<Int64>(lAvail, aCount));
    std::memcpy(aBuffer, FBytes.data() + FPosition, static_cast<size_t>(lCount));
    FPosition += lCount;
    return lCount;
}

Integer TBytesStream::Write(const void* aBuffer, Integer aCount) {
    if (aCount <= 0 || FPosition < 0) return 0;
    Int64 lEnd = FPosition + aCount;
    if (lEnd > static_cast<Int64>(FBytes.size())) FBytes.resize(static_cast<size_t>(lEnd));
    std::memcpy(FBytes.data() + FPosition, aBuffer, static_cast<size_t>(aCount));
    FPosition = lEnd;
    return aCount;
}

Int64 TBytesStream::Seek(Int64 aOffset, Word aOrigin) {
    switch (aOrigin) {
    case soBeginning:
        FPosition = aOffset;
        break;
    case soCurrent:
        FPosition += aOffset;
        break;
    case soEnd:
        FPosition = static_cast<Int64>(FBytes.size()) + aOffset;
        break;
    default:
        break;
    }
    return FPosition;
}

void WriteStreamInteger(Integer aValue, TStream& aStream) {
    uint8_t lBytes[4];
    uint32_t lValue = static_cast<uint32_t>(aValue);
    for (int i = 0; i < 4; ++i)
        lBytes[i] = static_cast<uint8_t>(lValue >> (8 * i));
    aStream.WriteBuffer(lBytes, 4);
}

Integer ReadStreamInteger(TStream& aStream) {
    return static_cast<Integer>(ReadStreamCardinal(aStream));
}

void WriteStreamCardinal(Cardinal aValue, TStream& aStream) {
    WriteStreamInteger(static_cast<Integer>(aValue), aStream);
}

Cardinal ReadStreamCardinal(TStream& aStream) {
    uint8_t lBytes[4];
    aStream.ReadBuffer(lBytes, 4);
    Cardinal lValue = 0;
    for (int i = 0; i < 4; ++i)
        lValue |= static_cast<Cardinal>(lBytes[i]) << (8 * i);
    return lValue;
}

void WriteStreamString(const UnicodeString& aValue, TStream& aStream) {
    WriteStreamInteger(-1, aStream);
    WriteStreamInteger(static_cast<Integer>(aValue.size()), aStream);
    std::string lBytes;
    lBytes.reserve(aValue.size() * 2);
    for (char16_t c : aValue) {
        lBytes.push_back(static_cast<char>(c & 0xFF));
        lBytes.push_back(static_cast<char>(c >> 8));
    }
    aStream.WriteBuffer(lBytes.data(), static_cast<Integer>(lBytes.size()));
}

namespace {
const char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

Int64 Remaining(TStream& aStream) {
    Int64 lPos = aStream.Position();
    return aStream.Size() - lPos;
}
} // namespace

UnicodeString ReadStreamString(TStream& aStream) {
    Integer lMarker = ReadStreamInteger(aStream);
    if (lMarker == -1) {
        Integer lLength = ReadStreamInteger(aStream);
        if (lLength < 0 || static_cast<Int64>(lLength) * 2 > Remaining(aStream))
            throw EReadError("Stream read error");
        std::string lBytes(static_cast<size_t>(lLength) * 2, '\0');
        aStream.ReadBuffer(lBytes.data(), static_cast<Integer>(lBytes.size()));
        UnicodeString lText(static_cast<size_t>(lLength), u'\0');
        for (Integer i = 0; i < lLength; ++i)
            lText[static_cast<size_t>(i)] = static_cast<char16_t>(
                static_cast<uint8_t>(lBytes[2 * i]) | (static_cast<uint8_t>(lBytes[2 * i + 1]) << 8));
        return lText;
    }
    if (lMarker < 0 || lMarker > Remaining(aStream)) throw EReadError("Stream read error");
    std::string lBytes(static_cast<size_t>(lMarker), '\0');
    aStream.ReadBuffer(lBytes.data(), lMarker);
    UnicodeString lText;
    lText.reserve(lBytes.size());
    for (char c : lBytes) {
        uint8_t b = static_cast<uint8_t>(c);
        lText.push_back(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b));
    }
    return lText;
}

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string ReadRest(TStream& aSource) {
    std::string lData;
    char lChunk[8192];
    for (;;) {
        Integer lRead = aSource.Read(lChunk, sizeof lChunk);
        if (lRead <= 0) break;
        lData.append(lChunk, static_cast<size_t>(lRead));
    }
    return lData;
}
} // namespace

void EncodeBase64(TStream& aSource, TStream& aDest) {
    std::string lIn = ReadRest(aSource);
    std::string lOut;
    lOut.reserve((lIn.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= lIn.size(); i += 3) {
        uint32_t v = (static_cast<uint8_t>(lIn[i]) << 16) | (static_cast<uint8_t>(lIn[i + 1]) << 8) |
                     static_cast<uint8_t>(lIn[i + 2]);
        lOut.push_back(kAlphabet[(v >> 18) & 63]);
        lOut.push_back(kAlphabet[(v >> 12) & 63]);
        lOut.push_back(kAlphabet[(v >> 6) & 63]);
        lOut.push_back(kAlphabet[v & 63]);
    }
    size_t lRest = lIn.size() - i;
    if (lRest > 0) {
        uint32_t v = static_cast<uint8_t>(lIn[i]) << 16;
        if (lRest == 2) v |= static_cast<uint8_t>(lIn[i + 1]) << 8;
        lOut.push_back(kAlphabet[(v >> 18) & 63]);
        lOut.push_back(kAlphabet[(v >> 12) & 63]);
        lOut.push_back(lRest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        lOut.push_back('=');
    }
    aDest.WriteBuffer(lOut.data(), static_cast<Integer>(lOut.size()));
}

void DecodeBase64(TStream& aSource, TStream& aDest) {
    std::string lIn = ReadRest(aSource);
    std::string lOut;
    lOut.reserve(lIn.size() / 4 * 3);
    uint32_t lAcc = 0;
    int lBits = 0;
    bool lPadding = false;
    for (char c : lIn) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            lPadding = true;
            continue;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        else
            throw EConvertError("Invalid base64 character");
        if (lPadding) throw EConvertError("Invalid base64 character");
        lAcc = (lAcc << 6) | static_cast<uint32_t>(v);
        lBits += 6;
        if (lBits >= 8) {
            lBits -= 8;
            lOut.push_back(static_cast<char>((lAcc >> lBits) & 0xFF));
        }
    }
    aDest.WriteBuffer(lOut.data(), static_cast<Integer>(lOut.size()));
}

UnicodeString IntToStr(Int64 aValue) {
    return U(std::to_string(aValue));
}

UnicodeString FormatNumber0n(double aValue) {
    double lRounded = std::round(aValue);
    bool lNegative = lRounded < 0;
    std::string lDigits = std::to_string(static_cast<long long>(std::fabs(lRounded)));
    std::string lOut;
    size_t lLead = lDigits.size() % 3;
    for (size_t i = 0; i < lDigits.size(); ++i) {
        if (i != 0 && (i + 3 - lLead) % 3 == 0) lOut.push_back(',');
        lOut.push_back(lDigits[i]);
    }
    return U((lNegative ? "-" : "") + lOut);
}

UnicodeString FormatFloat2_2(double aValue) {
    char lBuffer[64];
    auto lResult = std::to_chars(lBuffer, lBuffer + sizeof lBuffer, aValue, std::chars_format::fixed, 2);
    return U(std::string_view(lBuffer, static_cast<size_t>(lResult.ptr - lBuffer)));
}

Integer StrToIntDef0(const UnicodeString& aText) {
    std::string lText = ToUtf8(aText);
    size_t lStart = 0;
    while (lStart < lText.size() && lText[lStart] == ' ')
        ++lStart;
    size_t lEnd = lText.size();
    while (lEnd > lStart && lText[lEnd - 1] == ' ')
        --lEnd;
    std::string_view lView(lText.data() + lStart, lEnd - lStart);
    if (!lView.empty() && lView.front() == '+') lView.remove_prefix(1);
    Integer lValue = 0;
    auto [lPtr, lErr] = std::from_chars(lView.data(), lView.data() + lView.size(), lValue);
    if (lView.empty() || lErr != std::errc() || lPtr != lView.data() + lView.size()) return 0;
    return lValue;
}

UnicodeString AddStackTrace(const UnicodeString& aText) {
    return aText;
}

void SafeCallCheck(int32_t aStatus) {
    if (aStatus < 0) throw ESafecallException("Exception in safecall method");
}

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
    if (FWriter.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        ++FWriterReads;
        return;
    }
    FLock.lock_shared();
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
    if (FWriter.load(std::memory_order_relaxed) == std::this_thread::get_id() && FWriterReads > 0) {
        --FWriterReads;
        return;
    }
    FLock.unlock_shared();
}

void TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
    if (FWriter.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        ++FWriteDepth;
        return;
    }
    FLock.lock();
    FWriter.store(std::this_thread::get_id(), std::memory_order_relaxed);
    FWriteDepth = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
    if (--FWriteDepth == 0) {
        FWriter.store(std::thread::id(), std::memory_order_relaxed);
        FLock.unlock();
    }
}

} // namespace ctrt
} // namespace kx

namespace kx {
namespace ctrt {

void TEvent::SetEvent() {
    {
        std::lock_guard lLock(FMutex);
        FSignalled = true;
    }
    FCondition.notify_all();
}

void TEvent::ResetEvent() {
    std::lock_guard lLock(FMutex);
    FSignalled = false;
}

void TEvent::WaitFor() {
    std::unique_lock lLock(FMutex);
    FCondition.wait(lLock, [this] { return FSignalled; });
}

bool TEvent::IsSet() {
    std::lock_guard lLock(FMutex);
    return FSignalled;
}

namespace {
std::mutex GMessageMutex;
std::function<void(const UnicodeString&)>* GMessageHook = nullptr;
} // namespace

void ShowMessage(const UnicodeString& aText) {
    std::function<void(const UnicodeString&)> lHook;
    {
        std::lock_guard lLock(GMessageMutex);
        if (GMessageHook) lHook = *GMessageHook;
    }
    if (lHook) {
        lHook(aText);
        return;
    }
    std::string lText = ToUtf8(aText) + "\n";
    std::fputs(lText.c_str(), stderr);
}

void SetShowMessageHook(std::function<void(const UnicodeString&)> aHook) {
    std::lock_guard lLock(GMessageMutex);
    delete std::exchange(GMessageHook, nullptr);
    if (aHook) GMessageHook = new std::function<void(const UnicodeString&)>(std::move(aHook));
}

} // namespace ctrt
} // namespace kx
