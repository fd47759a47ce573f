/*
 * Maps a field type to static text by using its ordinal as the index into one table.
 */
#include "rtl/data/FieldTypes.h"

namespace kx {

const char16_t* FieldTypeName(TFieldType aType) noexcept {
    // Entries must stand in ordinal order; one left out at the end still compiles and leaves a
    // null pointer there.
    static const char16_t* const kNames[kFieldTypeCount] = {
        u"ftUnknown",  u"ftString",      u"ftSmallint", u"ftInteger",       u"ftWord",
        u"ftBoolean",  u"ftFloat",       u"ftCurrency", u"ftBCD",           u"ftDate",
        u"ftTime",     u"ftDateTime",    u"ftBytes",    u"ftVarBytes",      u"ftAutoInc",
        u"ftBlob",     u"ftMemo",        u"ftGraphic",  u"ftFmtMemo",       u"ftParadoxOle",
        u"ftDBaseOle", u"ftTypedBinary", u"ftCursor",   u"ftFixedChar",     u"ftWideString",
        u"ftLargeint", u"ftADT",         u"ftArray",    u"ftReference",     u"ftDataSet",
        u"ftOraBlob",  u"ftOraClob",     u"ftVariant",  u"ftInterface",     u"ftIDispatch",
        u"ftGuid",     u"ftTimeStamp",   u"ftFMTBcd",   u"ftFixedWideChar", u"ftWideMemo",
    };
    const auto lIndex = static_cast<uint8_t>(aType);
    // The byte can hold up to 255: 39 gives "ftWideMemo", while 40 would read past the table and
    // takes entry 0.
    return lIndex < kFieldTypeCount ? kNames[lIndex] : kNames[0];
}

} // namespace kx
