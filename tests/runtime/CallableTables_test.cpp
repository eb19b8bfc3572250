#include <gtest/gtest.h>

#include "ZEM/Parameters.h"
#include "definitions/DeclarativeFunctionDefinition.h"
#include "repository/CallableTables.h"
#include "repository/FunctionFactoryHolder.h"
#include "runtime/node/NodeCallableTables.h"

namespace ZEM {
namespace {

std::shared_ptr<const DeclarativeFunctionDefinition> Definition(const char* pool) {
  DeclarativeFunctionDefinition::Fields fields;
  fields.pool = pool;
  fields.name = "f";
  fields.version = 1;
  return std::make_shared<DeclarativeFunctionDefinition>(std::move(fields));
}

// Calls mostly repeat the function found last: whatever the node keeps of that lookup goes with each change of its
// functions.
TEST(NodeCallableTables, AFunctionFoundBeforeAnUploadOrARemovalIsFoundAsTheTablesNowStand) {
  const auto declared = Definition("Pool");
  CallableTables pool;
  const CallableId id("f", 1);
  pool.functions.emplace(id, const_cast<DeclarativeFunctionDefinition*>(declared.get()));
  NodeCallableTables tables(pool);
  auto poolPart = [&] { return tables.FindFunction(id)->GetDefinition().GetPoolName(); };
  EXPECT_EQ(poolPart(), "Pool");
  ASSERT_TRUE(tables.AddUploadedFunction(id, std::make_shared<FunctionFactoryHolder>(Definition("Upload"))));
  EXPECT_EQ(poolPart(), "Upload");
  ASSERT_TRUE(tables.RemoveUploadedFunction(id));
  EXPECT_EQ(poolPart(), "Pool");
  tables.ClearFunctions();
  EXPECT_EQ(tables.FindFunction(id), nullptr);
  EXPECT_EQ(tables.FindFunction(CallableId("f", 2)), nullptr);
}

}  // namespace
}  // namespace ZEM
