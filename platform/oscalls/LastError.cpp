/*
 * Keeps a separate last-error code per thread, starting at ERROR_SUCCESS.
 */
#include "platform/oscalls/Types.h"

namespace win {
namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

}  // namespace win
