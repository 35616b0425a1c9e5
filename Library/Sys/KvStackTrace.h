#pragma once

// Stack traces of raised exceptions for the failure log. Capture is governed by a start
// counter: every start adds one, every stop subtracts one, and exceptions raised while the
// counter is above zero keep the call stack of their raise point with their thread until the
// thread's next exception replaces it, the log takes it, or the handler discards it.

#include <QString>

namespace Kv {

class Exception;

namespace StackTrace {

void StartCapture() noexcept;
void StopCapture() noexcept;
bool IsCaptureActive() noexcept;

// Called by every framework exception while it is being made.
void CaptureRaise(const Exception* raised) noexcept;

// Forgets the raise of an exception that is not to be kept (the silent abort), giving the
// thread back the trace it held before.
void CancelRaise(const Exception* raised) noexcept;

// True when the calling thread holds a captured trace.
bool HasLast() noexcept;
// The calling thread's captured trace as text, one frame per line (lines separated by
// CR LF), described with the class and message of the exception being logged; the trace is
// discarded once its text is taken. Empty when nothing was captured.
QString TakeLastText(const QString& className, const QString& message) noexcept;
// Frees the calling thread's captured trace.
void DiscardLast() noexcept;

}  // namespace StackTrace
}  // namespace Kv
