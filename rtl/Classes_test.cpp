/*
 * Exercises the streams, pointer and interface lists and string lists through their public calls,
 * comparing results with values worked out by hand. ErrorOf turns an expected exception into its
 * message and Entries turns a string list into a vector, so both can be compared as plain values.
 * TCounted and TRefCounted count their live instances in an int of the test, which makes every
 * free visible. Within a test the steps usually build on each other: the position, order or count
 * left by one check is the starting point of the next, so inserting or reordering lines changes
 * later expectations.
 */
#include "rtl/Classes.h"
#include "rtl/IniFiles.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kx {
namespace {

// Only exceptions of type E are caught; another type passes through and fails the test. A call
// that does not throw gives "(no error)", which matches none of the expected messages.
template <class E, class Fn> UnicodeString ErrorOf(Fn aFn) {
    try {
        aFn();
    } catch (const E& e) {
        return e.Message();
    }
    return u"(no error)";
}

TEST(MemoryStream, ReadsAndWritesAndRaisesAtTheEnd) {
    TMemoryStream s;
    s.WriteBuffer("abcdef", 6);
    EXPECT_EQ(s.Size(), 6);
    EXPECT_EQ(s.Position(), 6);
    s.SetPosition(2);
    char lBuf[8] = {};
    s.ReadBuffer(lBuf, 3);
    EXPECT_STREQ(lBuf, "cde");
    // The position is 5 of 6, so only one of the two bytes asked for is there.
    EXPECT_EQ(ErrorOf<EReadError>([&] { s.ReadBuffer(lBuf, 2); }), u"Stream read error");
    // What could be read is consumed.
    EXPECT_EQ(s.Position(), 6);
    EXPECT_EQ(s.Read(lBuf, 4), 0);
    // Writing past the end leaves zeros in the gap.
    s.SetPosition(8);
    // The text ends at 6 and the write starts at 8, so bytes 6 and 7 are the gap and the size
    // becomes 9.
    s.WriteBuffer("z", 1);
    EXPECT_EQ(std::memcmp(s.Memory(), "abcdef\0\0z", 9), 0);
    // Shrinking below the position of 9 pulls the position back to the new end.
    s.SetSize(3);
    EXPECT_EQ(s.Position(), 3);
    EXPECT_EQ(s.Size(), 3);
}

TEST(MemoryStream, BaseGrowthRoundsTo8KiB) {
    TMemoryStream s;
    // Each pair is the bytes to write and the capacity expected after it. The running sizes are 1,
    // 8192, 8193 and 18193: the second fills the block exactly without growing it, the third needs
    // one byte more.
    const std::vector<std::pair<Int64, Int64>> lSteps = {{1, 8192}, {8191, 8192}, {1, 16384}, {10000, 24576}};
    std::vector<char> lBytes(10000, 'x');
    for (auto [n, lCapacity] : lSteps) {
        s.WriteBuffer(lBytes.data(), n);
        EXPECT_EQ(s.Capacity(), lCapacity) << "after " << s.Size() << " bytes";
    }
    s.Clear();
    EXPECT_EQ(s.Capacity(), 0);
    EXPECT_EQ(s.Memory(), nullptr);
}

// The growth hook: a subclass that reserves twice what a write needs.
class TDoublingStream : public TMemoryStream {
protected:
    void* Realloc(Int64& aNewCapacity) override {
        // The request is doubled before the base rounds it up. Zero, which frees the block, and a
        // request equal to the current size pass unchanged, the same two cases the base rule does
        // not round.
        if (aNewCapacity > 0 && aNewCapacity != Size()) aNewCapacity *= 2;
        return TMemoryStream::Realloc(aNewCapacity);
    }
};

TEST(MemoryStream, ReallocIsTheGrowthHook) {
    TDoublingStream s;
    std::vector<char> lBytes(5000, 'x');
    s.WriteBuffer(lBytes.data(), 5000);
    // 5000 is doubled to 10000 and then rounded up to two blocks of 8192.
    EXPECT_EQ(s.Capacity(), 16384);
    TDoublingStream t;
    // This makes 8193 single-byte writes. The first reserves 8192 (2 rounded up); the last no
    // longer fits, asks for 8193, and 16386 rounds up to 24576.
    for (int i = 0; i <= 8192; ++i)
        t.WriteBuffer("x", 1);
    EXPECT_EQ(t.Capacity(), 24576);
}

class TReadOnlyStream : public TMemoryStream {
public:
    // Reports nothing written. SetInlineAccess is not called here, so WriteBuffer has to come
    // through this override.
    Int64 Write(const void*, Int64) override { return 0; }
};

TEST(Stream, WriteBufferRaisesWhenNotEverythingIsWritten) {
    TReadOnlyStream s;
    EXPECT_EQ(ErrorOf<EWriteError>([&] { s.WriteBuffer("ab", 2); }), u"Stream write error");
    TMemoryStream a;
    a.WriteBuffer("hello", 5);
    TMemoryStream b;
    // The position of a is at its end after the write; a count of 0 still copies all 5 bytes
    // because it starts from the beginning.
    EXPECT_EQ(b.CopyFrom(a, 0), 5);
    EXPECT_EQ(std::memcmp(b.Memory(), "hello", 5), 0);
}

TEST(FileStream, CreateWriteReadAndOpenErrors) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto lDir = std::filesystem::temp_directory_path() / ("kx_rtl_fs_" + std::to_string(::getpid()));
    std::filesystem::create_directories(lDir);
    const UnicodeString lName = FromUtf8((lDir / "f.bin").string());
    {
        // The enclosing block ends this stream before the file is opened again for reading.
        TFileStream f(lName, fmCreate);
        f.WriteBuffer("1234", 4);
    }
    {
        TFileStream f(lName, fmOpenRead);
        EXPECT_EQ(f.Size(), 4);
        char lBuf[4];
        f.ReadBuffer(lBuf, 4);
        EXPECT_EQ(std::memcmp(lBuf, "1234", 4), 0);
        EXPECT_THROW(f.ReadBuffer(lBuf, 1), EReadError);
    }
    const UnicodeString lMissing = FromUtf8((lDir / "missing.bin").string());
    EXPECT_EQ(ErrorOf<EFOpenError>([&] { TFileStream f(lMissing, fmOpenRead); }),
              u"Cannot open file \"" + lMissing + u"\". No such file or directory");
    std::filesystem::remove_all(lDir);
}

