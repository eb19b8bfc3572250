#include "parameters/PiecesWriter.h"

namespace ZEM {

void PiecesWriter::WriteBinary(const HX::Binary& bytes) {
  if (bytes.GetSize() < kShared) {
    bytes_.WriteBinary(bytes);
    return;
  }
  if (bytes_.GetSize() != 0) pieces_.push_back(bytes_.CreateBinary());
  pieces_.push_back(bytes);
}

std::vector<HX::Binary> PiecesWriter::TakePieces() {
  if (bytes_.GetSize() != 0) pieces_.push_back(bytes_.CreateBinary());
  return std::move(pieces_);
}

}  // namespace ZEM
