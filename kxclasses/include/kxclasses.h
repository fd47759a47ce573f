/*
 * KXClasses: ordered containers of opaque pointers (libkxclasses.so.1).
 *
 * Two kinds share one handle type: a tree container holds single items, a map container holds
 * key/value pairs ordered by key. The order comes from the compare function given at creation;
 * the library never reads, owns or frees what the stored pointers point to.
 *
 * Each container has exactly one cursor. Current, Next, Prev and Remove work at the cursor; when
 * it stands on no entry they give 0 (Current gives NULL and stores NULL through its key pointer)
 * and change nothing. Every export refuses a NULL handle the same way.
 *
 * Exceptions thrown by the compare function, and std::bad_alloc, pass out of Add and Locate to
 * the caller; the container, cursor included, is then left exactly as it was before the call.
 * Remove calls no compare and cannot fail.
 *
 * A container takes no lock: calls on one handle must not overlap. Link with immediate binding
 * (-Wl,-z,now) so that a missing library or symbol stops start-up.
 *
 * The numbers beside the functions are the historical export ordinals; ELF has none, they are
 * kept here as documentation only.
 */
#ifndef KXCLASSES_H
#define KXCLASSES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KXCLASSES_BUILD)
#define KXCLASSES_API __attribute__((visibility("default")))
#elif defined(__GNUC__) && !defined(__clang__)
/* Bound at start-up anyway, so a call goes through the GOT at once instead of through a PLT
 * stub: one jump less on every call, which a walk (two calls per entry) feels. */
#define KXCLASSES_API __attribute__((noplt))
#else
#define KXCLASSES_API
#endif

/* Opaque container handle. */
typedef struct PointerHandleTag* PointerHandle;

/* Returns non-zero in its low byte when key a orders after key b. Only the low byte counts. */
typedef int32_t (*PointerCompareFunc)(void* context, void* a, void* b);

/* Locate modes. Any other number makes Locate give 0. */
#define KX_LOCATE_EQUAL 0u       /* the equal key */
#define KX_LOCATE_LESS 1u        /* the greatest key below */
#define KX_LOCATE_GREAT 2u       /* the smallest key above */
#define KX_LOCATE_GREAT_EQUAL 3u /* the smallest key not below */
#define KX_LOCATE_LESS_EQUAL 4u  /* the greatest key not above */

/* Booleans are returned as 0 or 1 in the whole 32-bit value. */

/* 1 */ KXCLASSES_API int32_t PointerMap_Add(PointerHandle handle, void* key, void* value);
/* 2 */ KXCLASSES_API void PointerMap_Clear(PointerHandle handle);
/* 3 */ KXCLASSES_API PointerHandle PointerMap_Create(PointerCompareFunc compare, void* context);
/* 4 */ KXCLASSES_API void* PointerMap_Current(PointerHandle handle, void** key);
/* 5 */ KXCLASSES_API void PointerMap_Destroy(PointerHandle handle);
/* 6 */ KXCLASSES_API int32_t PointerMap_First(PointerHandle handle);
/* 7 */ KXCLASSES_API int32_t PointerMap_Last(PointerHandle handle);
/* 8 */ KXCLASSES_API int32_t PointerMap_Locate(PointerHandle handle, uint32_t mode, void* key);
/* 9 */ KXCLASSES_API int32_t PointerMap_Next(PointerHandle handle);
/* 10 */ KXCLASSES_API int32_t PointerMap_Prev(PointerHandle handle);
/* 11 */ KXCLASSES_API int32_t PointerMap_Remove(PointerHandle handle);
/* 12 */ KXCLASSES_API int32_t PointerTree_Add(PointerHandle handle, void* item);
/* 13 */ KXCLASSES_API void PointerTree_Clear(PointerHandle handle);
/* 14 */ KXCLASSES_API PointerHandle PointerTree_Create(PointerCompareFunc compare, void* context);
/* 15 */ KXCLASSES_API void* PointerTree_Current(PointerHandle handle);
/* 16 */ KXCLASSES_API void PointerTree_Destroy(PointerHandle handle);
/* 17 */ KXCLASSES_API int32_t PointerTree_First(PointerHandle handle);
/* 18 */ KXCLASSES_API int32_t PointerTree_Last(PointerHandle handle);
/* 19 */ KXCLASSES_API int32_t PointerTree_Locate(PointerHandle handle, uint32_t mode, void* key);
/* 20 */ KXCLASSES_API int32_t PointerTree_Next(PointerHandle handle);
/* 21 */ KXCLASSES_API int32_t PointerTree_Prev(PointerHandle handle);
/* 22 */ KXCLASSES_API int32_t PointerTree_Remove(PointerHandle handle);

/*
 * Create gives NULL when compare is NULL or memory runs out. Destroy frees the container and
 * its nodes (never the stored pointers). Clear empties the container and puts the cursor on no
 * entry. The seven functions common to both families (Create, Destroy, Clear, First, Last,
 * Next, Prev) are the same function under both names; a handle of either kind may use them.
 *
 * Add gives 1 when the entry was inserted, 0 when an equal key is held (a map keeps the old
 * value). Add does not move the cursor, but entries may shift under it.
 * Locate positions the cursor by mode; First and Last on the ends; Next and Prev step, and at
 * an end give 0 leaving the cursor where it was. Remove deletes the entry at the cursor and gives
 * 1 when the cursor then stands on the entry that followed it.
 */

#ifdef __cplusplus
}
#endif

#endif /* KXCLASSES_H */
