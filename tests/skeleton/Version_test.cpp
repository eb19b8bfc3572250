#include <gtest/gtest.h>

#include <string>

#include "HX/Result.h"
#include "HX/Version.h"
#include "ZEM/Version.h"

TEST(Build, BothLibrariesLinkAndAgreeOnTheirVersion) { EXPECT_EQ(std::string(ZEM::Version()), HX::Version()); }

TEST(Build, FailureCodesAreNegative) {
  for (long rc : {E_FAIL, E_NOTIMPL, E_INVALIDARG, E_UNEXPECTED, E_ABORT, E_PENDING}) EXPECT_TRUE(FAILED(rc)) << rc;
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_EQ(E_FAIL, static_cast<long>(static_cast<int32_t>(0x80004005u)));
}
