#include "parameters/PiecesWriter.h"

#include <algorithm>
#include <utility>

namespace ZEM {

void PiecesWriter::Grow(size_t size) {
  // A size given short of the truth costs a copy, never a fault: the room at least doubles.
  bytes_.resize(std::max(used_ + size, std::max<size_t>(2 * bytes_.size(), 256)));
}

void PiecesWriter::WriteBinary(const HX::Binary& bytes) {
  const size_t size = bytes.GetSize();
  if (size < kShared) {
    if (size != 0) std::memcpy(Room(size), bytes.GetData(), size);
    return;
  }
  EndSmallPart();
  Add(bytes);
}

void PiecesWriter::EndSmallPart() {
  if (used_ == 0) return;
  bytes_.resize(used_);
  used_ = 0;
  Add(HX::Binary(std::exchange(bytes_, {})));
}

HX::kernel::Pieces PiecesWriter::TakePieces() {
  EndSmallPart();
  bytes_ = {};
  begun_ = false;
  return std::exchange(pieces_, HX::kernel::Pieces());
}

void PiecesWriter::Add(HX::Binary piece) {
  if (!begun_) {
    pieces_.first = std::move(piece);
    begun_ = true;
  } else {
    pieces_.rest.push_back(std::move(piece));
  }
}

}  // namespace ZEM
