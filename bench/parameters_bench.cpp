// The binary form of parameter sets against a common peer format, on the same 20 fields: 7 int64, 7 double and 6
// strings of 16 characters, written to bytes, read back and every field read out.
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "Bench.h"
#include "tests/parameters/TestRegistry.h"

#ifdef MORVANE_HAVE_MSGPACK
#include <msgpack.hpp>
#endif

namespace {

using ZEM::Parameters;

// Handed to each measuring loop of this file, so the two formats and the two buffer sizes are
// compared over the same count.
constexpr long kIterations = 200000;

std::string Key(const char* prefix, int i) { return prefix + std::to_string(i); }
// Text(2) is fifteen times 'c' and then '!', 16 characters in all.
std::string Text(int i) { return std::string(15, static_cast<char>('a' + i)) + "!"; }

// Fills the set and builds the key strings once, outside the lambda, so that the measured work is
// the encoding, the decoding and the 20 reads. The set read into is reused from one iteration to
// the next.
double ParametersRoundTrip() {
  ZEM::testing::TestRegistry registry;
  Parameters set = registry.NewSet();
  std::vector<std::string> ints, doubles, strings;
  for (int i = 0; i < 7; ++i) {
    ints.push_back(Key("int", i));
    doubles.push_back(Key("double", i));
    // The LL suffix makes the product 64-bit: from i = 3 on (3000000021) it no longer fits a
    // 32-bit int.
    set.WriteInt64(ints.back().c_str(), 1000000007LL * i);
    set.WriteDouble(doubles.back().c_str(), 0.5 * i);
  }
  for (int i = 0; i < 6; ++i) {
    strings.push_back(Key("string", i));
    set.WriteString(strings.back().c_str(), Text(i));
  }
  Parameters read = registry.NewSet();
  int64_t integer = 0;
  double real = 0;
  std::string text;
  return bench::NanosPerIteration(kIterations, [&] {
    HX::Binary binary = set.ToBinary();
    read.FromBinary(binary);
    for (const std::string& key : ints) read.ReadInt64(key.c_str(), integer);
    for (const std::string& key : doubles) read.ReadDouble(key.c_str(), real);
    for (const std::string& key : strings) read.ReadString(key.c_str(), text);
    bench::DoNotOptimize(integer);
    bench::DoNotOptimize(real);
    bench::DoNotOptimize(text);
  });
}

MORVANE_BENCH("parameters.roundtrip", "ns", ParametersRoundTrip);

// Decoding shares the input's bytes: a set holding one large buffer decodes as fast as one holding a small one.
double DecodeWithBuffer(size_t bytes) {
  ZEM::testing::TestRegistry registry;
  std::vector<uint8_t> payload(bytes, 7);
  Parameters set = registry.NewSet();
  set.WriteBuffer("payload", payload.data(), payload.size());
  set.WriteInt32("count", 1);
  // Encoded once, ahead of the loop: only decoding and fetching the buffer are measured.
  HX::Binary binary = set.ToBinary();
  Parameters read = registry.NewSet();
  HX::Binary buffer;
  return bench::NanosPerIteration(kIterations, [&] {
    read.FromBinary(binary);
    read.ReadBuffer("payload", buffer);
    // Only the pointer is consumed and the payload is not walked, so the size of the buffer would
    // show in the figure only if decoding or ReadBuffer copied it.
    bench::DoNotOptimize(buffer.GetData());
  });
}

MORVANE_BENCH("parameters.decode.buffer16", "ns", [] { return DecodeWithBuffer(16); });
// 64u << 20 is 67108864 bytes, to be read beside the 16-byte figure.
MORVANE_BENCH("parameters.decode.buffer64MiB", "ns", [] { return DecodeWithBuffer(64u << 20); });

#ifdef MORVANE_HAVE_MSGPACK

using Value = std::variant<int64_t, double, std::string>;

// Does the work of ParametersRoundTrip on the same keys and values, with a map of variants in the
// place of the parameter set. A change to the fields of one must be made in the other, or the two
// figures stop being comparable.
double MsgpackRoundTrip() {
  std::map<std::string, Value> fields;
  std::vector<std::string> ints, doubles, strings;
  for (int i = 0; i < 7; ++i) {
    ints.push_back(Key("int", i));
    doubles.push_back(Key("double", i));
    fields[ints.back()] = int64_t{1000000007LL * i};
    fields[doubles.back()] = 0.5 * i;
  }
  for (int i = 0; i < 6; ++i) {
    strings.push_back(Key("string", i));
    fields[strings.back()] = Text(i);
  }
  std::map<std::string, Value> read;
  int64_t integer = 0;
  double real = 0;
  std::string text;
  return bench::NanosPerIteration(kIterations, [&] {
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    // The header announces the number of pairs, 20 here, and exactly that many keys and values
    // have to follow it.
    packer.pack_map(static_cast<uint32_t>(fields.size()));
    for (const auto& [key, value] : fields) {
      packer.pack(key);
      std::visit([&](const auto& v) { packer.pack(v); }, value);
    }
    // The handle owns the memory that the decoded object points into, so it has to live until the
    // fields are copied out.
    msgpack::object_handle handle = msgpack::unpack(buffer.data(), buffer.size());
    const msgpack::object& object = handle.get();
    // emplace leaves an existing key alone, so without this the map would keep the first
    // iteration's values and later ones would skip the insertions.
    read.clear();
    for (const msgpack::object_kv& kv : object.via.map) {
      std::string key = kv.key.as<std::string>();
      switch (kv.val.type) {
        case msgpack::type::POSITIVE_INTEGER:
        case msgpack::type::NEGATIVE_INTEGER:
          read.emplace(std::move(key), kv.val.as<int64_t>());
          break;
        case msgpack::type::FLOAT64:
          read.emplace(std::move(key), kv.val.as<double>());
          break;
        // Strings are what remains of the three kinds packed above; as<std::string>() throws on a
        // value of another type.
        default:
          read.emplace(std::move(key), kv.val.as<std::string>());
          break;
      }
    }
    for (const std::string& key : ints) integer = std::get<int64_t>(read.find(key)->second);
    // The packer writes integral doubles as integers: read them back as the schema says.
    for (const std::string& key : doubles) {
      const Value& value = read.find(key)->second;
      // double2 is 1.0 and comes back as the integer 1, while double1 is 0.5 and comes back as a
      // double. Both branches convert to double.
      real = std::holds_alternative<double>(value) ? std::get<double>(value) : std::get<int64_t>(value);
    }
    for (const std::string& key : strings) text = std::get<std::string>(read.find(key)->second);
    bench::DoNotOptimize(integer);
    bench::DoNotOptimize(real);
    bench::DoNotOptimize(text);
  });
}

MORVANE_BENCH("peer.msgpack.roundtrip", "ns", MsgpackRoundTrip);

#endif

}  // namespace
