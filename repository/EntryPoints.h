// The shared body of every deleting entry point that this module exports (DFFI_, DCI_, DFI_).
#pragma once

namespace ZEM {

/// Deletes what the partner create entry point made; nothing for null.
template <class T>
void DeleteThroughEntry(T* object) {
  delete object;
}

}  // namespace ZEM
