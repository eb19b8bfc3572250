/*
 * Tests two ways of passing native objects through a set. A reference stores a pointer that
 * resolves only in the process that stored it and under the same type name, so hand-built blobs
 * are used to vary one condition at a time. WriteObject and ReadObject instead convert the object
 * to and from a nested set with functions registered by type name.
 */
#include <gtest/gtest.h>

#include "HX/System.h"
#include "tests/parameters/TestRegistry.h"

namespace ZEM {
namespace {

using testing::Bytes;
using testing::TestRegistry;

TEST(ObjectReference, OnlyThisProcessGetsItsPointerBackUnderTheSameType) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  int object = 0;
  ASSERT_EQ(set.WriteObjectAsReference("ref", "Thing", &object), S_OK);
  int* back = nullptr;
  EXPECT_EQ(set.ReadObjectAsReference("ref", "Thing", back), S_OK);
  EXPECT_EQ(back, &object);
  // A reference of another type sets the pointer to null, whereas an absent key leaves the
  // caller's pointer untouched, as the next read shows.
  EXPECT_EQ(set.ReadObjectAsReference("ref", "Other", back), E_FAIL);
  EXPECT_EQ(back, nullptr);
  int* untouched = &object;
  EXPECT_EQ(set.ReadObjectAsReference("absent", "Thing", untouched), E_FAIL);
  EXPECT_EQ(untouched, &object);
  EXPECT_EQ(set.WriteObjectAsReference("ref", "Thing", static_cast<int*>(nullptr)), E_FAIL);
  // The refused null write did not remove the earlier reference.
  EXPECT_EQ(set.ReadObjectAsReference("ref", "Thing", back), S_OK);
}

// Builds a reference blob by hand: type name, process id, flag byte, pointer count, then the
// pointers. The count is taken from the list, so a false count has to be written separately.
Bytes Reference(const std::string& type, int32_t pid, uint8_t flag, std::vector<uint64_t> pointers) {
  Bytes body = Bytes().Str(type).I32(pid).U8(flag).U64(pointers.size());
  for (uint64_t pointer : pointers) body.U64(pointer);
  return Bytes().Envelope(5, body);
}

TEST(ObjectReference, ForgedOrForeignReferencesNeverResolve) {
  TestRegistry registry;
  int object = 0;
  int other = 0;
  Parameters written = registry.NewSet();
  written.WriteObjectAsReference("ref", "Thing", &object);  // this process stored (&object, "Thing") only
  uint64_t address = reinterpret_cast<uintptr_t>(&object);
  struct Case {
    const char* what;
    Bytes blob;
  };
  std::vector<Case> cases = {
      {"this process id, a pointer it never stored",
       Reference("Thing", HX::getPid(), 0, {reinterpret_cast<uintptr_t>(&other)})},
      {"another process id", Reference("Thing", HX::getPid() + 1, 0, {address})},
      {"the flag set", Reference("Thing", HX::getPid(), 1, {address})},
      {"two pointers", Reference("Thing", HX::getPid(), 0, {address, address})},
      {"no pointer", Reference("Thing", HX::getPid(), 0, {})},
      {"a count beyond the bytes", Bytes().Envelope(5, Bytes().Str("Thing").I32(HX::getPid()).U8(0).U64(UINT64_MAX))},
  };
  for (const Case& c : cases) {
    Parameters set = registry.NewSet();
    ParametersImpl::Of(set).Store("ref", c.blob.Binary());
    void* pointer = &other;
    EXPECT_EQ(ParametersImpl::Of(set).ReadObjectReference("ref", "Thing", pointer), E_FAIL) << c.what;
  }
  // The same helper with matching values does resolve, which shows that the cases above fail for
  // their stated reason and not because of a badly built blob.
  Parameters genuine = registry.NewSet();
  ParametersImpl::Of(genuine).Store("ref", Reference("Thing", HX::getPid(), 0, {address}).Binary());
  void* pointer = nullptr;
  EXPECT_EQ(ParametersImpl::Of(genuine).ReadObjectReference("ref", "Thing", pointer), S_OK);
  EXPECT_EQ(pointer, &object);
}

struct Point {
  int x = 0;
};

long SerializePoint(Parameters& target, const Point& point) { return target.WriteInt32("x", point.x); }
// The caller owns the returned object. On a failed read the new object is deleted and null is
// returned, which ReadObject reports as an error.
Point* UnserializePoint(const Parameters& source) {
  auto* point = new Point;
  return source.ReadInt32("x", point->x) == S_OK ? point : (delete point, nullptr);
}

TEST(NativeObjects, WriteAndReadThroughTheRegisteredFunctions) {
  TestRegistry registry;
  // The registry holds plain void pointers, so the compiler cannot check that a function's
  // signature suits the type it is registered for.
  registry.serialize["Point"] = reinterpret_cast<void*>(&SerializePoint);
  registry.unserialize["Point"] = reinterpret_cast<void*>(&UnserializePoint);
  Parameters set = registry.NewSet();
  ASSERT_EQ(set.WriteObject("p", "Point", Point{5}), S_OK);
  ASSERT_EQ(set.WriteObjectArray("list", "Point", std::vector<Point>{Point{1}, Point{2}}), S_OK);
  Point* read = nullptr;
  ASSERT_EQ(set.ReadObject("p", "Point", read), S_OK);
  // Takes ownership of the object that ReadObject created, so the later reads can reuse the raw
  // pointer without a leak.
  std::unique_ptr<Point> owned(read);
  EXPECT_EQ(owned->x, 5);
  std::vector<Parameters> list;
  // Objects written as an array are stored as ordinary sets and can be read back as such, without
  // the unserialize function.
  ASSERT_EQ(set.ReadParametersArray("list", "Point", list), S_OK);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(set.WriteObject("q", "Unknown", Point{1}), E_FAIL);
  set.WriteInt32("notSet", 1);
  EXPECT_EQ(set.ReadObject("notSet", "Point", read), E_FAIL);
  Parameters empty = registry.NewSet();
  set.WriteParameters("empty", "Parameters", empty);
  EXPECT_EQ(set.ReadObject("empty", "Point", read), E_FAIL);  // the function builds nothing from it
  EXPECT_EQ(read, nullptr);
  EXPECT_EQ(registry.published.back(), "Unserialize Error in Parameters::ReadObject() property <empty> type <Point>");
}

}  // namespace
}  // namespace ZEM
