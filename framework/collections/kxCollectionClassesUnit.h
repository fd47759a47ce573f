// Rows, keys, key indexes and the lists built on them. Include this header for the whole unit.
#pragma once

#include "framework/collections/Collection.h"
#include "framework/collections/CollectionItem.h"
#include "framework/collections/DeltaItem.h"
#include "framework/collections/FieldValueCollection.h"
#include "framework/collections/GenericIndex.h"
#include "framework/collections/KeyIndex.h"
#include "framework/collections/List.h"
#include "framework/collections/Metadata.h"
#include "framework/collections/PrimaryKey.h"
#include "framework/collections/PrimaryKeyIndex.h"
#include "framework/collections/RowEnvelope.h"
#include "framework/collections/SearchKeyCollection.h"
#include "framework/collections/StringIndexedInterfaceList.h"
#include "framework/collections/TypedKeyIndexes.h"