// A folder opened for reading is refused as a missing file is, so loaders raise the file error
// instead of reading an unbounded size or nothing.
TEST(FileStream, AFolderIsRefusedAsAFile) {
    const auto lDir = std::filesystem::temp_directory_path() / ("kx_rtl_dir_" + std::to_string(::getpid()));
    std::filesystem::create_directories(lDir);
    const UnicodeString lName = FromUtf8(lDir.string());
    const UnicodeString lExpected = u"Cannot open file \"" + lName + u"\". Is a directory";
    const std::vector<std::pair<const char*, std::function<void()>>> lCases = {
        {"TFileStream read", [&] { TFileStream f(lName, fmOpenRead | fmShareDenyWrite); }},
        {"TFileStream read-write", [&] { TFileStream f(lName, fmOpenReadWrite); }},
        {"TStrings::LoadFromFile", [&] { TStringList().LoadFromFile(lName); }},
        {"TMemoryStream::LoadFromFile", [&] { TMemoryStream().LoadFromFile(lName); }},
    };
    for (const auto& [lWhat, lFn] : lCases) {
        // Names the failing case in the output, since all cases share one expectation.
        SCOPED_TRACE(lWhat);
        EXPECT_EQ(ErrorOf<EFOpenError>(lFn), lExpected);
    }
    std::filesystem::remove_all(lDir);
}

