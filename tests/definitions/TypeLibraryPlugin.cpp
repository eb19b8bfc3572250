// A type library: declares the native type Point for the declared type of the same name, and translates sets of the
// declared type Celsius into Fahrenheit and back. Version 1 entry points serve every type that names the library.
#include <cstdint>

#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "tests/definitions/TypeLibraryPoint.h"

namespace {

using definitions_test::Point;

long SerializePoint(ZEM::Parameters& target, const Point& point) {
  target.WriteInt32("x", point.x);
  target.WriteInt32("y", point.y);
  return target.DeclareAsObject("Point");
}

Point* UnserializePoint(const ZEM::Parameters& source) {
  auto* point = new Point;
  source.ReadInt32("x", point->x);
  source.ReadInt32("y", point->y);
  return point;
}

}  // namespace

ZEM_ENTRY long DT_Point(ZEM::Types& types) {
  return types.DeclareType<Point>("Point", &SerializePoint, &UnserializePoint);
}

ZEM_ENTRY long DT_Broken(ZEM::Types&) { return E_FAIL; }

ZEM_ENTRY long TTP_Celsius(ZEM::Types&, const ZEM::Parameters& in, ZEM::Parameters& out) {
  double degrees = 0;
  if (FAILED(in.ReadDouble("degrees", degrees))) return E_FAIL;
  return out.WriteDouble("degrees", degrees * 9 / 5 + 32);
}

ZEM_ENTRY long UTP_Celsius(ZEM::Types&, const ZEM::Parameters& in, ZEM::Parameters& out) {
  double degrees = 0;
  if (FAILED(in.ReadDouble("degrees", degrees))) return E_FAIL;
  return out.WriteDouble("degrees", (degrees - 32) * 5 / 9);
}

// Version 1: one declaring function for every type, and a translation without its partner (so neither counts).
ZEM_ENTRY long declareTypes(ZEM::Types&, const VELUnicodeString&) { return S_OK; }

ZEM_ENTRY long translateParameters(ZEM::Types&, const ZEM::Parameters&, ZEM::Parameters&) { return S_OK; }
