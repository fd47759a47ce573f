// The record operations of every table under one name each, overloaded on the table's record
// type: each forwards to the operation over the table's descriptor, which the generated header
// of the table's domain ties to the record type (DescriptorOf).
#pragma once

#include "tables/core/RecordOperations.h"

#include <concepts>

namespace kx {

// A generated record TkxDBRec_<T>_ of a table with classes.
template <class TRecord>
concept TkxRecord = requires(const TRecord* aRecord) {
    { DescriptorOf(aRecord) } -> std::same_as<const TkxTableDescriptor&>;
};

template <TkxRecord TRecord>
void ReadRecordByName(const TFieldRefArray& aArray, TIB_Statement& aCursor, TRecord& aRecord) {
    ReadRecordByName(DescriptorOf(&aRecord), aArray, aCursor, &aRecord);
}
template <TkxRecord TRecord> void ReadRecordByIndex(TIB_Statement& aCursor, TRecord& aRecord) {
    ReadRecordByIndex(DescriptorOf(&aRecord), aCursor, &aRecord);
}
template <TkxRecord TRecord>
void ReadRecordFromDataSet(const TFieldRefArray& aArray, TDataSet& aDataSet, TRecord& aRecord) {
    ReadRecordFromDataSet(DescriptorOf(&aRecord), aArray, aDataSet, &aRecord);
}
template <TkxRecord TRecord> void ReadRecordFromDataSetByIndex(TDataSet& aDataSet, TRecord& aRecord) {
    ReadRecordFromDataSetByIndex(DescriptorOf(&aRecord), aDataSet, &aRecord);
}
template <TkxRecord TRecord>
void WriteRecordToCursor(const TFieldRefArray& aArray, const TRecord& aRecord, TIB_Statement& aCursor) {
    WriteRecordToCursor(DescriptorOf(&aRecord), aArray, &aRecord, aCursor);
}
template <TkxRecord TRecord>
void WriteRecordToDataSet(const TFieldRefArray& aArray, const TRecord& aRecord, TDataSet& aDataSet) {
    WriteRecordToDataSet(DescriptorOf(&aRecord), aArray, &aRecord, aDataSet);
}
template <TkxRecord TRecord> void InitRecord(TRecord& aRecord) {
    InitRecord(DescriptorOf(&aRecord), &aRecord);
}
template <TkxRecord TRecord> void SaveRecordToStream(const TRecord& aRecord, TStream* aStream) {
    SaveRecordToStream(DescriptorOf(&aRecord), &aRecord, aStream);
}
template <TkxRecord TRecord> void LoadRecordFromStream(TRecord& aRecord, TStream* aStream) {
    LoadRecordFromStream(DescriptorOf(&aRecord), &aRecord, aStream);
}
template <TkxRecord TRecord> void SaveRecordToXML(const TRecord& aRecord, const IDOMNode& aNode) {
    SaveRecordToXML(DescriptorOf(&aRecord), &aRecord, aNode);
}
template <TkxRecord TRecord> void LoadRecordFromXML(TRecord& aRecord, const IDOMNode& aNode) {
    LoadRecordFromXML(DescriptorOf(&aRecord), &aRecord, aNode);
}
template <TkxRecord TRecord> void AssignRecord(TRecord& aTarget, const TRecord& aSource) {
    AssignRecord(DescriptorOf(&aTarget), &aTarget, &aSource);
}

} // namespace kx