TEST(List, IndexErrorsCarryTheIndex) {
    TList l;
    int a = 1, b = 2, c = 3;
    l.Add(&a);
    l.Add(&b);
    l.Add(&c);
    // Each call must raise for a list of three items, and the number in the message is the
    // offending argument. A capacity of 2 is refused because it is below the count.
    const std::vector<std::pair<std::function<void()>, const char16_t*>> lCases = {
        {[&] { l.Get(-1); }, u"List index out of bounds (-1)"},
        {[&] { l.Get(3); }, u"List index out of bounds (3)"},
        {[&] { l.Insert(4, &a); }, u"List index out of bounds (4)"},
        {[&] { l.Delete(3); }, u"List index out of bounds (3)"},
        {[&] { l.Move(0, 3); }, u"List index out of bounds (3)"},
        {[&] { l.SetCount(-1); }, u"List count out of bounds (-1)"},
        {[&] { l.SetCapacity(2); }, u"List capacity out of bounds (2)"},
    };
    for (const auto& [lFn, lText] : lCases)
        EXPECT_EQ(ErrorOf<EListError>(lFn), lText);
    EXPECT_EQ(l.Count(), 3);
    // Subtracting the first value from the second sorts in descending order, giving c, b, a; b
    // therefore stays at index 1 for the Remove below.
    l.Sort([](void* x, void* y) { return *static_cast<int*>(y) - *static_cast<int*>(x); });
    EXPECT_EQ(l.First(), &c);
    EXPECT_EQ(l.Last(), &a);
    EXPECT_EQ(l.Remove(&b), 1);
    EXPECT_EQ(l.Remove(&b), -1);
}

// Holds a reference to the counter, so the counter must outlive the object; the tests declare it
// before the list that owns the objects.
struct TCounted : TObject {
    explicit TCounted(int& aLive) : FLive(aLive) { ++FLive; }
    ~TCounted() override { --FLive; }
    int& FLive;
};

TEST(ObjectList, FreesWhatLeavesItExceptExtracted) {
    int lLive = 0;
    {
        TObjectList l;
        l.Add(new TCounted(lLive));
        auto* lKept = new TCounted(lLive);
        l.Add(lKept);
        l.Add(new TCounted(lLive));
        l.Delete(0);
        EXPECT_EQ(lLive, 2);
        // Extract hands the object back without freeing it, so the test must delete it itself. The
        // third object stays and is freed by the list's destructor at the end of the block.
        EXPECT_EQ(l.Extract(lKept), lKept);
        delete lKept;
        EXPECT_EQ(lLive, 1);
    }
    EXPECT_EQ(lLive, 0);
}

struct TRefCounted : TInterfacedObject {
    explicit TRefCounted(int& aLive) : FLive(aLive) { ++FLive; }
    ~TRefCounted() override { --FLive; }
    int& FLive;
};

TEST(InterfaceList, HoldsReferencesByIdentity) {
    int lLive = 0;
    IntfPtr<IInterfaceList> l(new TInterfaceList);
    IntfPtr<IInterface> a(new TRefCounted(lLive));
    l->Add(a);
    // The temporary pointer is gone after this statement, leaving the list with the only
    // reference, so Delete(1) destroys the object.
    l->Add(IntfPtr<IInterface>(new TRefCounted(lLive)));
    EXPECT_EQ(lLive, 2);
    EXPECT_EQ(l->IndexOf(a.get()), 0);
    l->Delete(1);
    EXPECT_EQ(lLive, 1);
    EXPECT_EQ(l->Remove(a.get()), 0);
    EXPECT_EQ(l->IndexOf(a.get()), -1);
    EXPECT_EQ(ErrorOf<EListError>([&] { l->Get(0); }), u"List index out of bounds (0)");
    // Remove dropped the list's reference, but this one still kept the object alive.
    a = nullptr;
    EXPECT_EQ(lLive, 0);
}

std::vector<UnicodeString> Entries(const TStrings& s) {
    std::vector<UnicodeString> r;
    for (Integer i = 0; i < s.Count(); ++i)
        r.push_back(s[i]);
    return r;
}

