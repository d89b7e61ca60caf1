#pragma once
// The build profile of the framework compiled into one plug-in. Each plug-in
// generation differs in a few fixed ways; CMake picks the profile per plug-in
// (see framework/CMakeLists.txt) and defines these macros.

#ifndef OXA_VIRTUAL_SLOTS
#error "OXA_VIRTUAL_SLOTS must be set by the build profile"
#endif
#if OXA_VIRTUAL_SLOTS != 13 && OXA_VIRTUAL_SLOTS != 9 && OXA_VIRTUAL_SLOTS != 8
#error "OXA_VIRTUAL_SLOTS must be 13, 9 or 8"
#endif
#ifndef OXA_SHORT_POINTVALUE
#define OXA_SHORT_POINTVALUE 0
#endif
#ifndef OXA_CONTAINED_MATCH
#define OXA_CONTAINED_MATCH 0
#endif
#ifndef OXA_DOUBLE_DIGITS
#define OXA_DOUBLE_DIGITS 17
#endif
#ifndef OXA_VISIBLE_POINTS
#define OXA_VISIBLE_POINTS 0
#endif

// The 8-slot generation has no virtual destructor, no debug flag and no log.
#define OXA_HAS_DEBUG_LOG (OXA_VIRTUAL_SLOTS != 8)
// Only the 13-slot generation has allocate/release/registerCallback/reserved.
#define OXA_HAS_EXTRA_OPERATIONS (OXA_VIRTUAL_SLOTS == 13)

namespace oxa::profile {
constexpr int virtualSlots = OXA_VIRTUAL_SLOTS;
// An `item` element applies to every item whose name it contains (else: equal).
constexpr bool containedMatch = OXA_CONTAINED_MATCH != 0;
// Significant digits of doubles written into the document.
constexpr int doubleDigits = OXA_DOUBLE_DIGITS;
// Points carry `visible`; conversions use the "C" locale; the file handling
// reports on standard error; a missing configuration is "...XML path".
constexpr bool visiblePoints = OXA_VISIBLE_POINTS != 0;
constexpr bool hasDebugLog = OXA_HAS_DEBUG_LOG;
}  // namespace oxa::profile
