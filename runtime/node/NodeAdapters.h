// The kernel nodes behind a ZEM::Node: they forward every kernel callback to the node.
#pragma once

#include <memory>

#include "HX/Node.h"

namespace ZEM {

class NodeImpl;

std::unique_ptr<HX::Node> MakeBlockedNodeAdapter(NodeImpl& node, HX::StringView name, const HX::NodeSettings* settings);
std::unique_ptr<HX::Node> MakeCallbackNodeAdapter(NodeImpl& node, HX::StringView name,
                                                  const HX::NodeSettings* settings);

}  // namespace ZEM
