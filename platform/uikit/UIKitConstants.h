// Names and numbers of the UI framework that callers share: notification
// names (the platform's own texts), control events and states, autoresizing
// masks, orientations, status-bar styles, window levels, animation options.
#pragma once

#include <cstdint>

namespace pf {

// Application lifecycle notifications (posted on the main thread).
inline constexpr const char* kApplicationDidFinishLaunchingNotification =
    "UIApplicationDidFinishLaunchingNotification";
// Comes after launch and again after interruptions or a return from the background, so its
// handlers have to bear repeated calls.
inline constexpr const char* kApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";
// Comes ahead of the background notification, but also for short interruptions that never lead to
// the background, so the two cannot stand in for each other.
inline constexpr const char* kApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationWillTerminateNotification =
    "UIApplicationWillTerminateNotification";
inline constexpr const char* kApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";
inline constexpr const char* kApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";
// Keyboard notifications (posted when a text field starts or ends editing).
inline constexpr const char* kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* kKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
// A key into the user info of the keyboard notifications above, like the next two, and not a name
// to observe.
inline constexpr const char* kKeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
// On the platform this frame is in screen coordinates, so convert it before comparing it with a
// view's own bounds.
inline constexpr const char* kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char* kKeyboardAnimationDurationUserInfoKey =
    "UIKeyboardAnimationDurationUserInfoKey";
inline constexpr const char* kTextFieldTextDidChangeNotification =
    "UITextFieldTextDidChangeNotification";
// The launch option holding the URL the app was opened with.
inline constexpr const char* kApplicationLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";
// A second key of the same launch options; on the platform its value is the bundle identifier of
// the opening app, and it may be absent.
inline constexpr const char* kApplicationLaunchOptionsSourceApplicationKey =
    "UIApplicationLaunchOptionsSourceApplicationKey";

// Accessibility notifications, as posted through Application::postAccessibilityNotification.
enum class AccessibilityNotification : std::uint32_t {
  // The numbers are written out because they have a gap: counting on from LayoutChanged would not
  // give Announcement.
  ScreenChanged = 1000,
  LayoutChanged = 1001,
  Announcement = 1008,
};

// Control events (bit masks, the platform's values).
namespace ControlEvent {
inline constexpr std::uint32_t TouchDown = 1u << 0;
inline constexpr std::uint32_t TouchDownRepeat = 1u << 1;
inline constexpr std::uint32_t TouchDragInside = 1u << 2;
inline constexpr std::uint32_t TouchDragOutside = 1u << 3;
inline constexpr std::uint32_t TouchDragEnter = 1u << 4;
inline constexpr std::uint32_t TouchDragExit = 1u << 5;
inline constexpr std::uint32_t TouchUpInside = 1u << 6;
inline constexpr std::uint32_t TouchUpOutside = 1u << 7;
inline constexpr std::uint32_t TouchCancel = 1u << 8;
inline constexpr std::uint32_t ValueChanged = 1u << 12;
inline constexpr std::uint32_t EditingDidBegin = 1u << 16;
inline constexpr std::uint32_t EditingChanged = 1u << 17;
inline constexpr std::uint32_t EditingDidEnd = 1u << 18;
inline constexpr std::uint32_t EditingDidEndOnExit = 1u << 19;
// Covers bits 0 to 11: the nine touch events and three bits unnamed here. ValueChanged, at bit 12,
// falls just outside, so a mask of touch events does not match a value change.
inline constexpr std::uint32_t AllTouchEvents = 0x00000FFFu;
// Bits 16 to 19, exactly the four editing events: 0x10000 + 0x20000 + 0x40000 + 0x80000 = 0xF0000.
inline constexpr std::uint32_t AllEditingEvents = 0x000F0000u;
inline constexpr std::uint32_t AllEvents = 0xFFFFFFFFu;
}  // namespace ControlEvent

// Control states (bit masks; Normal is 0).
namespace ControlState {
// Having no bit, Normal cannot be found with &; compare the whole state with it. The others
// combine: Highlighted | Selected = 1 | 4 = 5.
inline constexpr std::uint32_t Normal = 0;
inline constexpr std::uint32_t Highlighted = 1u << 0;
inline constexpr std::uint32_t Disabled = 1u << 1;
inline constexpr std::uint32_t Selected = 1u << 2;
}  // namespace ControlState

// Autoresizing masks.
namespace Autoresizing {
inline constexpr std::uint32_t None = 0;
// A set bit lets that part of its axis take up a change of the superview's size; parts without one
// keep their length. Bits 0 to 2 are horizontal and 3 to 5 vertical, and
// View::resizeWithOldSuperviewSize works out the two axes separately.
inline constexpr std::uint32_t FlexibleLeftMargin = 1u << 0;
inline constexpr std::uint32_t FlexibleWidth = 1u << 1;
inline constexpr std::uint32_t FlexibleRightMargin = 1u << 2;
inline constexpr std::uint32_t FlexibleTopMargin = 1u << 3;
inline constexpr std::uint32_t FlexibleHeight = 1u << 4;
inline constexpr std::uint32_t FlexibleBottomMargin = 1u << 5;
}  // namespace Autoresizing

// Interface orientations and their masks.
enum class InterfaceOrientation : int {
  Unknown = 0,
  Portrait = 1,
  PortraitUpsideDown = 2,
  // Left is 4 and right is 3, and the masks below are built from these values, so a change here
  // must be made there too.
  LandscapeLeft = 4,
  LandscapeRight = 3,
};
namespace OrientationMask {
// Each orientation's mask is 1 shifted by its enum value, so LandscapeLeft (4) gives 16. Unknown
// would give bit 0, which none of the masks here contains.
inline constexpr std::uint32_t Portrait = 1u << 1;
inline constexpr std::uint32_t LandscapeLeft = 1u << 4;
inline constexpr std::uint32_t LandscapeRight = 1u << 3;
inline constexpr std::uint32_t PortraitUpsideDown = 1u << 2;
inline constexpr std::uint32_t Landscape = LandscapeLeft | LandscapeRight;
inline constexpr std::uint32_t All = Portrait | Landscape | PortraitUpsideDown;  // 30
inline constexpr std::uint32_t AllButUpsideDown = Portrait | Landscape;          // 26
}  // namespace OrientationMask

enum class StatusBarStyle : int { Default = 0, LightContent = 1 };
enum class StatusBarAnimation : int { None = 0, Fade = 1, Slide = 2 };

// Window levels.
inline constexpr double kWindowLevelNormal = 0.0;
// The gaps leave room for levels in between: a window at 1500 lies above the status bar and below
// alerts.
inline constexpr double kWindowLevelStatusBar = 1000.0;
inline constexpr double kWindowLevelAlert = 2000.0;

// View animation options (recorded with each animation).
namespace AnimationOption {
inline constexpr std::uint32_t LayoutSubviews = 1u << 0;
inline constexpr std::uint32_t AllowUserInteraction = 1u << 1;
inline constexpr std::uint32_t BeginFromCurrentState = 1u << 2;
inline constexpr std::uint32_t Repeat = 1u << 3;
inline constexpr std::uint32_t Autoreverse = 1u << 4;
// The curve is a two-bit number in bits 16 and 17, not a set of flags: EaseIn | EaseOut is 1 | 2 =
// 3, which reads as Linear. Mask with 3u << 16 and compare. Options that name no curve mean
// EaseInOut, as it is 0.
inline constexpr std::uint32_t CurveEaseInOut = 0;
inline constexpr std::uint32_t CurveEaseIn = 1u << 16;
inline constexpr std::uint32_t CurveEaseOut = 2u << 16;
inline constexpr std::uint32_t CurveLinear = 3u << 16;
}  // namespace AnimationOption

enum class ContentMode : int {
  ScaleToFill = 0,
  // For content of 200 x 100 in bounds of 100 x 100, fit scales by the smaller ratio, 0.5, to 100
  // x 50, while fill takes the larger, 1, and overflows the width.
  ScaleAspectFit = 1,
  ScaleAspectFill = 2,
  // View::boundsSizeDidChange looks for this mode: a view that draws its content is then marked
  // for display when its size changes.
  Redraw = 3,
  Center = 4,
  Top = 5,
  Bottom = 6,
  Left = 7,
  Right = 8,
  TopLeft = 9,
  TopRight = 10,
  BottomLeft = 11,
  BottomRight = 12,
};

enum class KeyboardType : int {
  Default = 0,
  ASCIICapable = 1,
  NumbersAndPunctuation = 2,
  URL = 3,
  NumberPad = 4,
  PhonePad = 5,
  NamePhonePad = 6,
  EmailAddress = 7,
  DecimalPad = 8,
};

}  // namespace pf
