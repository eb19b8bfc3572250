// Result codes: `long` values with the layout of Windows HRESULT. Each is a sign-extended 32-bit value, so every
// failure is negative.
#pragma once

#include <cstdint>

inline constexpr long MakeResult(uint32_t code) { return static_cast<long>(static_cast<int32_t>(code)); }

inline constexpr long S_OK = 0;
inline constexpr long S_FALSE = 1;
inline constexpr long E_FAIL = MakeResult(0x80004005u);
inline constexpr long E_NOTIMPL = MakeResult(0x80004001u);
inline constexpr long E_INVALIDARG = MakeResult(0x80070057u);
inline constexpr long E_UNEXPECTED = MakeResult(0x8000FFFFu);
inline constexpr long E_NOINTERFACE = MakeResult(0x80004002u);
inline constexpr long E_OUTOFMEMORY = MakeResult(0x8007000Eu);
inline constexpr long E_POINTER = MakeResult(0x80004003u);
inline constexpr long E_HANDLE = MakeResult(0x80070006u);
inline constexpr long E_ABORT = MakeResult(0x80004004u);
inline constexpr long E_ACCESSDENIED = MakeResult(0x80070005u);
inline constexpr long E_PENDING = MakeResult(0x8000000Au);

inline constexpr bool SUCCEEDED(long rc) { return rc >= 0; }
inline constexpr bool FAILED(long rc) { return rc < 0; }
