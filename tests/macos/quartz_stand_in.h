/*
 * Lets the platform layer listen for keys and post them without Apple's frameworks. To listen, a
 * tap is created as a port, wrapped in a run loop source and added to a thread's run loop, which
 * then calls the callback. To post, a keyboard event is created, given flags and user data, posted
 * and released. What a function with Create in its name returns belongs to the caller until
 * CFRelease.
 */
#pragma once
// What the macOS platform layer uses of CoreFoundation, CoreGraphics (Quartz event services) and
// ApplicationServices (the Accessibility trust check), declared from Apple's documentation so
// that the layer compiles here. Names, signatures and constant values are Apple's; the bodies
// are fake_quartz.cpp's. On a Mac the layer includes the real frameworks instead.

#include <cstdint>

extern "C" {

// CoreFoundation
typedef unsigned char Boolean;
typedef long CFIndex;
typedef double CFTimeInterval;
typedef const void* CFTypeRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef CFStringRef CFRunLoopMode;
// The structs are never defined here, so handles can only be passed on; being distinct types, a
// port cannot be handed over where a source is expected.
typedef struct __CFMachPort* CFMachPortRef;
typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef std::int32_t CFRunLoopRunResult;
enum : CFRunLoopRunResult {
  kCFRunLoopRunFinished = 1,
  kCFRunLoopRunStopped = 2,
  kCFRunLoopRunTimedOut = 3,
  kCFRunLoopRunHandledSource = 4,
};

extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFRunLoopMode kCFRunLoopDefaultMode;

// Takes any of the handles, since each converts to const void*. Apple's version crashes on NULL,
// so the result of a refused create must be checked first.
void CFRelease(CFTypeRef object);
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator, CFMachPortRef port, CFIndex order);
// Stops the port from delivering but does not give up the caller's reference; CFRelease is still
// due.
void CFMachPortInvalidate(CFMachPortRef port);
// The loop of the calling thread, not owned by the caller and so not to be released.
CFRunLoopRef CFRunLoopGetCurrent(void);
void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean return_after_source_handled);
void CFRunLoopStop(CFRunLoopRef loop);

// CoreGraphics: Quartz events
typedef struct __CGEvent* CGEventRef;
typedef struct __CGEventSource* CGEventSourceRef;
typedef struct __CGEventTapProxy* CGEventTapProxy;
typedef std::uint16_t CGKeyCode;
typedef std::uint64_t CGEventMask;
typedef std::uint64_t CGEventFlags;

typedef std::uint32_t CGEventType;
enum : CGEventType {
  kCGEventKeyDown = 10,
  kCGEventKeyUp = 11,
  kCGEventFlagsChanged = 12,
  kCGEventTapDisabledByTimeout = 0xFFFFFFFE,
  kCGEventTapDisabledByUserInput = 0xFFFFFFFF,
};

typedef std::uint32_t CGEventTapLocation;
enum : CGEventTapLocation { kCGHIDEventTap = 0, kCGSessionEventTap = 1, kCGAnnotatedSessionEventTap = 2 };

typedef std::uint32_t CGEventTapPlacement;
enum : CGEventTapPlacement { kCGHeadInsertEventTap = 0, kCGTailAppendEventTap = 1 };

typedef std::uint32_t CGEventTapOptions;
enum : CGEventTapOptions { kCGEventTapOptionDefault = 0, kCGEventTapOptionListenOnly = 1 };

typedef std::uint32_t CGEventField;
enum : CGEventField { kCGKeyboardEventAutorepeat = 8, kCGKeyboardEventKeycode = 9, kCGEventSourceUserData = 42 };

typedef std::int32_t CGEventSourceStateID;
enum : CGEventSourceStateID { kCGEventSourceStateCombinedSessionState = 0, kCGEventSourceStateHIDSystemState = 1 };

enum : CGEventFlags {
  kCGEventFlagMaskAlphaShift = 0x00010000,
  kCGEventFlagMaskShift = 0x00020000,
  kCGEventFlagMaskControl = 0x00040000,
  kCGEventFlagMaskAlternate = 0x00080000,
  kCGEventFlagMaskCommand = 0x00100000,
};

// The cast comes first so that the shift is done in 64 bits. Key down, key up and flags changed
// give 0x400 | 0x800 | 0x1000 = 0x1C00. The two tap-disabled types are far too large to shift by
// and cannot go in a mask.
#define CGEventMaskBit(eventType) ((CGEventMask)1 << (eventType))

typedef CGEventRef (*CGEventTapCallBack)(CGEventTapProxy proxy, CGEventType type, CGEventRef event, void* user_info);

CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place, CGEventTapOptions options,
                               CGEventMask events_of_interest, CGEventTapCallBack callback, void* user_info);
void CGEventTapEnable(CFMachPortRef tap, bool enable);
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtual_key, bool key_down);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
CGEventFlags CGEventGetFlags(CGEventRef event);
std::int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, std::int64_t value);
void CGEventPost(CGEventTapLocation tap, CGEventRef event);
bool CGEventSourceKeyState(CGEventSourceStateID state, CGKeyCode key);

// ApplicationServices: Accessibility
Boolean AXIsProcessTrusted(void);

}  // extern "C"
