// Feeds arbitrary bytes to the binary form of a parameter set, then every reader and writer over what was read.
// Whatever the bytes, each call ends without fault, and what reads writes back to a form that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "HX/JSON.h"
#include "ZEM/ParametersHelper.h"
#include "parameters/ValueType.h"
#include "tests/parameters/TestRegistry.h"

namespace {

using ZEM::Parameters;
using ZEM::ParametersImpl;

ZEM::testing::TestRegistry& Registry() {
  static ZEM::testing::TestRegistry* registry = [] {
    auto* r = new ZEM::testing::TestRegistry;
    r->Declare("Point")->Add("x", ZEM::PropertyKinds::Basic, "int32");
    return r;
  }();
  return *registry;
}

// The registry keeps every text it is given, as tests read them; an input's texts are dropped when it ends, or
// they pile up and every input reads as a leak.
struct ForgetTexts {
  ~ForgetTexts() {
    auto& registry = Registry();
    std::vector<std::string>().swap(registry.published);
    std::vector<std::string>().swap(registry.logged);
    std::vector<std::string>().swap(registry.loads);
  }
};

void Check(bool condition) {
  if (!condition) std::abort();
}

// Every typed read of one property; failures are fine, faults are not.
void ReadEveryWay(const Parameters& set, const std::string& name) {
  const char* key = name.c_str();
  bool b;
  int8_t i8;
  uint8_t u8;
  int16_t i16;
  uint16_t u16;
  int32_t i32;
  uint32_t u32;
  int64_t i64;
  uint64_t u64;
  float f;
  double d;
  set.ReadBool(key, b);
  set.ReadInt8(key, i8);
  set.ReadUint8(key, u8);
  set.ReadInt16(key, i16);
  set.ReadUint16(key, u16);
  set.ReadInt32(key, i32);
  set.ReadUint32(key, u32);
  set.ReadInt64(key, i64);
  set.ReadUint64(key, u64);
  set.ReadFloat(key, f);
  set.ReadDouble(key, d);
  std::vector<bool> bools;
  std::vector<int16_t> shorts;
  std::vector<uint32_t> words;
  std::vector<double> doubles;
  set.ReadBoolArray(key, bools);
  set.ReadInt16Array(key, shorts);
  set.ReadUint32Array(key, words);
  set.ReadDoubleArray(key, doubles);
  std::string text;
  std::vector<std::string> texts;
  set.ReadString(key, text);
  set.ReadStringArray(key, texts);
  HX::Binary buffer;
  std::vector<HX::Binary> buffers;
  set.ReadBuffer(key, buffer);
  set.ReadBufferArray(key, buffers);
  Parameters nested = set.CreateEmptyParameters();
  set.ReadParameters(key, nested);
  set.ReadParameters(key, "Point", nested);
  std::vector<std::unique_ptr<Parameters>> owned;
  std::vector<Parameters> values;
  set.ReadParametersArray(key, "Parameters", owned);
  set.ReadParametersArray(key, "Point", values);
  void* object = nullptr;
  set.ReadObjectAsReference(key, "Point", object);
  JSON::JIStream json;
  ParametersImpl::Of(set).ReadJSON(key, json);
  ParametersImpl::Of(set).StringifyProperty(name);
}

void Walk(const Parameters& set, int depth) {
  for (const ZEM::ParametersIterator& property : set) {
    const HX::Binary& blob = ParametersImpl::Of(set).FindProperty(property.GetNameAsString())->second;
    std::string type = ZEM::ValueType::GetTypeName(blob);
    Check(type == property.GetTypeAsString());
    std::string category = type;
    ZEM::ValueType::GetTypeCategory(category);
    ZEM::ValueType::CheckType(blob, type, false);
    ZEM::ValueType::CheckType(blob, category, true);
    ZEM::ValueType::GetSize(blob);
    std::vector<HX::Binary> elements;
    HX::StringView elementType;
    ZEM::ValueType::SplitParametersArray(blob, elements, elementType);
    VELUnicodeString text;
    property.GetValueAsString(text, "'");
    property.IsObjectArray();
    ReadEveryWay(set, property.GetNameAsString());
    if (depth < 4 && property.IsObject()) {
      for (auto inner = property.ObjectBegin(); inner != property.ObjectEnd(); ++inner) inner.GetType();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ForgetTexts forget;
  const HX::Binary input(data, size);
  Parameters set = Registry().NewSet();
  bool complete = set.FromBinary(input) == S_OK;
  Walk(set, 0);

  VELUnicodeString text;
  set.Stringify(text);
  set.ToJSONWithType(text);
  Parameters imported = set.CreateEmptyParameters();
  imported.ImportFromString(set.ExportToString());
  std::vector<VELUnicodeString> differences;
  Check(!ZEM::ParametersHelper::FindDifferences("", set, set, differences));

  // What was read writes back to a form of the same size that reads the same set.
  HX::Binary written = set.ToBinary(true);
  Check(written.GetSize() == set.GetBinarySize());
  Parameters again = set.CreateEmptyParameters();
  Check(again.FromBinary(written) == S_OK);
  Check(again == set);
  HX::StringView key;
  ParametersImpl::Of(again).FromAnswerBinary(input, key);

  // Writers over what was read: nesting, arrays of sets, merging.
  Parameters holder = set.CreateEmptyParameters();
  holder.WriteParameters("set", set);
  holder.WriteParameters("point", "Point", set);
  holder.WriteParametersArray("list", "Parameters", std::vector<Parameters>{set, set});
  holder.OverrideWith(set);
  Walk(holder, 0);
  (void)complete;
  // What the registry kept of this input goes with it, so that the fuzzer's leak detection stays on.
  Registry().Forget();
  return 0;
}