TEST(StringList, SortedListsAndDuplicates) {
    TStringList l;
    l.Add(u"b");
    l.Add(u"a");
    l.Add(u"b");
    EXPECT_EQ(Entries(l), (std::vector<UnicodeString>{u"b", u"a", u"b"}));
    // Sorting keeps both "b" entries: the duplicates setting acts on Add, not on what is already
    // there.
    l.SetSorted(true);
    EXPECT_EQ(Entries(l), (std::vector<UnicodeString>{u"a", u"b", u"b"}));
    EXPECT_EQ(l.Add(u"B"), 1); // dupIgnore gives the index of the present text
    EXPECT_EQ(l.Count(), 3);
    l.SetDuplicates(dupError);
    EXPECT_EQ(ErrorOf<EStringListError>([&] { l.Add(u"A"); }), u"String list does not allow duplicates");
    EXPECT_EQ(ErrorOf<EStringListError>([&] { l.Insert(0, u"c"); }), u"Operation not allowed on sorted list");
    EXPECT_EQ(ErrorOf<EStringListError>([&] { l.Get(3); }), u"List index out of bounds (3)");
    l.SetDuplicates(dupAccept);
    l.Add(u"\u00c4");
    l.Add(u"c");
    EXPECT_EQ(Entries(l), (std::vector<UnicodeString>{u"a", u"b", u"b", u"c", u"\u00c4"}));
    Integer i = -1;
    EXPECT_TRUE(l.Find(u"\u00e4", i));
    EXPECT_EQ(i, 4);
    // "bb" is absent, so the index is where it would go: after the two "b" entries and before "c".
    EXPECT_FALSE(l.Find(u"bb", i));
    EXPECT_EQ(i, 3);
    EXPECT_EQ(l.IndexOf(u"C"), 3);
}

TEST(StringList, CustomSortAndOwnedObjects) {
    int lLive = 0;
    TStringList l(true);
    l.AddObject(u"x3", new TCounted(lLive));
    l.AddObject(u"x1", new TCounted(lLive));
    l.AddObject(u"x2", nullptr);
    // The arguments are swapped to sort in descending order. The lambda must stay without captures
    // to convert to the plain function pointer.
    l.CustomSort(
        [](TStringList* aList, Integer a, Integer b) { return CompareStr(aList->Get(b), aList->Get(a)); });
    EXPECT_EQ(Entries(l), (std::vector<UnicodeString>{u"x3", u"x2", u"x1"}));
    // Removes "x3" with its object; the one still alive belongs to "x1", as "x2" has none.
    l.Delete(0);
    EXPECT_EQ(lLive, 1);
    l.Clear();
    EXPECT_EQ(lLive, 0);
}

TEST(StringList, TextSplitsAtEveryLineBreakAndStopsAtNul) {
    // A closing line break adds no empty entry, while two in a row give one between them. The last
    // text needs its explicit length of 7 to carry the characters after the NUL.
    const std::vector<std::pair<UnicodeString, std::vector<UnicodeString>>> lCases = {
        {u"", {}},
        {u"a\r\nb\r\n", {u"a", u"b"}},
        {u"a\rb\nc\r\n\r\nd", {u"a", u"b", u"c", u"", u"d"}},
        {UnicodeString(u"a\nb\0c\nd", 7), {u"a", u"b"}},
    };
    TStringList l;
    for (const auto& [lText, lExpected] : lCases) {
        l.SetText(lText);
        EXPECT_EQ(Entries(l), lExpected) << ToUtf8(lText);
    }
    l.SetText(u"a\nb");
    EXPECT_EQ(l.Text(), u"a\r\nb\r\n");
}

