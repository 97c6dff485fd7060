// Status codes of the process-loopback layer, in the 32-bit form of the system interface it
// stands in for (negative when failed), and the text by which messages show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace parlune::process_loopback {

using Status = std::uint32_t;

inline constexpr Status S_OK = 0x00000000;
inline constexpr Status S_FALSE = 0x00000001;
inline constexpr Status E_NOINTERFACE = 0x80004002;
inline constexpr Status E_POINTER = 0x80004003;
inline constexpr Status E_FAIL = 0x80004005;
inline constexpr Status E_UNEXPECTED = 0x8000FFFF;
inline constexpr Status E_OUTOFMEMORY = 0x8007000E;
inline constexpr Status E_INVALIDARG = 0x80070057;
inline constexpr Status E_TIMEOUT =
    0x800705B4;  // from the system error "the wait timed out" (1460)
inline constexpr Status AUDCLNT_E_NOT_INITIALIZED = 0x88890001;
inline constexpr Status AUDCLNT_E_ALREADY_INITIALIZED = 0x88890002;
inline constexpr Status AUDCLNT_E_DEVICE_INVALIDATED = 0x88890004;
inline constexpr Status AUDCLNT_E_NOT_STOPPED = 0x88890005;
inline constexpr Status AUDCLNT_E_OUT_OF_ORDER = 0x88890007;
inline constexpr Status AUDCLNT_E_UNSUPPORTED_FORMAT = 0x88890008;
inline constexpr Status AUDCLNT_E_INVALID_SIZE = 0x88890009;
inline constexpr Status AUDCLNT_E_SERVICE_NOT_RUNNING = 0x88890010;
inline constexpr Status AUDCLNT_S_BUFFER_EMPTY = 0x08890001;

constexpr bool failed(Status status) { return (status & 0x80000000u) != 0; }

// A system error number as a status: 0 stays 0, others get the failure and system-error bits.
constexpr Status status_from_system_error(std::uint32_t error) {
  return error == 0 ? S_OK : ((error & 0xFFFFu) | 0x80070000u);
}

// A failing call may attach a description of its failure to the calling thread; the next
// error_text on that thread takes it.
void set_error_description(std::string description);
std::optional<std::string> take_error_description();

// The layer's own description of a status it knows, else none.
std::optional<std::string> status_description(Status status);

// "{description} (0xXXXXXXXX)": the description attached to the calling thread (taken), else
// status_description; only "0xXXXXXXXX" when there is neither.
std::string error_text(Status status);

}  // namespace parlune::process_loopback
