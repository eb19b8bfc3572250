// Exchanges: sends, answers, their order and their end.
#include "tests/platform/kernel/KernelFixture.h"

namespace kernel_test {
namespace {

class Exchanges : public KernelTest {};

TEST_P(Exchanges, MultiplexedAnswersArriveInOrderOnTheCallerComputeThreadAndResultsGoOnce) {
  std::string pool = Pool("Echo");
  auto* server = Start(pool);
  server->onBinary = [](const HX::Binary& binary, HX::Channel& channel) {
    for (int i = 0; i < 3; ++i) channel.AnswerBinary(Bytes(binary.ToString() + std::to_string(i)));
    return S_OK;
  };
  auto* client = Start(Pool("Client"));
  HX::NodeId target = Connected(*client, pool);

  auto log = std::make_shared<RecordingResults::Log>();
  {
    HX::Multiplexer mux(std::make_unique<RecordingResults>(*client, log));
    ASSERT_EQ(mux.SendBinary(target, Bytes("a")), S_OK);
    ASSERT_EQ(mux.SendBinary(target, Bytes("b")), S_OK);
  }
  ASSERT_TRUE(log->latch.WaitFor([&] { return log->destroyed == 1; }));
  EXPECT_EQ(log->answers, (std::vector<std::string>{"a0", "a1", "a2", "b0", "b1", "b2"}));
  EXPECT_FALSE(log->offThread);
  EXPECT_FALSE(server->offThread());
}

INSTANTIATE_TEST_SUITE_P(Transports, Exchanges, ::testing::ValuesIn(Transports()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kernel_test
