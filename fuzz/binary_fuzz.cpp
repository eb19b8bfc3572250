// Feeds arbitrary bytes to the base64 decoder and the binary reader. Accepted base64 must encode back to the same
// text; every reader call either succeeds within the input or fails leaving its output and position alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "HX/Binary.h"
#include "HX/BinaryReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  HX::Binary decoded;
  if (HX::Binary::FromBase64(text, decoded) && decoded.ToBase64() != text) std::abort();

  const HX::Binary input(data, size);
  HX::BinaryReader reader(input);
  // The first bytes choose the reads, the rest is read.
  for (size_t step = 0; step < 64 && reader.Remains() > 0; ++step) {
    uint8_t op = 0;
    if (reader.ReadUint8(op) < 0) break;
    const uint64_t before = reader.Tell();
    long rc = S_OK;
    switch (op % 6) {
      case 0: {
        std::string s = "kept";
        rc = reader.ReadString(s);
        if (rc < 0 && s != "kept") std::abort();
        break;
      }
      case 1: {
        uint64_t count = 0;
        if (reader.ReadUint64(count) < 0) break;
        std::vector<std::string> strings;
        if (reader.ReadStrings(count, strings) < 0 && !strings.empty()) std::abort();
        break;
      }
      case 2: {
        uint32_t count = 0;
        if (reader.ReadUint32(count) < 0) break;
        std::vector<double> numbers{1.0};
        if (reader.ReadArray(count, numbers) < 0 && numbers.size() != 1) std::abort();
        break;
      }
      case 3: {
        uint16_t length = 0;
        if (reader.ReadUint16(length) < 0) break;
        HX::Binary slice;
        if (reader.ReadBinary(length, slice) == S_OK && slice.GetSize() != length) std::abort();
        break;
      }
      case 4: {
        double d = 0;
        rc = reader.ReadDouble(d);
        break;
      }
      default: {
        uint8_t to = 0;
        if (reader.ReadUint8(to) == S_OK) reader.Seek(to);
        break;
      }
    }
    if (rc < 0 && reader.Tell() != before) std::abort();
    if (reader.Tell() > input.GetSize()) std::abort();
  }
  return 0;
}
