#include "parameters/PiecesWriter.h"

#include <utility>

namespace ZEM {

void PiecesWriter::WriteBinary(const HX::Binary& bytes) {
  if (bytes.GetSize() < kShared) {
    bytes_.WriteBinary(bytes);
    return;
  }
  if (bytes_.GetSize() != 0) Add(bytes_.CreateBinary());
  Add(bytes);
}

HX::kernel::Pieces PiecesWriter::TakePieces() {
  if (bytes_.GetSize() != 0) Add(bytes_.CreateBinary());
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
