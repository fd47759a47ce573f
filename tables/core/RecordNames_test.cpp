/*
 * Checks name look-up and XML loading on a hand-made table in which one name occurs twice and
 * another differs from it only in case.
 */
#include "tables/core/RecordNames.h"

#include "tables/core/RecordOperations.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

// Three integer members, two of them of one name and one differing from it in case only.
constexpr TkxColumnDescriptor kTwiceNamed[] = {
    {u"A_ID", 1, FieldTypeOrdinal::ftInteger, TkxColumnKind::Integer, TkxWriteMode::NullIfEmpty, true, 0, 0,
     0, u"", 0},
    {u"a_id", 2, FieldTypeOrdinal::ftInteger, TkxColumnKind::Integer, TkxWriteMode::NullIfEmpty, true, 1, 4,
     0, u"", 0},
    {u"A_ID", 3, FieldTypeOrdinal::ftInteger, TkxColumnKind::Integer, TkxWriteMode::NullIfEmpty, true, 2, 8,
     0, u"", 0},
};
constexpr TkxTableDescriptor kTwiceNamedTable = {901,   u"TWICE", false, 0,           false, false,
                                                 false, false,    true,  kTwiceNamed, 3,     nullptr,
                                                 3,     nullptr,  0,     u"",         12,    12};

TEST(RecordNames, FirstColumnOfTheExactName) {
    const TkxRecordNames& lNames = TkxRecordNames::Of(kTwiceNamedTable);
    EXPECT_FALSE(lNames.Distinct());
    EXPECT_EQ(lNames.Find(u"A_ID"), 0);
    EXPECT_EQ(lNames.Find(u"a_id"), 1);
    // Neither spelling in the table matches exactly, so there is no fallback that ignores case.
    EXPECT_EQ(lNames.Find(u"A_Id"), -1);
    EXPECT_EQ(lNames.Find(u""), -1);
    // The same address shows that the second call reused the index.
    EXPECT_EQ(&TkxRecordNames::Of(kTwiceNamedTable), &lNames);
}

TEST(RecordNames, XmlMembersOfOneNameReadItsFirstElement) {
    TXMLDocument lDoc;
    TDOMNode lNode = lDoc.CreateDocumentElement(u"dataRecord");
    XmlAddChildText(lNode, u"A_ID", u"1");
    XmlAddChildText(lNode, u"a_id", u"2");
    XmlAddChildText(lNode, u"A_ID", u"3");
    // The nines would reveal a member that loading left untouched.
    Integer lMembers[3] = {9, 9, 9};
    LoadRecordFromXML(kTwiceNamedTable, lMembers, lNode);
    EXPECT_EQ(lMembers[0], 1);
    EXPECT_EQ(lMembers[1], 2);
    // The third member looks up "A_ID" by name and gets the first such element, not the 3 standing
    // in its own place.
    EXPECT_EQ(lMembers[2], 1);
}

} // namespace
} // namespace kx
