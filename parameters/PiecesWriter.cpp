#include "parameters/PiecesWriter.h"

#include <algorithm>
#include <utility>

namespace ZEM {
namespace {

// The room of this thread's last message, for its next one: a binary made of a small part leaves the writer the
// room of a binary of this thread's that went (see `HX::Binary`), so that a thread that writes one message after
// another allocates no room for them. Only a small room is kept.
constexpr size_t kKeptRoom = 4096;
thread_local std::vector<uint8_t> keptRoom;

}  // namespace

PiecesWriter::PiecesWriter(size_t size) : bytes_(std::exchange(keptRoom, {})) {
  bytes_.resize(size < kShared ? size : kShared);
}

PiecesWriter::~PiecesWriter() {
  if (bytes_.capacity() <= kKeptRoom && bytes_.capacity() > keptRoom.capacity()) {
    bytes_.clear();
    keptRoom = std::move(bytes_);
  }
}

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
  HX::Binary piece(std::move(bytes_));
  bytes_.clear();  // what the binary left, if anything, is room for the next part
  Add(std::move(piece));
}

HX::kernel::Pieces PiecesWriter::TakePieces() {
  EndSmallPart();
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
