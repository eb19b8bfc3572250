/*
 * Stores raw pointers as binary envelopes and gives them back only where they belong. Constructing
 * a reference records its (pointer, type) pair in one process-wide set, Serialize writes the
 * envelope, ReadFrom parses it without judging the pointers, and GetPointer resolves against that
 * set. The two ParametersImpl methods tie this to stored properties, so a pointer must be written
 * through the constructor before a read can return it.
 */
#include "parameters/ObjectReference.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "HX/BinaryWriter.h"
#include "HX/System.h"
#include "parameters/ParametersImpl.h"
#include "parameters/ValueBlob.h"

namespace ZEM {
namespace {

/// The (pointer, type name) pairs that this process has stored. It only grows: a pair stays valid to resolve for
/// as long as its object is the caller's to keep alive, which the container cannot know.
class WrittenReferences {
 public:
  void Add(void* pointer, const std::string& type) {
    std::lock_guard lock(mutex_);
    pairs_.emplace(reinterpret_cast<uintptr_t>(pointer), type);
  }
  bool Contains(void* pointer, const std::string& type) const {
    std::lock_guard lock(mutex_);
    return pairs_.count(std::make_pair(reinterpret_cast<uintptr_t>(pointer), type)) != 0;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::pair<uintptr_t, std::string>> pairs_;  // guarded by mutex_
};

// A function-local static is built at first use, and the language makes that initialization
// thread-safe.
WrittenReferences& Written() {
  static WrittenReferences references;
  return references;
}

}  // namespace

ObjectReference::ObjectReference(void* pointer, const VELUnicodeString& type)
    : pointers_{pointer}, processId_(HX::getPid()), type_(type) {
  Written().Add(pointer, type.ToUTF8());
}

HX::Binary ObjectReference::Serialize() const {
  const uint64_t nameSize = 4 + type_.ToUTF8().size();
  // 17 is kind 4, process id 4, flag 1 and count 8. With type "Foo" and one pointer, nameSize is 7
  // and size 32; the 9 bytes of tag and size field bring the blob to 41.
  const uint64_t size = 17 + nameSize + 8 * pointers_.size();
  HX::BinaryWriter writer(static_cast<size_t>(9 + size));
  writer.WriteUint8(Tags::Envelope);
  writer.WriteUint64(size);
  writer.WriteUint32(EnvelopeKinds::ObjectReference);
  writer.WriteString(type_);
  writer.WriteInt32(processId_);
  writer.WriteUint8(flag_ ? 1 : 0);
  writer.WriteUint64(pointers_.size());
  for (void* pointer : pointers_) writer.WriteUint64(reinterpret_cast<uintptr_t>(pointer));
  return writer.CreateBinary();
}

long ObjectReference::ReadFrom(const HX::Binary& blob) {
  BlobCursor cursor(blob);
  EnvelopeHeader header;
  std::string_view name;
  int32_t processId;
  uint8_t flag;
  uint64_t count;
  // Dividing the remaining bytes by 8 bounds count without overflow: with 16 bytes left, at most 2
  // pointers pass. This keeps the resize below small and guarantees bytes for each read in the
  // loop.
  if (!ReadEnvelopeHeader(cursor, header) || header.kind != EnvelopeKinds::ObjectReference ||
      !cursor.ReadString(name) || !cursor.Read(processId) || !cursor.Read(flag) || !cursor.Read(count) || count == 0 ||
      count > cursor.Remains() / 8) {
    return Clear();
  }
  pointers_.resize(static_cast<size_t>(count));
  for (void*& pointer : pointers_) {
    uint64_t value = 0;
    cursor.Read(value);
    // A reference is only read back in the process that wrote it, which the process id checks.
    pointer = reinterpret_cast<void*>(static_cast<uintptr_t>(value));  // NOLINT(performance-no-int-to-ptr)
  }
  processId_ = processId;
  type_ = VELUnicodeString(name);
  flag_ = flag != 0;
  return S_OK;
}

long ObjectReference::Clear() {
  pointers_.clear();
  processId_ = 0;
  type_ = VELUnicodeString();
  flag_ = false;
  return E_FAIL;
}

void* ObjectReference::GetPointer(const VELUnicodeString& type) const {
  if (processId_ != HX::getPid() || pointers_.size() != 1 || flag_ || type_ != type) return nullptr;
  return Written().Contains(pointers_.front(), type_.ToUTF8()) ? pointers_.front() : nullptr;
}

long ParametersImpl::WriteObjectReference(std::string_view key, const VELUnicodeString& type, void* object) {
  // Refused before the constructor runs, so no null pair is recorded.
  if (!object) return E_FAIL;
  Store(key, ObjectReference(object, type).Serialize());
  return S_OK;
}

long ParametersImpl::ReadObjectReference(HX::StringView key, const VELUnicodeString& type, void*& object) const {
  auto found = FindProperty(key);
  ObjectReference reference;
  if (found == properties_.end() || FAILED(reference.ReadFrom(found->second))) return E_FAIL;
  // A reference that parses but does not resolve sets object to null; a missing or malformed
  // property leaves it untouched.
  object = reference.GetPointer(type);
  return object ? S_OK : E_FAIL;
}

}  // namespace ZEM
