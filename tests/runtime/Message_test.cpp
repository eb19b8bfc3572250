/*
 * Follows domain answers from one end to the other: ZEM::Message collects named sets, ToParameters
 * lays them out under "domainNames" and "domains", and ZEM::Response reads that form and runs the
 * handler registered for each name. The fixture keeps one ZEM::Types, from which the sets and
 * messages are made. A separate test covers the sets that ZEM::SentRequest hands out.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HX/Context.h"
#include "HX/Result.h"
#include "ZEM/Message.h"
#include "ZEM/Parameters.h"
#include "ZEM/Response.h"
#include "ZEM/Types.h"

namespace {

using ::testing::ElementsAre;

struct Messages : ::testing::Test {
  HX::Context context;
  ZEM::Types types{context};
  ZEM::Parameters Set(const char* key = nullptr, int32_t value = 0) {
    ZEM::Parameters set(types);
    if (key) set.WriteInt32(key, value);
    return set;
  }
};

TEST_F(Messages, OnlyNestedSetsAreDomainsButTheWireFormCarriesEverything) {
  ZEM::Message message(types);
  EXPECT_FALSE(message.HasDomains());
  // The cast gives write access to the domains, so that a plain int32 can sit beside the nested
  // sets.
  ZEM::Parameters& domains = const_cast<ZEM::Parameters&>(message.GetDomains());
  domains.WriteInt32("x", 1);
  ASSERT_EQ(message.AnswerDomain("d", Set("v", 2)), S_OK);
  EXPECT_TRUE(message.HasDomains());
  std::vector<VELUnicodeString> names;
  ASSERT_EQ(message.GetDomainNames(names), S_OK);
  EXPECT_THAT(names, ElementsAre(VELUnicodeString("d")));

  const ZEM::Parameters wire = message.ToParameters();
  std::vector<std::string> wireNames;
  ASSERT_EQ(wire.ReadStringArray("domainNames", wireNames), S_OK);
  EXPECT_THAT(wireNames, ElementsAre("d"));
  ZEM::Parameters carried(types);
  ASSERT_EQ(wire.ReadParameters("domains", carried), S_OK);
  EXPECT_TRUE(carried.Exists("x"));
  EXPECT_TRUE(carried.Exists("d"));
}

TEST_F(Messages, DomainNamesAlreadyCollectedCountAsSuccess) {
  // The result tells whether the vector holds names afterwards, not whether this message added
  // some.
  ZEM::Message empty(types);
  std::vector<VELUnicodeString> names{"earlier"};
  EXPECT_EQ(empty.GetDomainNames(names), S_OK);
  names.clear();
  EXPECT_EQ(empty.GetDomainNames(names), E_FAIL);
}

TEST_F(Messages, ResponseCallsTheHandlersItKnowsInMessageOrderAndOrsTheirResults) {
  ZEM::Message message(types);
  message.AnswerDomain("a", Set("v", 1));
  message.AnswerDomain("b", Set("v", 2));
  message.AnswerDomain("c", Set("v", 3));
  std::vector<std::string> called;
  ZEM::Response response;
  response.SetDomainHandler("b", [&](const ZEM::Parameters& p) {
    int32_t v = 0;
    p.ReadInt32("v", v);
    called.push_back("b" + std::to_string(v));
    return 1L;
  });
  response.SetDomainHandler("c", [&](const ZEM::Parameters&) {
    called.push_back("c");
    return E_FAIL;
  });
  response.SetDomainHandler("z", [&](const ZEM::Parameters&) {
    called.push_back("z");
    return S_OK;
  });
  // A null handler is refused and not stored, so the count stays at 3.
  EXPECT_EQ(response.SetDomainHandler("empty", nullptr), E_INVALIDARG);
  EXPECT_EQ(response.GetDomainCount(), 3u);
  // "a" has no handler and "z" no domain, so both are passed over. The 1 from "b" does not stop
  // "c", and as E_FAIL (0x80004005) already has its lowest bit set, the OR leaves it unchanged.
  EXPECT_EQ(response.CallDomains(message.ToParameters()), E_FAIL);  // 1 | E_FAIL
  EXPECT_THAT(called, ElementsAre("b2", "c"));
}

TEST_F(Messages, ResponseRefusesAnswersWithoutDomainsOrNames) {
  ZEM::Response response;
  response.SetDomainHandler("a", [](const ZEM::Parameters&) { return S_OK; });
  // The first set lacks "domains"; the second has it but lacks "domainNames".
  EXPECT_EQ(response.CallDomains(Set("x", 1)), E_FAIL);
  ZEM::Parameters noNames = Set();
  noNames.WriteParameters("domains", Set("a", 1));
  EXPECT_EQ(response.CallDomains(noNames), E_FAIL);
}

TEST_F(Messages, SentRequestGivesCopies) {
  ZEM::SentRequest sent(Set("b", 1), Set("c", 2), Set(), "checkout", 4);
  EXPECT_EQ(sent.getVersion(), 4);
  EXPECT_EQ(sent.getCommandName(), VELUnicodeString("checkout"));
  ZEM::Parameters copy = sent.getCommandParameters();
  copy.WriteInt32("c", 99);
  // Read from a second copy: the 99 written to the first must not show here.
  int32_t c = 0;
  sent.getCommandParameters().ReadInt32("c", c);
  EXPECT_EQ(c, 2);
}

}  // namespace