TEST(StringList, DelimitedTextJoinAndSplit) {
    TStringList l;
    l.Delimiter = u';';
    l.QuoteChar = u'\'';
    struct TCase {
        std::vector<UnicodeString> List;
        UnicodeString Text;
    };
    // An empty entry is quoted only when it is alone, which keeps it distinct from an empty list;
    // next to "x" the delimiter already shows it.
    const TCase lJoin[] = {
        {{}, u""},
        {{u""}, u"''"},
        {{u"12", u"34"}, u"12;34"},
        {{u"a b", u"c;d", u"it's", u"\u00e9\u4e2d"}, u"'a b';'c;d';'it''s';\u00e9\u4e2d"},
        {{u"", u"x"}, u";x"},
    };
    for (const auto& c : lJoin) {
        l.Clear();
        for (const auto& s : c.List)
            l.Add(s);
        EXPECT_EQ(l.DelimitedText(), c.Text);
    }
    // Without StrictDelimiter a blank separates entries too, and blanks around a delimiter add
    // none. A closing delimiter does add an empty entry, and an unclosed quote runs to the end of
    // the text.
    const TCase lSplit[] = {
        {{}, u""},
        {{u""}, u"''"},
        {{u"a", u""}, u"a;"},
        {{u"", u""}, u";"},
        {{u"a", u"b"}, u"a b"},
        {{u"a", u"b"}, u"  a;  b"},
        {{u"x y", u"it's"}, u"'x y';'it''s'"},
        {{u"open end"}, u"'open end"},
    };
    for (const auto& c : lSplit) {
        l.SetDelimitedText(c.Text);
        EXPECT_EQ(Entries(l), c.List) << ToUtf8(c.Text);
    }
    l.SetCommaText(u"a,\"b c\"");
    EXPECT_EQ(Entries(l), (std::vector<UnicodeString>{u"a", u"b c"}));
    EXPECT_EQ(l.CommaText(), u"a,\"b c\"");
    // CommaText works with its own comma and double quote and leaves the list's settings alone.
    EXPECT_EQ(l.Delimiter, u';');
}

TEST(StringList, NamesAndValues) {
    TStringList l;
    l.Add(u"Key=1");
    l.SetValue(u"other", u"2");
    // The name is matched without regard to case, and the whole entry is rewritten, so the stored
    // name becomes "KEY" in the same place.
    l.SetValue(u"KEY", u"3");
    EXPECT_EQ(Entries(l), (std::vector<UnicodeString>{u"KEY=3", u"other=2"}));
    EXPECT_EQ(l.Values(u"Other"), u"2");
    EXPECT_EQ(l.Names(1), u"other");
    l.SetValue(u"key", u"");
    EXPECT_EQ(l.Count(), 1);
}

TEST(HashedStringList, FoldsEveryLetterAndSeesChanges) {
    THashedStringList h;
    TStringList p;
    // The plain list gets the same entries, so both kinds must give the same answer to the folded
    // lookup.
    for (TStringList* l : {static_cast<TStringList*>(&h), &p}) {
        l->Add(u"\u00e4bc");
        l->Add(u"name=v");
    }
    EXPECT_EQ(h.IndexOf(u"\u00c4BC"), 0);
    EXPECT_EQ(p.IndexOf(u"\u00c4BC"), 0);
    EXPECT_EQ(h.IndexOfName(u"NAME"), 1);
    // The lookups before this must not leave stale results: "name=v" has moved from index 1 to 0.
    h.Delete(0);
    EXPECT_EQ(h.IndexOf(u"\u00e4bc"), -1);
    EXPECT_EQ(h.IndexOfName(u"name"), 0);
    h.SetCaseSensitive(true);
    EXPECT_EQ(h.IndexOfName(u"NAME"), -1);
}

TEST(HashedStringList, AppendsKeepTheHashAndTheFirstOccurrenceWins) {
    THashedStringList h;
    for (int i = 0; i < 100; ++i) {
        h.Add(u"n" + IntToStr(i));
        // Looking up after every Add checks that each append is seen at once; searching with "N"
        // also checks the case folding.
        ASSERT_EQ(h.IndexOf(u"N" + IntToStr(i)), i);
    }
    h.Add(u"n5");
    EXPECT_EQ(h.IndexOf(u"n5"), 5);
    // Inserting at the front moves every entry up by one, so the first "n5" goes from 5 to 6.
    h.Insert(0, u"x");
    EXPECT_EQ(h.IndexOf(u"n5"), 6);
}

} // namespace
} // namespace kx
