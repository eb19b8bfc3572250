// Parameter sets on a real type registry, with declared types read from an installation root of the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "HX/Context.h"
#include "HX/Files.h"
#include "HX/System.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"

namespace ZEM {
namespace {

// Each test writes its own Shape type to a fresh root and reads it through a real Types registry.
// Everything the context reports as an error is gathered in logged.
class DeclaredTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::string(::testing::TempDir()) + "/parameters-" + HX::generateCUID();
    ASSERT_TRUE(HX::createDirectories(root + "/resources/ZEMDeployedTypes"));
    // "sides" has a default, given as the text "4" although its type is int32, while "name" may be
    // absent and has no default.
    ASSERT_TRUE(HX::writeFile(root + "/resources/ZEMDeployedTypes/Shape.json", R"({
      "grammarVersion": 2,
      "category": "Test",
      "desc": "a shape with a default number of sides",
      "definition": [
        {"label": "sides", "basic": "int32", "optional": {"default_value": "4"}},
        {"label": "name", "basic": "string", "optional": {"isOptional": true}}
      ]
    })"));
    // The sink is set before the registry exists, so messages from its construction are collected
    // too.
    context.SetErrorSink([this](HX::StringView, HX::StringView text) { logged.push_back(text.ToString()); });
    types = std::make_unique<Types>(context, VELUnicodeString(root));
  }
  void TearDown() override {
    // The registry may log while it is destroyed, and the sink then writes to logged. Since logged
    // is declared after types, it would already be gone if this were left to the fixture's
    // destructor.
    types.reset();
    HX::removePath(root);
  }
  // Only the start is compared, so a message may go on with further detail.
  bool Logged(const std::string& start) const {
    for (const std::string& text : logged) {
      if (text.starts_with(start)) return true;
    }
    return false;
  }

  std::string root;
  HX::Context context;
  std::unique_ptr<Types> types;
  std::vector<std::string> logged;
};

TEST_F(DeclaredTypes, ADeclaredSetReadsAndWritesItsDefaults) {
  Parameters shape(*types);
  ASSERT_EQ(shape.DeclareAsObject("Shape"), S_OK) << ::testing::PrintToString(logged);
  EXPECT_EQ(shape.GetObjectType(), "Shape");
  int32_t sides = 0;
  EXPECT_EQ(shape.ReadInt32("sides", sides), S_OK);
  EXPECT_EQ(sides, 4);
  // The default can be read, but the set does not own it.
  EXPECT_FALSE(shape.HasOwnZEMProperty("sides"));
  // With true the default is written as an ordinary entry, so the receiving set owns "sides". With
  // false nothing is written and the receiving set is empty.
  Parameters withDefaults(*types, shape.ToBinary(true));
  EXPECT_TRUE(withDefaults.HasOwnZEMProperty("sides"));
  Parameters without(*types, shape.ToBinary(false));
  EXPECT_TRUE(without.IsEmpty());
}

TEST_F(DeclaredTypes, AFailedDeclarationIsLoggedAndKeepsTheOldType) {
  Parameters shape(*types);
  shape.WriteBool("corners", true);
  // Shape defines no "corners", so the consistency check refuses the set, which keeps the type it
  // was created with.
  EXPECT_LT(shape.DeclareAsObject("Shape"), 0);
  EXPECT_EQ(shape.GetObjectType(), "Parameters");
  EXPECT_TRUE(
      Logged("Error(s) in: ZEM::Parameters::DeclareAsObject() - Parameters consistency check failed with "
             "type <Shape>"));
}

TEST_F(DeclaredTypes, CheckedNestedWritesLoadTheTypeAndStoreUnderIt) {
  Parameters holder(*types);
  Parameters child(*types);
  child.WriteInt32("sides", 3);
  // The child was never declared as a Shape. Its content is checked against the type named in the
  // call, and the property is stored under that name.
  ASSERT_EQ(holder.WriteParameters("shape", "Shape", child), S_OK);
  std::string stored;
  holder.Exists("shape", stored);
  EXPECT_EQ(stored, "Shape");
  // A string now stands where Shape wants an int32, so the write fails and leaves no property
  // behind.
  child.WriteString("sides", "three");
  EXPECT_EQ(holder.WriteParameters("wrong", "Shape", child), E_FAIL);
  EXPECT_FALSE(holder.HasOwnZEMProperty("wrong"));
  EXPECT_TRUE(
      Logged("Error(s) in: ZEM::Parameters::WriteParameters() - Parameters consistency check failed for "
             "<wrong> with type <Shape>"));
}

TEST_F(DeclaredTypes, ReadTypeMismatchesArePublishedLater) {
  Parameters holder(*types);
  // This constructor gives the set a type name that has no file in the root, and the write below
  // names no type to check against.
  Parameters point(types->GetImpl(), VELUnicodeString("Point"));
  holder.WriteParameters("p", point);
  Parameters out(*types);
  EXPECT_EQ(holder.ReadParameters("p", "Shape", out), E_FAIL);
  EXPECT_FALSE(Logged("ZEM::Parameters::ReadParameters()"));
  // The mismatch was returned to the caller at once, but its message appears only when the
  // registry goes.
  types.reset();  // the registry logs what it still holds when it goes
  EXPECT_TRUE(Logged("ZEM::Parameters::ReadParameters() - Property <p> invalid type <Shape> read type <Point>"));
}

struct Point {
  int32_t x = 0;
};

long SerializePoint(Parameters& target, const Point& point) { return target.WriteInt32("x", point.x); }
// The caller owns the returned object. If "x" can't be read, the result is null and the unique_ptr
// frees the unfinished Point.
Point* UnserializePoint(const Parameters& source) {
  auto point = std::make_unique<Point>();
  return SUCCEEDED(source.ReadInt32("x", point->x)) ? point.release() : nullptr;
}

TEST_F(DeclaredTypes, HostTypesGoThroughTheirDeclaredFunctions) {
  ASSERT_EQ(types->DeclareType<Point>("Point", &SerializePoint, &UnserializePoint), S_OK);
  Parameters set(*types);
  ASSERT_EQ(set.WriteObject("p", "Point", Point{7}), S_OK);
  ASSERT_EQ(set.WriteObjectArray("list", "Point", std::vector<Point>{Point{1}, Point{2}}), S_OK);
  std::string stored;
  set.Exists("list", stored);
  EXPECT_EQ(stored, "Point[]");
  Point* read = nullptr;
  ASSERT_EQ(set.ReadObject("p", "Point", read), S_OK);
  // ReadObject hands over a new object, which the test must delete.
  std::unique_ptr<Point> owned(read);
  EXPECT_EQ(owned->x, 7);
  // Through the wire form, too.
  Parameters received(*types, set.ToBinary());
  ASSERT_EQ(received.ReadObject("p", "Point", read), S_OK);
  // The second read overwrote only the raw pointer. The first Point stayed with owned until this
  // reset frees it and takes the new one.
  owned.reset(read);
  EXPECT_EQ(owned->x, 7);
}

}  // namespace
}  // namespace ZEM
